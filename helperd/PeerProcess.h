#pragma once
// The process at the other end of a connection, as the kernel recorded it when that process
// connected: its pid, user and group (SO_PEERCRED), and a process descriptor that keeps naming
// that very process. The descriptor comes from the socket (SO_PEERPIDFD) where the kernel has
// it; elsewhere it is opened by pid, and the start time read before and after the opening shows
// that the pid did not pass to another process meanwhile.
//
// A process can exec another program after it connected, and a pid can be reused once its
// process has gone. So what is read about the peer by pid (its executable, its start time) is
// believed only when the descriptor still names a live (or unreaped) process afterwards
// (isUnchanged), and a program is believed to be the one asking only when the connection is
// held by it alone, closed on exec (holdsConnectionOnlyUntilExec): a connection made before an
// exec would not have survived it.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "helperd/SystemHelperFiles.h"

namespace sorvanto::HelperDaemon {

// The start time of process `pid` in clock ticks after boot (/proc/PID/stat, field 22).
std::optional<std::uint64_t> processStartTime(pid_t pid);

// Whether an environment variable makes the dynamic loader, or a library the application loads
// at start-up, run code from elsewhere: every variable of the loader ("LD_PRELOAD", "LD_AUDIT",
// "LD_LIBRARY_PATH", any "LD_..."), the character-set converters' module path, and the toolkit's
// plugin and import paths.
bool loadsOtherCode(const std::string& variable);

// The inode of the socket at the other end of a connected Unix socket (the kernel's socket
// diagnostics); nothing when the kernel does not say.
std::optional<std::uint64_t> peerSocketInode(int connectionFD);

class PeerProcess {
public:
    // Where the process descriptor comes from: the socket first (byPid where the kernel has no
    // SO_PEERPIDFD), or always by pid (what an older kernel leaves; tests use it).
    enum class Handle { socketFirst, byPid };

    // Nothing when the kernel names no peer process, or it is already gone.
    static std::optional<PeerProcess> of(int connectionFD, Handle handle = Handle::socketFirst);

    pid_t pid() const { return pid_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    std::uint64_t startTime() const { return startTime_; }
    int pidfd() const { return pidfd_.get(); }
    bool pidfdFromSocket() const { return fromSocket_; }

    // The descriptor still names a process that has not been reaped, so the pid still belongs to
    // it, and the pid's start time is still the one captured.
    bool isUnchanged() const;

    // Nothing but the program's own code speaks for the process, as far as the system shows:
    // no tracer is attached to it ("TracerPid" of its status) and its environment (as it
    // started) names no variable that loadsOtherCode. Read by pid as root: believed together
    // with isUnchanged afterwards. A process that cannot be examined is not believed.
    bool runsOnlyItsOwnCode() const;

    // The process holds the other end of `connectionFD`, and every descriptor of it that the
    // process has is closed on exec. A connection opened by an earlier program of the process
    // was closed by the exec, or was kept open across it (not closed on exec).
    bool holdsConnectionOnlyUntilExec(int connectionFD) const;

private:
    PeerProcess() = default;
    pid_t pid_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::uint64_t startTime_ = 0;
    SystemHelperFiles::Descriptor pidfd_;
    bool fromSocket_ = false;
};

}  // namespace sorvanto::HelperDaemon
