#pragma once
// The uninstall and reset runs of one application item. A run re-validates everything the scan
// found, asks the user to quit the application, stops its launchd jobs, its login-item services
// and the login helpers inside its bundle twice (with a second quit check and a re-validation
// between the passes), removes its legacy login items, and moves each file, re-checked just
// before, to the user's Trash or into a quarantine session, the application bundle last. It
// stops at the first failure; nothing done before it is undone, and nothing is ever deleted.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/CleanupPreflight.h"
#include "cleaning/RunningAppsGate.h"
#include "model/CleanItem.h"
#include "model/PerformOptions.h"
#include "model/records/BackgroundItemInventory.h"
#include "modules/applications/AppBundledHelperStopper.h"
#include "modules/applications/AppExtensionInventory.h"
#include "modules/applications/AppLegacyLoginItemRemoval.h"
#include "modules/applications/AppUninstallFileRemoval.h"
#include "modules/applications/PackageReceipts.h"

namespace sorvanto::AppActions {

// The refusal of a job that could not be stopped.
std::string serviceNotStoppedMessage();
// The refusal of a reset whose application changed.
std::string resetApplicationChangedMessage();

// The background registrations of the system through the inventory's capture, or nothing when
// it fails for any reason but cancellation (a snapshot that needs administrator rights to read)
// or no capture is installed; throws only CancellationError. Never asks the user anything.
std::optional<BackgroundItemInventory::Snapshot> optionalStartupSnapshot();
// The inventory's capture: the startup items half, a module above this one, installs it at
// start-up (throws what the capture throws). Empty: none.
void installStartupCapture(std::function<BackgroundItemInventory::Snapshot()> capture);

// What a run reaches outside its own checks. Tests copy live() and replace members.
struct UninstallRuntime {
    std::function<std::optional<BackgroundItemInventory::Snapshot>()> captureStartup;
    CaptureLegacyLoginItems captureLegacy;
    RemoveLegacyLoginItem removeLegacy;
    // Shows the quit sheet. live: a presenter that cannot show one (the application passes its
    // own), so a run refuses while the application still runs.
    RunningAppsGate::Presenter quitPresenter;
    RunningAppsGate::Runtime gate;
    CleanupPreflight::Runtime preflight;
    AppBundledHelperStopper::StopRegistered stopRegistered;
    AppBundledHelperStopper::StopBundled stopBundledHelpers;
    // Runs one stop command of AppServiceStopper (the vector, whether as administrator); true when
    // the job is stopped. live: AppServiceStopper::execute.
    std::function<bool(const std::vector<std::string>& command, bool administrator)> stopService;
    // The service manager's tool the stop commands name. live: AppServiceStopper::launchctlToolPath().
    std::string launchctlPath;
    AppExtensionInventory::Runtime extensions;
    PackageReceipts::Runtime receipts;
    FileRemovalRuntime files;
    // Receives the run's log lines: what a dry run would do, and what a run did. Empty: none.
    std::function<void(const std::string& line)> log;

    static UninstallRuntime live();
};

// The lines a dry run of the item logs: "[dry run] Would stop the background service <label>"
// for each job of the item's resources that a removal of its paths takes, then "[dry run] Would
// move to Trash <path>" for each path, the application path last. Reads nothing of the system.
std::vector<std::string> dryRunLines(const CleanItem& item);

// The uninstall run; returns the bytes it moved (the allocated size of each path measured right
// before its move). With options.dryRun, or for an item with neither an application nor paths,
// nothing is read or changed: the dry run's lines go to runtime.log and 0 is returned. Throws the
// first failure: AppActions::ActionError (installFailed) with a text of its own or of the checks
// it calls, RunningAppsGate::Failure::skipped when the user leaves the application open,
// CancellationError, and the errors of the operations it calls, unchanged.
std::int64_t uninstall(const CleanItem& item, const PerformOptions& options,
                       const std::optional<QuarantineSession>& quarantine = std::nullopt,
                       const UninstallRuntime& runtime = UninstallRuntime::live());

// The reset run: the item's selection must be application data only (the reset policy), its
// application must still be there with the same bundle identifier, and the selection must still
// validate; then the uninstall run removes it (no quarantine). Returns the bytes it moved; a dry
// run logs its lines and returns 0 without reading anything.
std::int64_t reset(const CleanItem& item, const PerformOptions& options,
                   const UninstallRuntime& runtime = UninstallRuntime::live());

}  // namespace sorvanto::AppActions
