#pragma once
// The running processes as the threat checks see them: identifier, start time and executable,
// read from the kernel's process table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto::ThreatProcesses {

struct Process {
    std::int32_t pid = 0;
    // Microseconds since 1970; none when it cannot be read.
    std::optional<std::uint64_t> started;
    std::string executable;
    bool operator==(const Process&) const = default;
};

// Every process with a positive identifier whose executable path can be read. Throws
// std::runtime_error when the process list itself cannot be read.
std::vector<Process> listAll();

}  // namespace sorvanto::ThreatProcesses
