#include "modules/performance/MaintenancePlatform.h"

#include <unistd.h>

#include "platform/MemoryCaches.h"
#include "platform/NameResolver.h"
#include "platform/SystemTools.h"

namespace sorvanto {

MaintenancePlatform MaintenancePlatform::macOS() {
    MaintenancePlatform platform;
    platform.runs = [](MaintenanceTask) { return true; };
    platform.command = [](MaintenanceTask task) -> std::vector<std::string> {
        switch (task) {
            case MaintenanceTask::freeUpRAM:
                return {"/usr/sbin/purge"};
            case MaintenanceTask::flushDNS:
                return {platform::SystemTools::shell(), "-c",
                        "/usr/bin/dscacheutil -flushcache; /usr/bin/killall -HUP mDNSResponder"};
            case MaintenanceTask::reindexSpotlight:
                return {"/usr/bin/mdutil", "-E", "/"};
            case MaintenanceTask::repairPermissions:
                return {"/usr/sbin/diskutil", "resetUserPermissions", "/", std::to_string(::getuid())};
            case MaintenanceTask::periodicScripts:
                return {"/usr/sbin/periodic", "daily", "weekly", "monthly"};
            default:
                return {};
        }
    };
    return platform;
}

MaintenancePlatform MaintenancePlatform::live() {
    MaintenancePlatform platform;
    platform.runs = [](MaintenanceTask task) {
        switch (task) {
            case MaintenanceTask::freeUpRAM:
                return platform::MemoryCaches::canDrop();
            case MaintenanceTask::flushDNS:
                return platform::NameResolver::canFlush();
            case MaintenanceTask::speedUpMail:
                return true;
            case MaintenanceTask::freeUpPurgeableSpace:
            case MaintenanceTask::reindexSpotlight:
            case MaintenanceTask::repairPermissions:
            case MaintenanceTask::periodicScripts:
            case MaintenanceTask::thinSnapshots:
                return false;
        }
        return false;
    };
    platform.command = [](MaintenanceTask task) -> std::vector<std::string> {
        switch (task) {
            // Clean page-cache pages, dentries and inodes; dirty pages stay until written back.
            case MaintenanceTask::freeUpRAM:
                return platform::MemoryCaches::dropCommand();
            case MaintenanceTask::flushDNS:
                return platform::NameResolver::flushCommand();
            default:
                return {};
        }
    };
    return platform;
}

double MaintenancePlatform::timeLimit(MaintenanceTask task) {
    switch (task) {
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
        default:
            return 0;
    }
}

}  // namespace sorvanto
