#pragma once
// Per-process readings of one user's processes for the running-apps watch and the memory alert,
// read from /proc: each process's start time, the processor time it has used, the memory that
// is its own, and (where the system knows it) the process held responsible for it. And the
// responsiveness probe of an application.
//
// Stateless; the boot time and the clock-tick rate of the live machine are read once per run
// and kept, so that start times stay comparable across readings. Any thread may call these.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitor/SystemReadings.h"

namespace sorvanto::monitor {

namespace ProcessUsage {

// One process at one moment. `pid` with `started` names one process instance: a pid the kernel
// reuses belongs to a process with another start time.
struct Reading {
    pid_t pid = 0;
    // Microseconds since 1970, computed as the process table computes it (boot time plus the
    // start in clock ticks), so that it can be handed to ProcessTable's signal checks.
    std::uint64_t started = 0;
    // User plus system time since the process started.
    std::uint64_t cpuNanoseconds = 0;
    // The memory that is the process's own: resident anonymous memory plus what of it is
    // swapped out ("RssAnon" + "VmSwap"); shared file pages are not charged to it.
    std::uint64_t footprint = 0;
    // The process the system holds responsible for this one. Linux keeps no such record, so
    // this stays absent on the live machine and readings are grouped by their own pid.
    std::optional<pid_t> responsible;

    bool operator==(const Reading&) const = default;
};

// Where a reading pass reads: the /proc root, the boot time (seconds since 1970) and the
// kernel's clock ticks per second (raised to at least 1).
struct Source {
    SystemRoots roots;
    std::int64_t bootTime = 0;
    long ticksPerSecond = 100;

    // The live machine; the boot time and tick rate are read once per run. Nothing when the
    // boot time cannot be read.
    static std::optional<Source> live();
};

// Every process of `uid` (its effective user id), in /proc's listing order. Processes that
// cannot be read (ended meanwhile, a malformed or short file) are left out; an unreadable
// /proc gives an empty list. Processes of other users are not read beyond their status.
std::vector<Reading> readAll(uid_t uid);
std::vector<Reading> readAll(uid_t uid, const Source& source);

// One process from the texts of its /proc/<pid>/stat and /proc/<pid>/status; nothing when
// either is malformed or the process is not `uid`'s.
std::optional<Reading> parse(pid_t pid, const std::string& stat, const std::string& status, uid_t uid,
                             const Source& source);

// Clock ticks as nanoseconds, without overflow: ticks × 10⁹ ÷ rate when that fits 64 bits,
// else (ticks ÷ rate) × 10⁹, saturating at the largest value.
std::uint64_t ticksToNanoseconds(std::uint64_t ticks, long ticksPerSecond);

}  // namespace ProcessUsage

namespace AppResponsiveness {

// Whether the application's main thread still takes events: false for a process being traced
// (a debugger holds it, so it never counts as hung); otherwise unknown, since this system has
// no way to ask a window server whether an application takes its events.
std::optional<bool> isUnresponsive(pid_t pid, const SystemRoots& roots = {});

// Whether hung applications can be detected at all: never on this system.
bool canDetect();

}  // namespace AppResponsiveness

}  // namespace sorvanto::monitor
