/*
 * Names the tasks and flows, measures the machine, and decides which tasks suit a flow on that
 * machine. Raw names come from the switches and are read back by searching the lists of all cases,
 * so one spelling serves both directions. measured() collects version, processor and root file
 * system into a plain value, and tasks() decides from that value and the flow alone, so equal
 * inputs give equal lists.
 */
#include "modules/performance/MaintenanceTask.h"

#include <sys/statfs.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/MountTable.h"
#include "platform/PropertyListFile.h"
#include "platform/SystemPaths.h"
#include "platform/codesign/PropertyList.h"

namespace sorvanto {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a task is added. The empty text after it is reached only by a value outside the enumeration.
std::string toRaw(MaintenanceTask task) {
    switch (task) {
        case MaintenanceTask::freeUpPurgeableSpace:
            return "freeUpPurgeableSpace";
        case MaintenanceTask::freeUpRAM:
            return "freeUpRAM";
        case MaintenanceTask::flushDNS:
            return "flushDNS";
        case MaintenanceTask::speedUpMail:
            return "speedUpMail";
        case MaintenanceTask::reindexSpotlight:
            return "reindexSpotlight";
        case MaintenanceTask::repairPermissions:
            return "repairPermissions";
        case MaintenanceTask::periodicScripts:
            return "periodicScripts";
        case MaintenanceTask::thinSnapshots:
            return "thinSnapshots";
    }
    return {};
}

// Compares the text with toRaw() of each listed task: "flushDNS" matches at the third, while
// "flushdns" and empty text match none. A new task must also be added to kAllMaintenanceTasks, or
// its name could be written but not read back.
std::optional<MaintenanceTask> maintenanceTaskFromRaw(const std::string& raw) {
    for (auto task : kAllMaintenanceTasks) {
        if (toRaw(task) == raw) return task;
    }
    return std::nullopt;
}

std::string itemID(MaintenanceTask task) { return "task:" + toRaw(task); }

std::string toRaw(MaintenanceFlow flow) {
    switch (flow) {
        case MaintenanceFlow::performance:
            return "performance";
        case MaintenanceFlow::checkup:
            return "checkup";
        case MaintenanceFlow::myTools:
            return "myTools";
    }
    return {};
}

// Works like the search for tasks and depends in the same way on kAllMaintenanceFlows being
// complete.
std::optional<MaintenanceFlow> maintenanceFlowFromRaw(const std::string& raw) {
    for (auto flow : kAllMaintenanceFlows) {
        if (toRaw(flow) == raw) return flow;
    }
    return std::nullopt;
}

// Each step that fails answers false, so false means either another file system or one that could
// not be determined; for "/" both withhold the snapshot task.
bool MaintenanceEnvironment::isAPFS(const std::string& path) {
    struct statfs info {};
    if (path.empty() || ::statfs(path.c_str(), &info) != 0) return false;
    // The kernel's answer carries a type number, not a name; the name is the mount table's.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    // realpath allocates its result with malloc, hence free as the deleter. The lookup uses the
    // resolved path, so a link is judged by the volume of its target.
    if (!resolved) return false;
    const auto mounts = platform::MountTable::current();
    if (!mounts) return false;
    const platform::Mount* mount = platform::MountTable::holding(*mounts, resolved.get());
    return mount != nullptr && mount->type == "apfs";
}

MaintenanceEnvironment MaintenanceEnvironment::measured() {
    MaintenanceEnvironment environment;
    // The version the system tree records ("14.1.2": major and minor); 14.0, the first the
    // application runs on, when it records none.
    environment.systemMajor = 14;
    environment.systemMinor = 0;
    using platform::codesign::PropertyList;
    const auto list = platform::PropertyListFile::read(
        platform::SystemPaths::current().resolve("/System/Library/CoreServices/SystemVersion.plist"), 65536);
    const auto version = list ? PropertyList::string(PropertyList::item(list->root(), "ProductVersion")) : std::nullopt;
    // Requiring a leading digit keeps the defaults for text such as "abc", which strtoll would
    // turn into 0, and rejects a leading sign or blank, which it would accept.
    if (version && !version->empty() && (*version)[0] >= '0' && (*version)[0] <= '9') {
        char* end = nullptr;
        environment.systemMajor = std::strtoll(version->c_str(), &end, 10);
        // The first strtoll leaves end at the character where it stopped. For "14.1.2" that is the
        // first dot, so the second call reads "1.2" and stops at 1; "15" has no dot and gets minor
        // 0.
        environment.systemMinor = end != nullptr && *end == '.' ? std::strtoll(end + 1, nullptr, 10) : 0;
    }
    // The processor as the system's machine name gives it: "aarch64" is the 64-bit ARM kind;
    // a failed call reads as no.
    struct utsname machine {};
    environment.isAppleSilicon = ::uname(&machine) == 0 && std::string(machine.machine) == "aarch64";
    environment.bootVolumeIsAPFS = isAPFS("/");
    return environment;
}

namespace MaintenanceAvailability {

// keep starts as false for each task, so a task without a rule stays out. On "aarch64" with
// version 14.2 and an apfs root, the performance flow gets six tasks, all but freeUpRAM and
// periodicScripts, while checkup gets only freeUpPurgeableSpace and flushDNS.
std::vector<MaintenanceTask> tasks(MaintenanceFlow flow, const MaintenanceEnvironment& environment) {
    const bool checkup = flow == MaintenanceFlow::checkup;
    std::vector<MaintenanceTask> offered;
    for (auto task : kAllMaintenanceTasks) {
        bool keep = false;
        switch (task) {
            case MaintenanceTask::freeUpPurgeableSpace:
            case MaintenanceTask::flushDNS:
                keep = true;
                break;
            case MaintenanceTask::freeUpRAM:
                keep = !checkup && !environment.isAppleSilicon;
                break;
            case MaintenanceTask::speedUpMail:
            case MaintenanceTask::reindexSpotlight:
            case MaintenanceTask::repairPermissions:
                keep = !checkup;
                break;
            // Looks at the version alone and not at the flow, so checkup is offered this task too
            // on an older system.
            case MaintenanceTask::periodicScripts:
                // major x 100 + minor below 1400: 13.6 gives 1306, 14.0 gives 1400. Wide enough
                // that no pair of 64-bit numbers overflows.
                keep = static_cast<__int128>(environment.systemMajor) * 100 + environment.systemMinor < 1400;
                break;
            case MaintenanceTask::thinSnapshots:
                keep = !checkup && environment.bootVolumeIsAPFS;
                break;
        }
        if (keep) offered.push_back(task);
    }
    return offered;
}

}  // namespace MaintenanceAvailability

}  // namespace sorvanto
