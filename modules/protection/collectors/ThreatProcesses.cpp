#include "modules/protection/collectors/ThreatProcesses.h"

#include <stdexcept>

#include "cleaning/ProcessTable.h"

namespace sorvanto::ThreatProcesses {

std::vector<Process> listAll() {
    const auto ids = ProcessTable::listProcessIDs();
    if (!ids) throw std::runtime_error("The list of running programs could not be read.");
    std::vector<Process> processes;
    for (const pid_t pid : *ids) {
        if (pid <= 0) continue;
        auto executable = ProcessTable::executablePath(pid);
        if (!executable) continue;
        std::optional<std::uint64_t> started;
        if (const auto info = ProcessTable::info(pid)) started = info->startTime;
        processes.push_back({static_cast<std::int32_t>(pid), started, std::move(*executable)});
    }
    return processes;
}

}  // namespace sorvanto::ThreatProcesses
