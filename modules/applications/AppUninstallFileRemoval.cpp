// Removing one file of an uninstall.
//
// The administrator route. The user's own move was refused for lack of permission, so root moves
// the file into the user's Trash folder. Root must act on what it checked, for the file and for
// the folder it writes into: the command is wrapped in the removal plan's guard, which changes
// into the file's captured folder and hands the file over as "./name", and changes into the Trash
// folder, proves it is the one this process saw, and holds it open on descriptor 3, through which
// the move reaches it. Inside the guard the trash script checks, as root, that the folder it is
// about to write into is a folder of the user whose Trash it is, on the file's own file system,
// and that the new name is free; `mv -n -T` then never replaces anything. A folder swapped for a
// link to a folder of root's is refused by the guard (it is not the folder this process saw) and
// again by the owner check (it is not the user's).
//
// The Trash is the desktop's: the record of the trashed item ("<name> <UUID>.trashinfo") is
// written by the user before the move, so the desktop can put the file back; a move that does not
// happen takes its record away again.

#include "modules/applications/AppUninstallFileRemoval.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "cleaning/CleanupPerformer.h"
#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "model/FileRevision.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppLeftovers.h"
#include "modules/applications/AppServiceStopper.h"
#include "modules/applications/AppUninstallValidation.h"
#include "platform/ProcessFiles.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/Uuid.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/SystemTools.h"

namespace sorvanto::AppActions {

namespace {

namespace Trash = platform::Trash;

// The longest name of a directory entry, in bytes.
constexpr std::size_t kNameLimit = 255;
constexpr const char* kRecordSuffix = ".trashinfo";

std::string makeTrashScript() {
    std::string script = AppServiceStopper::helperOwnerCheck();
    script +=
        "[ ! -L \"$1\" ] || exit 1\n"
        "if [ -n \"$3\" ]; then\n"
        "    checked_digest \"$1\" || exit 1\n"
        "    [ \"$checked\" = \"$3\" ] || exit 1\n"
        "fi\n"
        "verify_helper_owner \"$4\" \"$5\" \"$6\" || exit 1\n"
        "case \"$7\" in ''|*[!0-9]*) exit 1 ;; esac\n"
        "case \"$2\" in */*) ;; *) exit 1 ;; esac\n"
        "target_folder=${2%/*}\n"
        "[ -n \"$target_folder\" ] || exit 1\n"
        "case \"$target_folder\" in " +
        platform::ProcessFiles::ownDescriptorPattern() +
        ") ;; *) [ ! -L \"$target_folder\" ] || exit 1 ;; esac\n"
        "[ -d \"$target_folder\" ] || exit 1\n"
        "folder_owner=$(" +
        platform::SystemTools::fileStatus() +
        " -L -c %u -- \"$target_folder\") || exit 1\n"
        "[ \"$folder_owner\" = \"$7\" ] || exit 1\n"
        "source_place=$(" +
        platform::SystemTools::fileStatus() +
        " -c %d:%m -- \"$1\") || exit 1\n"
        "target_place=$(" +
        platform::SystemTools::fileStatus() +
        " -L -c %d:%m -- \"$target_folder\") || exit 1\n"
        "[ \"$source_place\" = \"$target_place\" ] || exit 1\n"
        "[ ! -e \"$2\" ] && [ ! -L \"$2\" ] || exit 1\n" +
        platform::SystemTools::move() + " -n -T -- \"$1\" \"$2\"";
    return script;
}

// The name, cut at a character boundary so that "<name> <UUID>.trashinfo" is a valid entry name.
std::string trashName(const std::string& name, const std::string& unique) {
    const std::size_t room = kNameLimit - unique.size() - 1 - std::string(kRecordSuffix).size();
    std::string kept = name;
    if (kept.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;
        kept.resize(cut);
    }
    return kept + " " + unique;
}

// Makes the folder (and the missing folders above it) with mode 0700; an existing folder is fine.
void makeFolder(const std::string& path) {
    if (path.empty() || path == "/") return;
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) throw std::system_error(ENOTDIR, std::generic_category(), path);
        return;
    }
    makeFolder(platform::PathText::deletingLastComponent(path));
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), path);
    }
}

// The Trash folder the administrator move writes into must be a folder of the user's, reached
// without a link of its own.
void requireUsersFolder(const std::string& folder, uid_t user) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != user ||
        SafetyGuard::resolveFully(folder) != SafetyGuard::normalize(folder)) {
        throw CleanupPreflight::Failure::changed(folder);
    }
}

// The record of an item moved into the Trash under `name`, reserved before the move.
class TrashRecord {
public:
    TrashRecord(const Trash::Location& trash, const std::string& name, const std::string& original)
        : path_(trash.info() + "/" + name + kRecordSuffix) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), path_);
        const std::string text = Trash::trashInfo(original, static_cast<long long>(std::time(nullptr)));
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!written) {
            ::unlink(path_.c_str());
            throw std::system_error(EIO, std::generic_category(), path_);
        }
    }
    TrashRecord(const TrashRecord&) = delete;
    TrashRecord& operator=(const TrashRecord&) = delete;
    ~TrashRecord() {
        if (!kept_) ::unlink(path_.c_str());
    }
    void keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

void validateThreatEvidence(const ThreatFindingEvidence& evidence, const std::string& path) {
    const std::string changed = tr("The threat's files changed since the scan. Scan again.");
    for (const auto& proof : evidence.files) {
        if (proof.path != path) continue;
        const auto measured = AppLeftovers::measuredRevision(path, AppLeftovers::kRevisionEntryLimit, changed);
        if (measured.revision == proof.revision) return;
        break;
    }
    throw ActionError::installFailed(changed);
}

void administratorMove(const std::string& path, const CleanItem& item, const PerformOptions& options,
                       const CleanupPreflight::Plan& plan, const std::optional<std::string>& expectedDigest,
                       const std::optional<PrivilegedHelperProof>& proof, const std::string& refusal,
                       const FileRemovalRuntime& runtime) {
    if (item.application && item.application->isAppleSystemApp) {
        throw ActionError::installFailed(protectedFileMessage(path));
    }
    const Trash::Location trash = Trash::homeTrash(options.home);
    makeFolder(trash.files());
    makeFolder(trash.info());
    const uid_t user = runtime.userID();
    requireUsersFolder(trash.files(), user);

    const std::string name = trashName(platform::PathText::lastComponent(path), runtime.uniqueName());
    const std::string target = trash.files() + "/" + name;
    TrashRecord record(trash, name, SafetyGuard::normalize(path));
    const auto command =
        plan.guardedCommand(privilegedTrashCommand(path, target, expectedDigest, proof, user), path, trash.files());
    PrivilegedRunner::Outcome outcome;
    try {
        outcome = PrivilegedRunner::run({command}, false, runtime.administratorExecutor);
    } catch (const PrivilegedRunner::RunError& error) {
        // A dismissed prompt is the user's cancel of the run.
        if (error.kind() == PrivilegedRunner::RunError::Kind::cancelledByUser) throw concurrency::CancellationError();
        throw;
    }
    if (outcome.cancelled) throw concurrency::CancellationError();
    if (!outcome.failedCommands.empty() || entryExists(path)) throw ActionError::installFailed(refusal);
    record.keep();
}

}  // namespace

std::string locationChangedMessage() { return tr("The file location changed. Scan again."); }
std::string helperChangedMessage() { return tr("The privileged helper changed. Scan again before removing files."); }
std::string protectedFileMessage(const std::string& path) {
    return tr("The system protects this file, so it was kept: ") + path;
}

const std::string& privilegedTrashScript() {
    static const std::string text = makeTrashScript();
    return text;
}

std::vector<std::string> privilegedTrashCommand(const std::string& path, const std::string& target,
                                                const std::optional<std::string>& expectedDigest,
                                                const std::optional<PrivilegedHelperProof>& helperProof,
                                                uid_t ownerUid) {
    return {
        platform::SystemTools::shell(),
        "-c",
        privilegedTrashScript(),
        "--",
        path,
        target,
        expectedDigest.value_or(""),
        helperProof ? helperProof->appPath : "",
        helperProof ? helperProof->appCodeDigest : "",
        helperProof ? helperProof->resourceEnvelopeDigest.value_or("") : "",
        std::to_string(ownerUid),
    };
}

FileRemovalRuntime FileRemovalRuntime::live() {
    return FileRemovalRuntime{
        .trash = [](const std::string& path, const std::string& home,
                    const Trash::CheckedItem& checked) { return Trash::moveToTrash(path, home, checked); },
        .administratorExecutor = {},
        .userID = [] { return ::getuid(); },
        .uniqueName = [] { return platform::Uuid::make(); },
    };
}

std::int64_t removeUninstallFile(const std::string& path, const CleanItem& item, const PerformOptions& options,
                                 const CleanupPreflight::Plan& plan, const std::string& appPath,
                                 const Trash::CheckedItem& checked, const std::optional<QuarantineSession>& quarantine,
                                 const FileRemovalRuntime& runtime) {
    const AppResource* resource = resourceAt(item, path);
    SafetyGuard::check(path, allowedRootFor(item, path, appPath, options.home), options.ignoreList, options.home);
    if (resource && SafetyGuard::resolveFully(path) != resource->canonicalPath) {
        throw ActionError::installFailed(locationChangedMessage());
    }
    const std::optional<PrivilegedHelperProof> proof = resource ? resource->helperProof : std::nullopt;
    const std::optional<std::string> expectedDigest =
        proof ? std::optional<std::string>(proof->installedDigest) : std::nullopt;
    if (proof) {
        const auto digest = CodeSignature::fileDigest(path);
        if (!digest || *digest != proof->installedDigest) throw ActionError::installFailed(helperChangedMessage());
    }
    if (item.threatEvidence) validateThreatEvidence(*item.threatEvidence, path);

    // What moves must still be the file the plan re-validated.
    const std::string canonical = SafetyGuard::normalize(path);
    const std::int64_t bytes = FileWalker::allocatedSize(canonical);
    const auto now = statusOf(canonical);
    if (!now || *now != checked) throw CleanupPreflight::Failure::changed(path);

    if (quarantine) {
        quarantine->move(path, plan, options, expectedDigest, proof);
        return bytes;
    }
    try {
        runtime.trash(canonical, options.home, checked);
        return bytes;
    } catch (const std::system_error& error) {
        if (!CleanupPerformer::isPermissionError(error.code())) throw;
        const std::string refusal = CleanupPerformer::removalErrorDescription(path, error.code());
        administratorMove(path, item, options, plan, expectedDigest, proof, refusal, runtime);
        return bytes;
    }
}

}  // namespace sorvanto::AppActions
