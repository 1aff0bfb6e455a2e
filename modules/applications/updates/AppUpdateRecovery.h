#pragma once
// Update Recovery: the previous bundle of an updated application that stayed beside it (its move
// to the Trash failed, or an interrupted update left it at its backup path) is recorded in a
// small JSON file per bundle in "Update Recovery" of the application's data folder of the home
// (platform/OwnFolders.h). Every read checks the retained bundle again: still beside the application under
// its backup name, a real folder, and signed as recorded. Records that fail are left out
// silently; nothing here ever changes or deletes a record file.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "model/CodeSignatureInfo.h"
#include "platform/FileManager.h"

namespace sorvanto::AppUpdateRecovery {

enum class Status {
    // The update went through; only the move of the previous version to the Trash failed.
    retainedAfterUpdate,
    // The update was interrupted and the previous version stayed at its backup path.
    rollbackNeedsReview,
};

// "Update installed · previous version retained" / "Interrupted update · previous version retained".
std::string title(Status status);

// The folder of the records of a home.
std::string folder(const std::string& home);

// Records the retained bundle at `backupPath`; `signature` must be that bundle's signing facts.
// Returns the record's id. Throws ActionError signatureMismatch for incomplete or invalid facts,
// installFailed when the bundle does not check out against them (nothing written), or the file
// system's error when the folder or the file cannot be written (no partial file is left).
std::string record(const std::string& appPath, const std::string& backupPath, const CodeSignatureInfo& signature,
                   Status status, const std::string& home);

// One item per record that checks out, newest first.
std::vector<CleanItem> items(const std::string& home);

// A sentence about the newest retained bundle of the application that still checks out.
std::optional<std::string> note(const std::string& appPath, const std::string& home);

// Shows the record's retained bundle selected in the file manager (its name begins with ".", so
// a window of its folder alone would hide it) and ends with ActionError finishInUpdateRecovery;
// an unknown record or one that no longer checks out fails with installFailed before anything
// is shown.
[[noreturn]] void reveal(const std::string& id, const std::string& home,
                         const platform::FileManager::Desktop& desktop = platform::FileManager::Desktop::live());

}  // namespace sorvanto::AppUpdateRecovery
