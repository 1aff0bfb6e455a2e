#pragma once
// The eight maintenance tasks, the flows that show them, and the facts about the machine that
// decide which of them a flow offers.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto {

// In declaration order, which is the order in which items are offered.
enum class MaintenanceTask {
    freeUpPurgeableSpace,
    freeUpRAM,
    flushDNS,
    speedUpMail,
    reindexSpotlight,
    repairPermissions,
    periodicScripts,
    thinSnapshots,
};

inline constexpr std::array<MaintenanceTask, 8> kAllMaintenanceTasks{
    MaintenanceTask::freeUpPurgeableSpace, MaintenanceTask::freeUpRAM,        MaintenanceTask::flushDNS,
    MaintenanceTask::speedUpMail,          MaintenanceTask::reindexSpotlight, MaintenanceTask::repairPermissions,
    MaintenanceTask::periodicScripts,      MaintenanceTask::thinSnapshots,
};

// The case name.
std::string toRaw(MaintenanceTask task);
// Exact, case-sensitive.
std::optional<MaintenanceTask> maintenanceTaskFromRaw(const std::string& raw);
// "task:" and the raw value: the id of the task's result item.
std::string itemID(MaintenanceTask task);

enum class MaintenanceFlow { performance, checkup, myTools };

inline constexpr std::array<MaintenanceFlow, 3> kAllMaintenanceFlows{
    MaintenanceFlow::performance, MaintenanceFlow::checkup, MaintenanceFlow::myTools};

std::string toRaw(MaintenanceFlow flow);
std::optional<MaintenanceFlow> maintenanceFlowFromRaw(const std::string& raw);

// The facts about the machine that decide availability.
struct MaintenanceEnvironment {
    bool isAppleSilicon = false;
    long long systemMajor = 0;
    long long systemMinor = 0;
    bool bootVolumeIsAPFS = false;

    // True when the file system holding `path` is named "apfs" exactly; false when the path
    // cannot be examined.
    static bool isAPFS(const std::string& path);
    // The running machine: the system version the Mac-shaped system tree records (14.0 without
    // one), the processor, and the file system of "/".
    static MaintenanceEnvironment measured();

    bool operator==(const MaintenanceEnvironment&) const = default;
};

namespace MaintenanceAvailability {
// The tasks the flow offers on such a machine, in declaration order. No side effects.
std::vector<MaintenanceTask> tasks(MaintenanceFlow flow, const MaintenanceEnvironment& environment);
}  // namespace MaintenanceAvailability

}  // namespace sorvanto
