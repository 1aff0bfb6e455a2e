// The uninstall and reset runs.
//
// The order of the run is what makes it safe: every check that reads the system happens before
// anything is stopped, the application is quit before its helpers and jobs are stopped, and after
// the first stop pass the application is checked again (nothing of it may have come back) and
// the whole selection re-validated, because the stops can take seconds. The second pass runs in
// the opposite order so that a helper restarted by a job, or a job restarted by a helper, is
// caught. Each file is then checked once more right before it moves, and what moves must still be
// the file that check saw.

#include "modules/applications/AppUninstall.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>

#include "model/AppActionError.h"
#include "model/AppActionNotes.h"
#include "model/CodeSignature.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppBackgroundServices.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/AppResetPolicy.h"
#include "modules/applications/AppServiceStopper.h"
#include "modules/applications/AppUninstallDiscovery.h"
#include "modules/applications/AppUninstallValidation.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::AppActions {

namespace {

namespace Trash = platform::Trash;

void log(const UninstallRuntime& runtime, const std::string& line) {
    if (runtime.log) runtime.log(line);
}

bool isCacheData(const AppResource& resource) { return resource.resetDataKind() == AppResetDataKind::caches; }

// The extension state is captured afresh on each call. The run calls this before anything is
// stopped and again after the second stop pass, so the later call never relies on the earlier
// snapshot.
void requireExtensionsReady(const CleanItem& item, const PerformOptions& options, const UninstallRuntime& runtime) {
    const auto snapshot = AppExtensionInventory::capture(runtime.extensions);
    AppExtensionInventory::requireRemovalReady(item, options.home, snapshot, isCacheData);
}

// Each service is compared with its scan record right before its own stop, not all of them up
// front. The first failure throws: services earlier in the list stay stopped and later ones are
// not touched. Calling this again with the same list is fine, because the stop script ends with
// status 0 when launchctl answers 113 (not loaded).
void stopServices(const std::vector<AppBackgroundService>& services, const UninstallRuntime& runtime) {
    for (const auto& service : services) {
        concurrency::checkCancellation();
        AppBackgroundServices::verifyUnchanged(service);
        const auto command = AppServiceStopper::command(service, runtime.launchctlPath);
        if (!runtime.stopService(command, service.requiresAdministrator)) {
            throw ActionError::installFailed(serviceNotStoppedMessage());
        }
    }
}

std::string quitReason(const CleanItem& item, bool removesBundle) {
    // Reset is tested first, so a reset item gets its own text whatever its paths are.
    if (isReset(item)) return item.name + tr(" must be closed before it can be reset. Save your work first.");
    if (removesBundle) return item.name + tr(" must be closed before it can be uninstalled. Save your work first.");
    return item.name + tr(" must be closed before its files can be removed. Save your work first.");
}

}  // namespace

std::string serviceNotStoppedMessage() {
    return tr(
        "A background service could not be stopped safely. No further files were removed. Relaunch the app to "
        "restart any services already stopped.");
}

std::string resetApplicationChangedMessage() { return tr("The application changed. Scan again before resetting it."); }

namespace {

std::mutex& startupCaptureMutex() {
    static std::mutex mutex;
    return mutex;
}

// Read or assign the returned function only while holding startupCaptureMutex(); the reference
// itself gives no protection.
std::function<BackgroundItemInventory::Snapshot()>& startupCapture() {
    static std::function<BackgroundItemInventory::Snapshot()> capture;
    return capture;
}

}  // namespace

void installStartupCapture(std::function<BackgroundItemInventory::Snapshot()> capture) {
    const std::lock_guard lock(startupCaptureMutex());
    startupCapture() = std::move(capture);
}

std::optional<BackgroundItemInventory::Snapshot> optionalStartupSnapshot() {
    concurrency::checkCancellation();
    std::function<BackgroundItemInventory::Snapshot()> capture;
    {
        const std::lock_guard lock(startupCaptureMutex());
        // The function is copied under the lock and called after the lock is released, so a slow
        // capture does not hold up installStartupCapture, and a replacement made meanwhile cannot
        // destroy the function being run.
        capture = startupCapture();
    }
    if (!capture) return std::nullopt;
    try {
        return capture();
    } catch (const concurrency::CancellationError&) {
        // Cancellation must leave as an exception: turned into an empty result, it would look like
        // a capture that could not be read, and the run would go on.
        throw concurrency::CancellationError();
    } catch (const std::exception&) {
        // Expected where the registrations need administrator rights to read: the scan goes on
        // without them and asks nobody.
        return std::nullopt;
    }
}

UninstallRuntime UninstallRuntime::live() {
    return UninstallRuntime{
        .captureStartup = optionalStartupSnapshot,
        .captureLegacy = captureLegacyLoginItems,
        .removeLegacy = removeLegacyLoginItem,
        .quitPresenter =
            RunningAppsGate::Presenter{[](const RunningAppsGate::Request&, const RunningAppsGate::Runtime&) {
                // Unavailable is returned without looking at the request, so callers that can show
                // a sheet have to replace this member.
                return RunningAppsGate::Decision{RunningAppsGate::Decisions::Unavailable{}};
            }},
        .gate = RunningAppsGate::Runtime{},
        .preflight = CleanupPreflight::Runtime{},
        .stopRegistered = [](const std::vector<AppLoginService>& services) { AppLoginServiceStopper::stop(services); },
        .stopBundledHelpers =
            [](const std::vector<AppBundledLoginHelper>& helpers) { AppBundledHelperStopper::stop(helpers); },
        .stopService = [](const std::vector<std::string>& command,
                          bool administrator) { return AppServiceStopper::execute(command, administrator); },
        .launchctlPath = AppServiceStopper::launchctlToolPath(),
        .extensions = AppExtensionInventory::Runtime::live(),
        .receipts = PackageReceipts::Runtime::live(),
        .files = FileRemovalRuntime::live(),
        .log = {},
    };
}

std::vector<std::string> dryRunLines(const CleanItem& item) {
    const auto primary = applicationPath(item);
    if (!primary) return {};
    std::vector<std::string> paths;
    bool hasPrimary = false;
    for (const auto& path : item.paths) {
        // The application path is held back from the sorted list and appended at the end; the
        // other paths are kept once each.
        if (path == *primary) {
            hasPrimary = true;
        } else if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
            paths.push_back(path);
        }
    }
    std::sort(paths.begin(), paths.end());
    if (hasPrimary) paths.push_back(*primary);

    std::vector<std::string> lines;
    std::set<std::string> labels;
    for (const auto& path : paths) {
        // A path without a resource adds no service line but still gets its move line below.
        const AppResource* resource = resourceAt(item, path);
        if (!resource) continue;
        for (const auto& service : resource->backgroundServices) {
            // The key includes the domain because the same label in two domains is two jobs:
            // "system/a.b" and "gui/501/a.b" each give a line, while a job found under two paths
            // gives one.
            if (labels.insert(service.domain + "/" + service.label).second) {
                lines.push_back("[dry run] Would stop the background service " + service.label);
            }
        }
    }
    for (const auto& path : paths) lines.push_back("[dry run] Would move to Trash " + path);
    return lines;
}

std::int64_t uninstall(const CleanItem& item, const PerformOptions& options,
                       const std::optional<QuarantineSession>& quarantine, const UninstallRuntime& runtime) {
    const auto found = applicationPath(item);
    if (!found) return 0;
    const std::string appPath = *found;
    if (options.dryRun) {
        for (const auto& line : dryRunLines(item)) log(runtime, line);
        return 0;
    }

    concurrency::checkCancellation();
    AppActionNotes::reset(item.id);
    for (const auto& path : item.paths) {
        // Every path is checked before the first stop or move, so one path outside its allowed
        // root ends the run with nothing changed.
        SafetyGuard::check(path, allowedRootFor(item, path, appPath, options.home), options.ignoreList, options.home);
    }
    const bool removesBundle = std::find(item.paths.begin(), item.paths.end(), appPath) != item.paths.end();
    requireExtensionsReady(item, options, runtime);
    // The plan is captured before the quit and the stops, and each file is compared with it again
    // in the move loop. Capturing it later would accept changes made while the services were being
    // stopped.
    const CleanupPreflight::Plan plan = CleanupPreflight::capture(item, options, false);
    auto startup = removesBundle ? runtime.captureStartup() : std::nullopt;
    auto receipts = PackageReceipts::capture(runtime.receipts);
    // This result fixes both the jobs to stop and the order of the moves for the rest of the run.
    const auto validated = validatedUninstallPaths(item, options, std::nullopt, receipts, startup);

    const std::optional<InstalledApp> application = item.application ? item.application : AppInventory::load(appPath);
    const std::string reason = quitReason(item, removesBundle);
    requireQuit(item, appPath, reason, true, runtime.quitPresenter, runtime.gate);

    const AppResource* appResource = resourceAt(item, appPath);
    std::vector<AppLoginService> registered;
    std::vector<AppBundledLoginHelper> bundled;
    // Login services and bundled helpers belong to the bundle. When only other files are removed,
    // both lists stay empty and nothing of them is handed to the stoppers.
    if (removesBundle && appResource) {
        registered = appResource->loginServices;
        bundled = appResource->bundledLoginHelpers;
    }
    // The list is worked out once and used by both passes, so the second pass checks against the
    // same scan records as the first.
    const auto services = AppUninstallDiscovery::servicesToStop(item, validated);

    AppBundledHelperStopper::stopAll(registered, bundled, runtime.stopRegistered, runtime.stopBundledHelpers);
    stopServices(services, runtime);

    requireQuit(item, appPath, reason, false, runtime.quitPresenter, runtime.gate);
    CleanupPreflight::requireApplicationsStopped(item, {}, options, runtime.preflight);

    // Both captures are replaced, since the earlier ones describe the system before the stops.
    // Validating against them again would miss anything registered in between.
    startup = removesBundle ? runtime.captureStartup() : std::nullopt;
    receipts = PackageReceipts::capture(runtime.receipts);
    // Called for its exceptions only; the loop below keeps using the paths from the first
    // validation.
    validatedUninstallPaths(item, options, std::nullopt, receipts, startup);

    stopServices(services, runtime);
    AppBundledHelperStopper::stopAll(registered, bundled, runtime.stopRegistered, runtime.stopBundledHelpers);
    requireExtensionsReady(item, options, runtime);

    // This comes after both stop passes and before the first move, so a failure here leaves all
    // the files in place.
    if (removesBundle && application) {
        removeLegacyLoginItems(*application, item.id, runtime.captureLegacy, runtime.removeLegacy);
    }

    std::int64_t freed = 0;
    for (const auto& path : validated) {
        // The status is taken before the checks below and handed to the removal, so a file swapped
        // in after this point does not match what was recorded.
        const auto checked = statusOf(SafetyGuard::normalize(path));
        // A path that is already gone is skipped without error and adds nothing to the total.
        if (!statusOf(path)) continue;
        concurrency::checkCancellation();
        plan.revalidate(path, options, true);
        // Repeated for each path because earlier moves take time, during which the application
        // could have been opened again.
        CleanupPreflight::requireApplicationsStopped(item, {}, options, runtime.preflight);
        // The path exists but its normalised form had no status, so there is nothing to tie the
        // move to; this is treated as a change.
        if (!checked) throw CleanupPreflight::Failure::changed(path);
        freed += removeUninstallFile(path, item, options, plan, appPath, *checked, quarantine, runtime.files);
        // Logged only after the move returned, so a run that fails midway has lines for just the
        // paths it moved.
        log(runtime, (quarantine ? "Moved to quarantine " : "Moved to Trash ") + path);
    }
    // Reached only when the loop completes; it drops what is remembered for this path, which may
    // now hold no application or a different one.
    CodeSignature::invalidate(appPath);
    return freed;
}

std::int64_t reset(const CleanItem& item, const PerformOptions& options, const UninstallRuntime& runtime) {
    if (options.dryRun) {
        for (const auto& line : dryRunLines(item)) log(runtime, line);
        return 0;
    }
    const auto receipts = PackageReceipts::capture(runtime.receipts);
    // The policy runs before the general validation and before uninstall(), which would itself
    // accept a selection that includes the bundle.
    AppResetPolicy::validateSelection(item);
    if (!item.application) throw ActionError::installFailed(resetApplicationChangedMessage());
    const auto loaded = AppInventory::load(item.application->path);
    // The application is loaded again from disk, so a different one now at the same path is
    // refused by its bundle identifier.
    if (!loaded || loaded->bundleID != item.application->bundleID) {
        throw ActionError::installFailed(resetApplicationChangedMessage());
    }
    // No startup snapshot is passed, because a reset leaves the bundle in place. uninstall()
    // validates again with captures of its own; this earlier call refuses a stale selection before
    // the quit request.
    validatedUninstallPaths(item, options, std::nullopt, receipts, std::nullopt);
    return uninstall(item, options, std::nullopt, runtime);
}

}  // namespace sorvanto::AppActions
