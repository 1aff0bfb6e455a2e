#pragma once
// The running processes as the threat checks see them (identifier, start time and executable, read
// from the kernel's process table), and stopping the processes that run from a threat's files:
// every process whose executable is one of the paths or lies below one, stopped in two stages
// (SIGTERM and a grace period, then SIGKILL and a second wait). A process is known by its pid
// together with its start time and executable, so a pid the kernel gave to another program
// meanwhile is never signalled; the live signal goes through a process descriptor opened before
// the start time is compared.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvanto::ThreatProcesses {

struct Process {
    std::int32_t pid = 0;
    // Microseconds since 1970; nothing when the kernel does not say.
    std::optional<std::uint64_t> started;
    std::string executable;

    bool operator==(const Process&) const = default;
};

struct Runtime {
    std::function<std::vector<Process>()> list;
    // The process with that pid now, or nothing.
    std::function<std::optional<Process>(std::int32_t pid)> describe;
    // Sends the signal to the process when it is still the one described: 0, or the error number
    // (ESRCH for a process that is gone or was replaced).
    std::function<std::int32_t(const Process& process, std::int32_t signal)> signal;
    std::chrono::milliseconds pollInterval{100};

    static Runtime live();
};

class Failure : public std::runtime_error {
public:
    enum class Kind { notPermitted, stillRunning };
    static Failure notPermitted(const std::string& executable);
    static Failure stillRunning(const std::string& executable);
    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }

private:
    Failure(Kind kind, std::string path, const std::string& description)
        : std::runtime_error(description), kind_(kind), path_(std::move(path)) {}
    Kind kind_;
    std::string path_;
};

// Every process with a positive identifier whose executable path can be read; throws
// CleanupPreflight::Failure unreadable ("Running process state") when the process table cannot be
// read.
std::vector<Process> listAll();
// The processes (pid 2 and above, not this one) that run from the paths or below them.
std::vector<Process> running(const std::vector<std::string>& under, const Runtime& runtime);
// Stops them; throws Failure, the listing's error or CancellationError.
void terminate(const std::vector<std::string>& under, const Runtime& runtime, std::chrono::milliseconds grace,
               std::chrono::milliseconds forced);
// The processes of the list still alive after `within` (or none, as soon as all have exited).
std::vector<Process> waitForExit(std::vector<Process> processes, std::chrono::milliseconds within,
                                 const Runtime& runtime);

}  // namespace sorvanto::ThreatProcesses
