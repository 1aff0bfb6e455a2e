/*
 * Builds the set of functions that tell which maintenance tasks can run, with which command and as
 * whom. One set is fixed for macOS; the other is made from facilities passed in, and the live form
 * simply passes the real ones. The functions keep a copy of the facilities and ask them at each
 * call, so building a platform looks up no tool and a later change on the system is noticed.
 * Commands leave here without a limit; the catalogue adds the one listed at the end.
 */
#include "modules/performance/MaintenancePlatform.h"

#include <unistd.h>

#include <algorithm>

#include "modules/performance/MaintenanceCatalogue.h"
#include "platform/LocalSnapshots.h"
#include "platform/Localization.h"
#include "platform/MemoryCaches.h"
#include "platform/NameResolver.h"
#include "platform/PeriodicScripts.h"
#include "platform/SearchIndex.h"
#include "platform/SystemTools.h"
#include "privileged/SystemHelperSnapshots.h"

namespace sorvanto {

namespace {

// Only the title is filled in here. A "%2" in the text stays for the caller, as the search index
// note needs.
std::string filledTitle(const char* text, MaintenanceTask task) {
    std::string result = tr(text);
    const auto at = result.find("%1");
    if (at != std::string::npos) result.replace(at, 2, MaintenanceCatalogue::title(task));
    return result;
}

}  // namespace

// Only two functions are set. With the others unset their defaults apply, so the search index
// rebuild runs as root here but as the user on the live platform.
MaintenancePlatform MaintenancePlatform::macOS() {
    MaintenancePlatform platform;
    platform.runs = [](MaintenanceTask) { return true; };
    platform.command = [](MaintenanceTask task) -> std::vector<std::string> {
        switch (task) {
            case MaintenanceTask::freeUpRAM:
                return {"/usr/sbin/purge"};
            case MaintenanceTask::flushDNS:
                // Two programs in one command need a shell. The semicolon runs the second even if
                // the first fails, and the status reported is that of the second.
                return {platform::SystemTools::shell(), "-c",
                        "/usr/bin/dscacheutil -flushcache; /usr/bin/killall -HUP mDNSResponder"};
            case MaintenanceTask::reindexSpotlight:
                return {"/usr/bin/mdutil", "-E", "/"};
            case MaintenanceTask::repairPermissions:
                // The user id is read now, in the application's own process. Read inside the
                // command, which runs as root, it would be root's.
                return {"/usr/sbin/diskutil", "resetUserPermissions", "/", std::to_string(::getuid())};
            case MaintenanceTask::periodicScripts:
                return {"/usr/sbin/periodic", "daily", "weekly", "monthly"};
            default:
                return {};
        }
    };
    return platform;
}

MaintenancePlatform::Facilities MaintenancePlatform::Facilities::live() {
    using namespace platform::LocalSnapshots;
    Facilities facilities;
    facilities.searchIndex = [] { return platform::SearchIndex::installed(); };
    facilities.searchIndexMissing = [] { return platform::SearchIndex::missing(); };
    facilities.periodicScripts = platform::PeriodicScripts::installed;
    // Other snapshot tools do not count, because thinning is offered for snapper only.
    facilities.snapper = [] {
        const auto tools = installed();
        return std::find(tools.begin(), tools.end(), Tool::snapper) != tools.end();
    };
    return facilities;
}

platform::LocalSnapshots::Listing MaintenancePlatform::snapperListing() {
    using platform::LocalSnapshots::Tool;
    auto sources = SystemHelperSnapshots::Sources::live();
    // Only the list of installed tools is replaced, and the other live sources stay. The listing
    // is thus asked for snapper or, where it is not installed, for no tool at all.
    sources.installed = [] {
        const auto tools = platform::LocalSnapshots::installed();
        return std::find(tools.begin(), tools.end(), Tool::snapper) != tools.end() ? std::vector<Tool>{Tool::snapper}
                                                                                   : std::vector<Tool>{};
    };
    return SystemHelperSnapshots::list(sources);
}

MaintenancePlatform MaintenancePlatform::live() { return here(Facilities::live()); }

MaintenancePlatform MaintenancePlatform::here(Facilities facilities) {
    MaintenancePlatform platform;
    // The facilities are captured by value because the parameter is gone once this function
    // returns. All but searchIndexMissing must be set, since calling an empty std::function
    // throws.
    platform.runs = [facilities](MaintenanceTask task) {
        switch (task) {
            case MaintenanceTask::freeUpRAM:
                return platform::MemoryCaches::canDrop();
            case MaintenanceTask::flushDNS:
                return platform::NameResolver::canFlush();
            case MaintenanceTask::speedUpMail:
                return true;
            case MaintenanceTask::reindexSpotlight:
                return facilities.searchIndex().has_value();
            case MaintenanceTask::periodicScripts:
                return facilities.periodicScripts();
            case MaintenanceTask::thinSnapshots:
                return facilities.snapper();
            case MaintenanceTask::freeUpPurgeableSpace:
            case MaintenanceTask::repairPermissions:
                return false;
        }
        return false;
    };
    platform.command = [facilities](MaintenanceTask task) -> std::vector<std::string> {
        switch (task) {
            // Clean page-cache pages, dentries and inodes; dirty pages stay until written back.
            case MaintenanceTask::freeUpRAM:
                return platform::MemoryCaches::dropCommand();
            case MaintenanceTask::flushDNS:
                return platform::NameResolver::flushCommand();
            case MaintenanceTask::reindexSpotlight: {
                // The indexer is looked up again because the earlier answer was not kept. If it
                // has gone in the meantime, the command is empty.
                const auto indexer = facilities.searchIndex();
                return indexer ? platform::SearchIndex::rebuildCommand(*indexer) : std::vector<std::string>{};
            }
            case MaintenanceTask::periodicScripts:
                return platform::PeriodicScripts::runCommand();
            // Thinning's command is made from the scan's listing (thinCommand below).
            default:
                return {};
        }
    };
    platform.thinCommand = [](const std::vector<platform::LocalSnapshots::Snapshot>& snapshots) {
        return platform::LocalSnapshots::thinCommand(snapshots);
    };
    // The index belongs to the user and is rebuilt as the user; the rest runs as root.
    platform.asRoot = [](MaintenanceTask task) { return task != MaintenanceTask::reindexSpotlight; };
    platform.tasks = [](MaintenanceFlow flow, const MaintenanceEnvironment& environment) {
        // The other system's version and file-system conditions do not apply here: each task is
        // offered where its tool is, by flow.
        const bool checkup = flow == MaintenanceFlow::checkup;
        std::vector<MaintenanceTask> offered;
        // Scripts and thinning are taken out first and then added by flow alone. A task the rules
        // already listed therefore does not appear twice, and a checkup gets neither of them.
        for (auto task : MaintenanceAvailability::tasks(flow, environment)) {
            if (task != MaintenanceTask::periodicScripts && task != MaintenanceTask::thinSnapshots)
                offered.push_back(task);
        }
        if (!checkup) offered.push_back(MaintenanceTask::periodicScripts);
        if (!checkup) offered.push_back(MaintenanceTask::thinSnapshots);
        // Puts the two appended tasks back into the order of the enumeration.
        std::sort(offered.begin(), offered.end());
        return offered;
    };
    platform.missing = [facilities](MaintenanceTask task) -> std::string {
        switch (task) {
            case MaintenanceTask::reindexSpotlight: {
                // An unset function and an empty answer are treated alike: both lead to the
                // general reason below.
                std::string why = facilities.searchIndexMissing ? facilities.searchIndexMissing() : std::string();
                if (why.empty())
                    why = tr("no search indexer is installed (looked for Tracker's tracker3 and Baloo's balooctl)");
                std::string text = filledTitle("%1 is not offered because %2.", task);
                text.replace(text.find("%2"), 2, why);
                return text;
            }
            case MaintenanceTask::periodicScripts:
                return filledTitle(
                    "%1 is not offered because run-parts or the daily, weekly and monthly script folders are "
                    "missing.",
                    task);
            default:
                return {};
        }
    };
    return platform;
}

// A task that gains a command needs a case here. The default of 0 would be raised to one second by
// the watchdog's rounding, and the command would be stopped almost at once.
double MaintenancePlatform::timeLimit(MaintenanceTask task) {
    switch (task) {
        // With 180 the command gets TERM after three minutes and, if it is still running, KILL
        // after 185 seconds.
        case MaintenanceTask::freeUpRAM:
            return 180;
        case MaintenanceTask::flushDNS:
            return 30;
        case MaintenanceTask::reindexSpotlight:
            return 120;
        case MaintenanceTask::repairPermissions:
            return 1800;
        case MaintenanceTask::periodicScripts:
            return 1200;
        case MaintenanceTask::thinSnapshots:
            return 600;
        default:
            return 0;
    }
}

}  // namespace sorvanto
