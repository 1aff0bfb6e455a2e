#pragma once
// What the machine under the application can do of each maintenance task: whether it has a
// counterpart at all, and the command an administrator task runs there before the watchdog wraps
// it. The catalogue's commands are those of macOS; the live form is this system's.
//
// This system's counterparts: freeing memory drops the kernel's clean page, dentry and inode
// caches as root; flushing the DNS cache asks systemd-resolved, and is offered only while that
// service runs. Purgeable-space recovery, rebuilding the search index, resetting the home
// folder's permissions, the periodic scripts and local snapshots have no counterpart, so those
// tasks are never offered.

#include <functional>
#include <string>
#include <vector>

#include "modules/performance/MaintenanceTask.h"

namespace sorvanto {

struct MaintenancePlatform {
    // False: the task is never offered here, and its probe is not asked.
    std::function<bool(MaintenanceTask)> runs;
    // The command of an administrator task; empty for the tasks with their own code.
    std::function<std::vector<std::string>(MaintenanceTask)> command;

    // Every task, with the commands of macOS (the user's numeric id for the permissions reset
    // is the real user id of the process).
    static MaintenancePlatform macOS();
    // This system, asked when a scan asks.
    static MaintenancePlatform live();

    // The time limit of a task's command in seconds; 0 for the tasks with their own code.
    static double timeLimit(MaintenanceTask task);
};

}  // namespace sorvanto
