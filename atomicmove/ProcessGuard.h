#pragma once
// The process guard: no process may be running from a guarded application or helper location
// when the payload moves.
//
// Processes come from /proc. A process whose executable link cannot be read is skipped only
// when it is gone, a zombie or a kernel thread (kernel threads have no executable and are not
// programs); any other unreadable process makes the list unverified. An unprivileged caller
// cannot read the executable of another user's process, so a guarded check run as a normal
// user fails closed with "processPath" on any machine with other users' processes.

#include <sys/types.h>

#include <string>
#include <vector>

namespace sorvanto::AtomicMove {

// True when no process other than `self` runs from a path equal to or inside one of `guards`.
// `processRoot` is the process file system the tool reads (always "/proc" in the tool; tests
// hand a fake tree).
bool CheckProcesses(const std::vector<std::string>& guards, const std::string& processRoot = "/proc", pid_t self = -1);

}  // namespace sorvanto::AtomicMove
