/*
 * Decides which scanners a Checkup runs. scanners() joins the stored switched-off tasks with those
 * that cannot apply on this system, then asks Sources for a scanner for each area that still has
 * something on. Sources holds factory functions, so a scanner is created only when it is wanted,
 * and a caller can supply others. If no area is left, the list holds one scanner that throws,
 * which turns an all-off setting into an error with advice instead of an empty result.
 */
#include "modules/checkup/CheckupPlan.h"

#include <algorithm>
#include <chrono>

#include "modules/applications/updates/UpdaterScanner.h"
#include "modules/checkup/CheckupScanners.h"
#include "modules/checkup/CheckupTask.h"
#include "modules/cleanup/MailAttachmentsScanner.h"
#include "modules/cleanup/SystemJunkScanner.h"
#include "modules/cleanup/TrashBinsScanner.h"
#include "modules/performance/MaintenanceScanner.h"
#include "modules/protection/module/MalwareScanner.h"
#include "platform/Localization.h"

namespace sorvanto::CheckupPlan {

AllTasksDisabled::AllTasksDisabled()
    : std::runtime_error(
          tr("Every Checkup task is turned off. Turn some on in Settings \u203A Checkup, then scan again.")) {}

// The error is raised by the scan and not while the plan is built, so scanners() can return
// normally even when every task is off.
std::vector<CleanCategory> NothingToScan::scan(const ScanContext&, const ProgressCallback&) const {
    throw AllTasksDisabled();
}

Sources Sources::live() {
    Sources sources;
    // The standard startup runtime and the live helper client, as Cleanup's own.
    sources.systemJunk = [](const std::set<std::string>& disabled) {
        auto scanner = std::make_shared<SystemJunkScanner>();
        scanner->disabledTasks = disabled;
        return scanner;
    };
    sources.mailAttachments = [] { return std::make_shared<MailAttachmentsScanner>(); };
    sources.trashBins = [](const std::set<std::string>& disabled) {
        auto scanner = std::make_shared<TrashBinsScanner>();
        scanner->disabledGroups = disabled;
        return scanner;
    };
    // At the scan context's depth, without the pauses that pace the Protection module's own scan.
    sources.malware = [] {
        return std::make_shared<const MalwareScanner>(MalwareScanner::Sources::live(), std::nullopt,
                                                      std::chrono::nanoseconds(0), std::chrono::nanoseconds(0));
    };
    sources.maintenance = [] { return std::make_shared<MaintenanceScanner>(MaintenanceFlow::checkup); };
    sources.updates = [] { return std::make_shared<UpdaterScanner>(); };
    sources.duplicates = [] { return std::make_shared<DuplicateDownloadsScanner>(); };
    sources.largeFiles = [] { return std::make_shared<CheckupLargeFilesScanner>(); };
    return sources;
}

std::vector<ScannerPtr> scanners(const std::set<std::string>& stored, const Sources& sources) {
    // A task that can never apply on this system counts as off: it is not run, and it does not
    // keep a scanner going on its own.
    std::set<std::string> disabled = stored;
    for (CheckupTask task : CheckupTasks::all()) {
        if (!CheckupTasks::canApply(task)) disabled.insert(CheckupTasks::raw(task));
    }
    const auto off = [&](CheckupTask task) { return disabled.count(CheckupTasks::raw(task)) > 0; };
    const auto anyOn = [&](const std::vector<CheckupTask>& tasks) {
        return std::any_of(tasks.begin(), tasks.end(), [&](CheckupTask task) { return !off(task); });
    };
    std::vector<ScannerPtr> list;
    // One scanner serves all the system junk tasks, so it runs while at least one of them is on
    // and is told which to leave out.
    if (anyOn(CheckupTasks::systemJunk())) {
        // Thinning universal binaries is never part of a Checkup.
        std::set<std::string> junkOff = disabled;
        // Goes into a copy, so the shared set that off() reads stays as it was.
        junkOff.insert("universalBinaries");
        list.push_back(sources.systemJunk(junkOff));
    }
    if (!off(CheckupTask::mail)) list.push_back(sources.mailAttachments());
    if (anyOn(CheckupTasks::trash())) {
        std::set<std::string> groupsOff;
        // Only names of trash tasks are passed on, unlike the junk scanner, which gets the whole
        // disabled set. If one trash task is off and another on, the scanner still runs with just
        // the first in groupsOff.
        for (CheckupTask task : CheckupTasks::trash()) {
            if (off(task)) groupsOff.insert(CheckupTasks::raw(task));
        }
        list.push_back(sources.trashBins(groupsOff));
    }
    if (!off(CheckupTask::protection)) list.push_back(sources.malware());
    if (!off(CheckupTask::performance)) list.push_back(sources.maintenance());
    if (!off(CheckupTask::updates)) list.push_back(sources.updates());
    if (!off(CheckupTask::duplicates)) list.push_back(sources.duplicates());
    if (!off(CheckupTask::largeFiles)) list.push_back(sources.largeFiles());
    // Keeps the returned list from ever being empty; this scanner is never mixed with real ones.
    if (list.empty()) list.push_back(std::make_shared<NothingToScan>());
    return list;
}

}  // namespace sorvanto::CheckupPlan
