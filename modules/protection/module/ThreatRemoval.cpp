// Removal of a threat item into quarantine: every check repeated right before the step that
// depends on it, programs and services stopped, locked files unlocked for the move and locked
// again where they stay, the launch property list moved last.

#include <sys/stat.h>

#include <algorithm>

#include "modules/applications/AppBackgroundServices.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/AppUninstall.h"
#include "modules/applications/updates/AppUpdateLifecycle.h"
#include "modules/protection/evidence/ThreatEvidence.h"
#include "modules/protection/module/MalwareScanner.h"
#include "modules/protection/quarantine/ThreatFileFlags.h"
#include "modules/protection/quarantine/ThreatQuarantine.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {

namespace {

// Both waits go to each ThreatProcesses::terminate call below. An item without an application
// makes two such calls, so raising a value here can lengthen its removal twice over.
constexpr std::chrono::milliseconds kGrace{3000};
constexpr std::chrono::milliseconds kForced{2000};

// lstat does not follow a symbolic link, so a link whose target is gone still counts as present
// and is moved rather than forgotten.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The bundle path doubles as the requirement's id, which is what requireClosed looks up in the
// gate's answer. When the inventory cannot load the bundle, the identifiers stay unset and the
// path alone, with nested processes included, describes what must quit.
RunningAppsRequirement quitRequirement(const std::string& bundle, const std::string& name) {
    RunningAppsRequirement requirement;
    requirement.id = bundle;
    requirement.name = name;
    if (const auto app = AppInventory::load(bundle)) {
        requirement.bundleIdentifiers = app->relatedBundleIDs;
        requirement.bundleIdentifiers.insert(app->bundleID);
    }
    requirement.bundlePaths = {bundle};
    requirement.includesNestedProcesses = true;
    return requirement;
}

// Turns a skipped quit request into an exception, so a removal never goes on past an app the gate
// reports as skipped.
void requireClosed(const std::string& bundle, const CleanItem& item, const MalwareScanner::RemovalRuntime& runtime) {
    const auto skipped =
        RunningAppsGate::resolve({quitRequirement(bundle, item.name)}, std::nullopt,
                                 item.name + tr(" must be closed before Sorvanto can continue. Save your work first."),
                                 runtime.quitPresenter, runtime.gate);
    if (skipped.count(bundle)) throw RunningAppsGate::Failure::skipped(item.name);
}

// Only checks and stops nothing itself, so it belongs after the terminate calls. The error names
// just the first program found.
void requireStopped(const std::vector<std::string>& under, const ThreatProcesses::Runtime& processes) {
    const auto running = ThreatProcesses::running(under, processes);
    if (!running.empty()) throw ThreatProcesses::Failure::stillRunning(running.front().executable);
}

// Only items with one of these tags must carry evidence. For others it is optional, which is why
// later steps test threatEvidence before validating.
bool isThreatItem(const CleanItem& item) { return item.tags.count("threat") || item.tags.count("suspicious"); }

}  // namespace

MalwareScanner::RemovalRuntime MalwareScanner::RemovalRuntime::live(const RunningAppsGate::Presenter& quitPresenter) {
    RemovalRuntime runtime;
    runtime.stopServices = AppUpdateLifecycle::Runtime::live(quitPresenter).stopServices;
    runtime.processes = ThreatProcesses::Runtime::live();
    runtime.processes.pollInterval = std::chrono::milliseconds(100);
    runtime.quitPresenter = quitPresenter;
    return runtime;
}

// Returns the byte count of the uninstall for an item with an application, and 0 for a dry run or
// a removal by paths. Failures leave as exceptions.
std::int64_t MalwareScanner::remove(const CleanItem& original, const std::optional<std::string>& plist,
                                    const PerformOptions& options, const RemovalRuntime& runtime) {
    concurrency::checkCancellation();
    // A working copy, because unlocking may replace its evidence while the caller's item stays as
    // it was.
    CleanItem item = original;
    if (isThreatItem(item)) {
        if (!item.threatEvidence) {
            throw AppActions::ActionError::installFailed(
                tr("The selected item has no complete threat evidence. Scan again."));
        }
        ThreatEvidence::validate(*item.threatEvidence, item.paths);
    }

    // Both are declared outside the try block so that the catch can close the session and relock
    // the files.
    std::vector<ThreatFileFlags::Change> flags;
    std::optional<ThreatQuarantine::Session> session;
    try {
        if (!options.dryRun) {
            const std::function<void()> verify = [&item] {
                if (item.threatEvidence) ThreatEvidence::validate(*item.threatEvidence, item.paths);
            };
            flags = ThreatFileFlags::unlock(item.paths, verify);
            // Changing a file's flags also changes its metadata, so the evidence is bound again to
            // the unlocked files and every later validation uses this new copy.
            if (!flags.empty() && item.threatEvidence) {
                item.threatEvidence = ThreatEvidence::rebound(*item.threatEvidence, item.paths);
            }
        }
        // Captured after unlocking, so the plan describes the files as they will be moved. A dry
        // run gets this far too, so a failing capture is reported there as well.
        const CleanupPreflight::Plan plan = CleanupPreflight::capture(item, options, false);
        if (options.dryRun) {
            ThreatFileFlags::restore(flags);
            return 0;
        }
        session = ThreatQuarantine::begin(item, options);

        // This branch returns by itself: the uninstall chooses what to move and the plist argument
        // is not consulted.
        if (item.application) {
            const std::string bundle = item.application->path;
            requireClosed(bundle, item, runtime);
            ThreatProcesses::terminate({bundle}, runtime.processes, kGrace, kForced);
            // The callback holds a reference into the optional, so the session must not be reset
            // before uninstall returns.
            const ThreatQuarantine::Session& open = *session;
            AppActions::QuarantineSession handed{
                [&open](const std::string& path, const CleanupPreflight::Plan& movePlan,
                        const PerformOptions& moveOptions, const std::optional<std::string>& expectedDigest,
                        const std::optional<PrivilegedHelperProof>& helperProof) {
                    open.move(path, movePlan, moveOptions, expectedDigest, helperProof);
                }};
            AppActions::UninstallRuntime uninstall = AppActions::UninstallRuntime::live();
            uninstall.quitPresenter = runtime.quitPresenter;
            uninstall.gate = runtime.gate;
            uninstall.preflight = runtime.preflight;
            const std::int64_t bytes = AppActions::uninstall(item, options, handed, uninstall);
            session->finish();
            ThreatFileFlags::restore(flags);
            return bytes;
        }

        std::vector<AppBackgroundService> services;
        // An empty string counts as no list, so the item is then handled by its paths alone.
        const bool hasPlist = plist && !plist->empty();
        if (hasPlist) {
            // A list outside the item's own paths is never read. It ends in the same error as one
            // that cannot be read as a service.
            const bool listed = std::find(item.paths.begin(), item.paths.end(), *plist) != item.paths.end();
            const auto service =
                listed ? AppBackgroundServices::read(*plist, std::nullopt, {item.id}, options.home) : std::nullopt;
            if (!service) {
                throw AppActions::ActionError::installFailed(
                    tr("The background service could not be verified. Scan again before removing it."));
            }
            services.push_back(*service);
        }
        std::vector<std::string> targets;
        for (const auto& path : item.paths) {
            if (!hasPlist || path != *plist) targets.push_back(path);
        }
        for (const auto& target : targets) {
            if (target.size() > 4 && target.ends_with(".app")) requireClosed(target, item, runtime);
        }
        // A service may start its program again after the first round, so the programs are ended
        // once more when the services have been stopped.
        ThreatProcesses::terminate(targets, runtime.processes, kGrace, kForced);
        runtime.stopServices(services);
        ThreatProcesses::terminate(targets, runtime.processes, kGrace, kForced);
        // Quitting and waiting can take seconds in which files may change, so evidence, plan and
        // running programs are checked again before the first move.
        if (item.threatEvidence) ThreatEvidence::validate(*item.threatEvidence, item.paths);
        for (const auto& path : item.paths) plan.revalidate(path, options, true);
        CleanupPreflight::requireApplicationsStopped(item, {}, options, runtime.preflight);
        requireStopped(targets, runtime.processes);
        runtime.stopServices(services);

        std::vector<std::string> order = item.paths;
        // Sorts by path with the launch list last: /L/a.plist, /T/b and /A/z become /A/z, /T/b,
        // /L/a.plist. If an earlier move throws, the list has not been moved yet.
        std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
            const bool aLast = hasPlist && a == *plist;
            const bool bLast = hasPlist && b == *plist;
            if (aLast != bLast) return bLast;
            return a < b;
        });
        bool open = true;
        for (const auto& path : order) {
            if (!exists(path)) {
                // Gone since the scan (a stopped program may take its own files away): nothing of
                // it can be moved or put back, so the record forgets it and the others still go.
                open = session->forget(path);
                // Dropping the session keeps both finish and the catch's interrupted from being
                // called on it.
                if (!open) session.reset();
                continue;
            }
            concurrency::checkCancellation();
            plan.revalidate(path, options, true);
            CleanupPreflight::requireApplicationsStopped(item, {}, options, runtime.preflight);
            requireStopped({path}, runtime.processes);
            // Validates this path alone, since files moved in earlier rounds are no longer at
            // their places.
            if (item.threatEvidence) ThreatEvidence::validate(*item.threatEvidence, path);
            session->move(path, plan, options, std::nullopt, std::nullopt);
        }
        if (open) session->finish();
        ThreatFileFlags::restore(flags);
        return 0;
    } catch (...) {
        // The session is empty if the failure came before begin. Cancellation between two moves
        // also ends here, and the original exception is passed on.
        if (session) session->interrupted();
        ThreatFileFlags::restore(flags);
        throw;
    }
}

}  // namespace sorvanto
