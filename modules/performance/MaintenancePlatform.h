#pragma once
// What the machine under the application can do of each maintenance task: whether it has a
// counterpart at all, and the command an administrator task runs there before the watchdog wraps
// it. The catalogue's commands are those of macOS; the live form is this system's.
//
// This system's counterparts: freeing memory drops the kernel's clean page, dentry and inode
// caches as root; flushing the DNS cache asks systemd-resolved, and is offered only while that
// service runs; rebuilding the search index throws away the desktop indexer's database as the
// user; the periodic scripts are the daily, weekly and monthly cron folders, run as root; thinning
// local snapshots applies snapper's own number rule to each of its configurations, as root. Each
// of these is offered only where its tool is installed, and says so where it is not.
// Purgeable-space recovery and resetting the home folder's permissions have no counterpart.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modules/performance/MaintenanceTask.h"
#include "platform/LocalSnapshots.h"
#include "platform/SearchIndex.h"

namespace sorvanto {

struct MaintenancePlatform {
    // False: the task is never offered here, and its probe is not asked.
    std::function<bool(MaintenanceTask)> runs;
    // The command of an administrator task; empty for the tasks with their own code.
    std::function<std::vector<std::string>(MaintenanceTask)> command;
    // Whether a task's command runs as root; unset: the catalogue's administrator tasks do.
    std::function<bool(MaintenanceTask)> asRoot;
    // The tasks a flow offers on a machine; unset: the catalogue's availability rules.
    std::function<std::vector<MaintenanceTask>(MaintenanceFlow, const MaintenanceEnvironment&)> tasks;
    // Why an offered task cannot run here, for the category's note; empty when there is nothing
    // to say (or unset).
    std::function<std::string(MaintenanceTask)> missing;
    // The command that thins these snapshots (the scan's one listing of them); unset or none:
    // thinning is not offered.
    std::function<std::optional<std::vector<std::string>>(const std::vector<platform::LocalSnapshots::Snapshot>&)>
        thinCommand;

    // Every task but thinning, with the commands of macOS (the user's numeric id for the
    // permissions reset is the real user id of the process).
    static MaintenancePlatform macOS();
    // What this system has of the tasks' tools; each asked when a scan asks.
    struct Facilities {
        std::function<std::optional<platform::SearchIndex::Indexer>()> searchIndex;
        // Why the search index cannot be rebuilt (SearchIndex::missing); unset: none is installed.
        std::function<std::string()> searchIndexMissing;
        std::function<bool()> periodicScripts;
        std::function<bool()> snapper;
        static Facilities live();
    };
    // This system with the given facilities.
    static MaintenancePlatform here(Facilities facilities);
    // This system, asked when a scan asks.
    static MaintenancePlatform live();
    // snapper's snapshots as the desktop user can see them (through the helper daemon where
    // snapper refuses the account), with what kept them from being listed.
    static platform::LocalSnapshots::Listing snapperListing();

    // The time limit of a task's command in seconds; 0 for the tasks with their own code.
    static double timeLimit(MaintenanceTask task);
};

}  // namespace sorvanto
