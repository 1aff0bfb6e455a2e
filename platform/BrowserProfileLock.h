#pragma once
// The locks a running browser holds on its profile, read the way the browsers read them
// themselves before they open a profile, so that nothing edits a profile a browser has open:
//
// - Firefox keeps `.parentlock` in the profile locked with a POSIX record lock (fcntl) while it
//   runs, and leaves a `lock` link whose target is "<address>:+<pid>". The record lock goes
//   with the process however it ends, so where `.parentlock` can be probed it alone decides; the
//   link, which a crash leaves behind, decides only where it cannot (no `.parentlock`, or a file
//   system without record locks): then a live pid means in use.
// - Chromium and its family leave a `SingletonLock` link in the user data folder (the parent of
//   the profile folders) whose target is "<host>-<pid>": in use when the host is this machine's
//   name and the pid is alive.
//
// Also the probe of a record lock that other programs use the same way (Flatpak's instance
// `.ref`).

#include <sys/types.h>

#include <optional>
#include <string>

namespace sorvanto::platform::BrowserProfileLock {

// A POSIX record lock on a file, probed with F_GETLK for a whole-file write lock.
struct RecordLock {
    enum class State { free, held, unknown };
    State state = State::unknown;
    // The holder's pid as the kernel reports it; none for a lock of an open file description.
    std::optional<pid_t> holder;
};
// The file is opened read-only without following a link. unknown when it cannot be opened or
// the file system cannot answer. A lock of this process itself reads as free.
RecordLock probeRecordLock(const std::string& path);

// Who has a profile open.
struct Holder {
    std::string lockFile;      // the file or link that says so
    std::optional<pid_t> pid;  // the process, when it is on this machine and known
    bool operator==(const Holder&) const = default;
};

// The holder of the browser profile at `profile` (a Firefox profile folder, or a Chromium
// profile folder whose parent is the user data folder); nothing when no browser has it open.
std::optional<Holder> holder(const std::string& profile);

// This machine's name as the browsers write it into their locks.
std::string hostName();

}  // namespace sorvanto::platform::BrowserProfileLock
