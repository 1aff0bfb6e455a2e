#pragma once
// The update run's installation: the staged new bundle beside the installed one replaces it,
// in process or through one administrator script, with a verified rollback; the previous version
// goes to the Trash or stays as an Update Recovery record; the application is reopened when the
// run quit it. Also the start-up sweep of what an interrupted run left behind.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cleaning/CleanupPreflight.h"
#include "model/CleanItem.h"
#include "model/CodeSignatureInfo.h"
#include "model/PerformOptions.h"
#include "model/records/AppcastSignatureVerification.h"
#include "modules/applications/updates/AppUpdateLifecycle.h"
#include "modules/applications/updates/HttpClient.h"
#include "privileged/PrivilegedRunner.h"

namespace sorvanto::AppActions {

// What the run knows once the item and its source passed the checks made before anything is
// downloaded.
struct UpdateStart {
    std::string appPath;
    std::string downloadURL;
    bool packageSource = false;
    // The item with its application read afresh and its paths reduced to the application.
    CleanItem workingItem;
    CleanupPreflight::Plan removalPlan;
    CodeSignatureInfo installedSignature;
    std::optional<AppcastSignatureVerification::Policy> policy;
};

// The run's entry, source dispatch and checks before the download. Nothing (the run returns 0)
// for an item without an application or path and for a dry run. An "appstore:" source with a
// product number opens the store's page through `openStorePage` and ends with finishInAppStore,
// or installFailed when it did not open (this platform has no store). Throws downloadFailed for
// an unusable source, the safety guard's refusal, installFailed with the change text when the
// installed bundle can no longer be read, signatureMismatch for an installed application that
// does not check out, and the verification's failure when its inputs cannot be formed.
std::optional<UpdateStart> checkBeforeDownload(const CleanItem& item, const std::string& source,
                                               const PerformOptions& options,
                                               const std::function<bool(const std::string& url)>& openStorePage = {});

// What a download is told and asks while it runs.
struct DownloadWatch {
    // Told the bytes received so far and the length the server declared, as they arrive.
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> declared)> progress;
    // The bytes free to this user on the working folder's file system (statvfs when empty).
    std::function<std::uint64_t(const std::string& folder)> freeSpace;
};

// Downloads the update into the working folder under the name its kind gives it (see
// downloadArchivePath), writing it to a file there as it arrives: it may be as large as the
// space free on that file system when it starts, and it ends only when no byte has come for
// 30 s. Every transport failure, a body larger than that space or one that cannot be written,
// a status outside 200 to 299, and an answer that did not come over HTTPS fail with
// downloadFailed; the transport's error is not shown, and no partial file is left.
std::string downloadUpdate(const std::string& url, const std::string& workFolder, const HttpClient& client,
                           const DownloadWatch& watch = {});

// Expands a verified download of kind `kind` into `extracted`; a disk image (no mounter here)
// and an archive that is refused or cannot be expanded fail with downloadFailed, any other kind
// with noAppInArchive.
void expandDownload(const std::string& archivePath, const std::string& kind, const std::string& extracted);

// The prefix of a run's working folder in the temporary folder.
inline constexpr const char* kUpdateWorkingFolderPrefix = "SorvantoUpdate-";

// A run's private working folder (0700) in the temporary folder. While the object lives it holds
// an exclusive lock on the file "owner.lock" inside the folder, taken before the folder is
// returned, so the start-up sweep of another instance leaves the folder alone. The lock goes with
// the process: a run that was killed leaves a folder the next sweep may take.
class UpdateWorkingFolder {
public:
    // Creates the folder with its lock held; throws std::system_error when it cannot.
    explicit UpdateWorkingFolder(const std::string& temporaryFolder);
    ~UpdateWorkingFolder();
    UpdateWorkingFolder(const UpdateWorkingFolder&) = delete;
    UpdateWorkingFolder& operator=(const UpdateWorkingFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    int lock_ = -1;
};

// The name of the lock file inside a working folder.
inline constexpr const char* kUpdateWorkingFolderLock = "owner.lock";

// Swaps the staged bundle into place in process, keeping the previous one at `backupPath`, and
// checks the result with `verify`. On a failure after the first move, the previous bundle is put
// back; if that fails too, installFailed names where the previous application is.
void replaceStagedApp(const std::string& appPath, const std::string& stagedPath, const std::string& backupPath,
                      const std::function<void(const std::string&)>& verify = {});

// The same swap as shell text, every value one quoted word.
std::string replacementScript(const std::string& appPath, const std::string& stagedPath, const std::string& backupPath);

// What the administrator route hands to root. The paths reach the script only as positional
// parameters. The command is wrapped in the removal plan's guard for the application path: as
// root the guard proves the application's folder (its physical path and the application's
// identity there) and the candidate's folder (its physical path and identity, then held open),
// and runs the swap inside the proved folder of the application, which acts on "./name" there
// and reads the candidate only through the held folder. Throws the plan's failure when the
// application is not in the plan or cannot be guarded, and changed (with the folder) when the
// candidate's folder is gone.
struct AdministratorSwap {
    std::string appPath;
    std::string candidatePath;
    std::string stagedPath;
    std::string backupPath;
    std::string appDigest;
    std::string appSeal;
    std::string candidateDigest;
    std::string candidateSeal;
};
std::vector<std::string> administratorSwapCommand(const AdministratorSwap& swap,
                                                  const CleanupPreflight::Plan& removalPlan);

// Removes, as root, the previous version an administrator swap left beside the application when
// the user's Trash cannot take it (the user may not write that folder). Root changes into the
// application's folder, proves it is the canonical one, that only root (or the runner) may change
// it, that the
// bundle at the application's name is the candidate and the one at the backup's name the
// previous version (code digests and seals), and only then removes "./backup". Paths, names and
// digests arrive as positional parameters.
std::vector<std::string> previousVersionRemovalCommand(const AdministratorSwap& swap);

// The state the installation starts from: the installed application has been checked, quit and
// prepared; the staged copy (when `stagingCopyStatus` is 0) has been checked.
struct PreparedUpdate {
    std::string itemID;
    std::string itemName;
    std::string appPath;
    std::string candidatePath;
    std::optional<std::string> candidateDigest;
    std::string stagedPath;
    std::string backupPath;
    std::string stagingIdentifier;
    int stagingCopyStatus = 0;
    CodeSignatureInfo installedSignature;
    // The plan captured for the application before the download; its guard wraps the
    // administrator swap.
    CleanupPreflight::Plan removalPlan;
    bool hasHelpers = false;
    bool appWasRunning = false;
    PerformOptions options;
};

// The system access of the installation; live() gives the real one.
struct InstallRuntime {
    // The last checks before the swap (the removal plan, running owners, extensions, the
    // candidate and version checks, the unchanged installed signature).
    std::function<void()> finalChecks;
    // The checks of the staged copy before it is swapped in.
    std::function<void(const std::string& stagedPath)> checkStaged;
    // The staged-copy check run on the bundle at the application path after the swap.
    std::function<void(const std::string& path)> verifySwapped;
    // Moves a path to the user's Trash.
    std::function<void(const std::string& path, const std::string& home)> trash;
    // Writes an Update Recovery record for the retained bundle.
    std::function<void(const std::string& appPath, const std::string& backupPath, const CodeSignatureInfo& signature,
                       bool afterSuccess, const std::string& home)>
        record;
    std::function<PrivilegedRunner::Outcome(const std::vector<std::string>& command)> runAdministrator;
    // Whether the folder and every folder above it are closed to every account but root
    // (platform::RootOnlyFolders): the administrator route is refused otherwise.
    std::function<bool(const std::string& folder)> closedToOthers;
    std::function<bool(const std::string& appPath)> relaunch;
    // Called before each step that changes the file system (the crash tests stop there).
    std::function<void(const char* step)> step;

    static InstallRuntime live();
};

// Installs the prepared update; returns 0 or throws the run's one user-facing error.
long long installPrepared(const PreparedUpdate& update, const InstallRuntime& runtime);

// The system access of a whole run; live() gives the real one.
struct UpdateRuntime {
    const HttpClient* client = nullptr;  // the shared client when null
    std::string temporaryFolder;         // the process's temporary folder when empty
    std::function<std::optional<BackgroundItemInventory::Snapshot>()> captureStartup;
    std::function<PackageReceiptSnapshot()> captureReceipts;
    // Refuses while a registered file-provider extension of the application blocks the change.
    std::function<void(const CleanItem& workingItem, const std::string& home)> requireExtensionsReady;
    // Whether the application runs now, and the prompt that asks the user to quit it.
    std::function<bool(const CleanItem& workingItem, const std::string& appPath)> isRunning;
    std::function<void(const CleanItem& workingItem, const std::string& appPath, const std::string& reason)>
        requireQuit;
    // Stops, quits and proves the application (AppUpdateLifecycle::prepare with the live runtime).
    std::function<void(const AppUpdateLifecycle::Snapshot&, const std::string& name,
                       const std::function<AppUpdateLifecycle::Snapshot()>& refresh)>
        prepare;
    std::function<bool(const std::string& url)> openStorePage;
    std::function<bool(const std::string& packagePath)> openPackage;
    // The running applications and processes of the last check before the swap.
    CleanupPreflight::Runtime preflight;
    InstallRuntime install;

    static UpdateRuntime live(const RunningAppsGate::Presenter& quitPresenter);
};

// Installs one update item from its source string (the custom action's text after "update|"):
// checks, download, verification, expansion or the package route, the candidate's checks,
// staging, the quit prompt and preparation, then the installation. Returns 0; every failure is
// one error for the user. The working folder and the staged copy never outlive the run.
long long update(const CleanItem& item, const std::string& source, const PerformOptions& options,
                 const UpdateRuntime& runtime);

// Start-up clean-up after a run that did not finish: removes the working folders left in
// `temporaryFolder` whose lock no live process holds (a folder whose lock cannot be taken belongs
// to a run of another instance and stays); in each application folder, puts a previous version back where its
// application is missing, and removes staged copies. A previous version beside a present
// application stays where it is (an Update Recovery record keeps it in view).
void sweepUpdateLeftovers(const std::string& temporaryFolder, const std::vector<std::string>& applicationFolders);
// The same for this process: its temporary folder and the application folders of `home`.
void sweepUpdateLeftovers(const std::string& home);
// The same on a detached background thread at low priority, so start-up does not wait for it;
// `done` (when given) is called on that thread once the sweep has finished. A sweep cut short by
// the process ending is finished by the next start-up's.
void sweepUpdateLeftoversInBackground(std::string temporaryFolder, std::vector<std::string> applicationFolders,
                                      std::function<void()> done = {});
void sweepUpdateLeftoversInBackground(const std::string& home);

}  // namespace sorvanto::AppActions
