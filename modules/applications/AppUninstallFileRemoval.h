#pragma once
// The last step of an uninstall for one path: checked once more against what the scan recorded,
// then moved into the caller's quarantine session, or to the user's Trash as the user, or, when
// the system refuses that for lack of permission, into the user's Trash by one administrator
// script that repeats the checks as root. Nothing is ever deleted.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/CleanupPreflight.h"
#include "model/CleanItem.h"
#include "model/PerformOptions.h"
#include "model/records/PrivilegedHelperProof.h"
#include "platform/Trash.h"
#include "privileged/PrivilegedRunner.h"

namespace sorvanto::AppActions {

// The refusals of this step.
std::string locationChangedMessage();
std::string helperChangedMessage();
// "The system protects this file, so it was kept: " and the path.
std::string protectedFileMessage(const std::string& path);

// The administrator move of one file into the user's Trash: "/bin/sh", "-c", the trash script,
// "--", then $1 `path`, $2 `target`, $3 `expectedDigest` (empty: no digest check), $4 to $6 the
// helper proof's application path, code-directory hash and resource-envelope digest (empty
// without a proof), $7 `ownerUid`, the user whose Trash folder `target` lies in.
//
// Run as root, the script refuses (status 1) when the file is a link, when a digest is given and
// the file's differs (read through a descriptor proven to be the file), when a proof is given and
// its application fails the owner check shared with the service stopper, when the folder that
// would hold `target` is not a folder owned by `ownerUid` (reached through no link of its own,
// unless it is a descriptor the caller holds open, as the plan's guard hands it over), lies on another file system than
// the file (a move there would copy as root) or already holds `target`; otherwise it moves the file with "/bin/mv -n
// -T", which never replaces anything, and its status is the script's. Every value is a positional parameter.
std::vector<std::string> privilegedTrashCommand(const std::string& path, const std::string& target,
                                                const std::optional<std::string>& expectedDigest,
                                                const std::optional<PrivilegedHelperProof>& helperProof,
                                                uid_t ownerUid);

// The script of privilegedTrashCommand.
const std::string& privilegedTrashScript();

// The quarantine session a malware removal opens and hands to the run: `move` checks the path
// against what the session recorded and moves it into the session's record, throwing on any
// mismatch or refusal.
struct QuarantineSession {
    std::function<void(const std::string& path, const CleanupPreflight::Plan& plan, const PerformOptions& options,
                       const std::optional<std::string>& expectedDigest,
                       const std::optional<PrivilegedHelperProof>& helperProof)>
        move;
};

// What the step reaches outside itself. Tests copy live() and replace members.
struct FileRemovalRuntime {
    // Moves the entry at `path` (checked as `checked`) to the user's Trash as the user; throws
    // std::system_error. live: platform::Trash::moveToTrash.
    std::function<std::string(const std::string& path, const std::string& home,
                              const platform::Trash::CheckedItem& checked)>
        trash;
    // Runs an administrator batch; empty: the system's prompt.
    PrivilegedRunner::Executor administratorExecutor;
    // The user whose Trash receives an administrator move. live: the process's real user.
    std::function<uid_t()> userID;
    // A new name for an administrator move. live: a random UUID in upper case.
    std::function<std::string()> uniqueName;

    static FileRemovalRuntime live();
};

// Removes one validated path of `item` (see the header comment) and returns the bytes it moved
// (the allocated size measured right before the move). `checked` is the path's status the run
// read before the plan re-validated it: the entry moved must still be that file. `appPath` is the
// application path of the run. Checks, in order: the safety guard in the path's allowed root;
// with a resource, its fully resolved form is the recorded canonical path; with a helper proof,
// the file's digest is the installed one; with threat evidence, the path's revision is the
// recorded one. The administrator route is refused outright for an Apple system application.
// Throws AppActions::ActionError (installFailed) with the texts above or the system's first
// refusal, the guard's Violation, the plan's Failure, CancellationError for a cancelled prompt,
// and the errors of the quarantine session or the Trash.
std::int64_t removeUninstallFile(const std::string& path, const CleanItem& item, const PerformOptions& options,
                                 const CleanupPreflight::Plan& plan, const std::string& appPath,
                                 const platform::Trash::CheckedItem& checked,
                                 const std::optional<QuarantineSession>& quarantine,
                                 const FileRemovalRuntime& runtime = FileRemovalRuntime::live());

}  // namespace sorvanto::AppActions
