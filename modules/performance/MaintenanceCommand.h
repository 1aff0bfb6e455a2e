#pragma once
// The time-limited form of a maintenance command: a small shell watchdog that runs the command,
// stops it with TERM at its limit and with KILL five seconds later, and exits with the command's
// own status. It works the same when the command runs as root in the administrator batch, whose
// runner quotes every element, so the vector reaches the shell unchanged.

#include <string>
#include <vector>

namespace sorvanto::MaintenanceCommand {

// The watchdog script, passed to "/bin/sh -c"; its $0 is "--", $1 the limit in whole seconds and
// the rest the command.
extern const std::string kWatchdogScript;

// "/bin/sh", "-c", the script, "--", the limit (max(1, ceil(seconds)) in decimal), then the
// command unchanged. Pure. The limit must be finite and fit a 64-bit integer.
std::vector<std::string> bounded(const std::vector<std::string>& command, double seconds);

}  // namespace sorvanto::MaintenanceCommand
