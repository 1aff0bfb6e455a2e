#pragma once
// The machine's process table, read from /proc: the process listing, each process's start time
// and user ids, its executable path, and the running applications among the processes. A
// process whose executable lies directly in X.app/Contents/MacOS/ is the running application
// of bundle X; its identifier and name come from the bundle's Info.plist.
//
// On this platform's desktops a process is also a running application when its executable is
// the program of an installed desktop entry (the XDG applications folders; Exec and TryExec
// found through PATH and resolved through links; a browser's executables from the browser
// table), or when it is a Flatpak instance's process as the instance's own information in
// $XDG_RUNTIME_DIR/.flatpak names it. Such an application is known by the entry's id (a
// browser by its bundle identifier), name and icon. Of an application's process tree only the
// top counts: the helpers it starts from the same program are its processes, not applications.
//
// A program run from an AppImage lies in the image's FUSE mount, while the image file is the
// executable of the runtime serving that mount (platform/AppImages.h). Such a program is the
// application of the entry that starts the image; the runtime is no application while a
// program runs from its mount (it ends with that program), and is one only on its own.
//
// A process is known across time by its pid together with its start time, so that a pid the
// kernel reuses for a later process is never mistaken for the one recorded. Signals go through
// a process descriptor opened before the start time is compared, so that the process that is
// checked is the process that is signalled.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AppImages.h"

namespace sorvanto::ProcessTable {

// What the kernel reports of one process.
struct ProcessInfo {
    // Microseconds since 1970: the boot time (read once per process run) plus the process's
    // start in clock ticks after boot.
    std::uint64_t startTime = 0;
    uid_t realUID = 0;
    uid_t effectiveUID = 0;
    uid_t savedUID = 0;

    bool operator==(const ProcessInfo&) const = default;
};

// The ids of all processes, in the order /proc lists them. Read the way a kernel listing is
// read: a first pass counts, a second reads into room for 256 more. Nothing when either pass
// cannot be read, the count is below one, or the second pass fills its room (the list may have
// been cut).
std::optional<std::vector<pid_t>> listProcessIDs();

// The path of the process's executable, up to 4096 bytes, exactly as the kernel gives it (a
// removed executable ends in " (deleted)"); nothing when it cannot be read (a kernel thread, a
// process that ended, or one this process may not inspect).
std::optional<std::string> executablePath(pid_t pid);

// Start time and user ids; nothing for a pid of 0 or below, or when they cannot be read.
std::optional<ProcessInfo> info(pid_t pid);

// True when the process runs as the given user in every respect: real, effective and saved
// user ids. Processes of other users, set-user-id ones included, are never signalled.
bool isOwnedBy(const ProcessInfo& info, uid_t user);

// The bundle path X.app when `executable` lies directly in X.app/Contents/MacOS/; nothing
// otherwise. Purely textual.
std::optional<std::string> applicationBundle(std::string_view executable);

// What the bundle's Contents/Info.plist says of the application.
struct BundleDescription {
    std::optional<std::string> bundleID;  // CFBundleIdentifier
    // CFBundleDisplayName, else CFBundleName; nothing without either.
    std::optional<std::string> name;
    // False for an agent (LSUIElement) or background-only (LSBackgroundOnly) application, which
    // have no Dock icon.
    bool isForeground = true;
    // The icon of an application known by its desktop entry (its Icon: a theme name or a file);
    // a bundle's icon is the bundle's own.
    std::optional<std::string> icon;

    bool operator==(const BundleDescription&) const = default;
};

BundleDescription describeBundle(const std::string& bundlePath);

// An application known by its desktop entry or as a Flatpak instance.
struct DesktopApplication {
    // The identifier the rest of the system knows it by: a browser's bundle identifier (the
    // browser table), else the entry's desktop-file id, else the Flatpak application id.
    std::string identifier;
    std::string desktopID;                       // the entry's id; the Flatpak application id for an instance
    std::string entryPath;                       // the .desktop file; empty for an instance without an installed entry
    std::string name;                            // the entry's Name, else the id
    std::string icon;                            // the entry's Icon
    bool isForeground = true;                    // false for a NoDisplay entry
    std::optional<std::string> flatpakInstance;  // the instance id

    bool operator==(const DesktopApplication&) const = default;
};

// One running application process.
struct Application {
    pid_t pid = 0;
    // The bundle X.app; for an application known by its desktop entry, the entry file (or the
    // Flatpak deploy folder of an instance without an installed entry).
    std::string bundlePath;
    std::string executablePath;
    std::optional<DesktopApplication> desktop;
    // The AppImage file the process runs from (its mount holds the executable, or the
    // executable is the image); nothing for any other process.
    std::optional<std::string> appImage;

    bool operator==(const Application&) const = default;
};

// The description of a running application: the bundle's Info.plist, or what the desktop entry
// says.
BundleDescription describe(const Application& application);

// Every process that is a running application, in listing order; processes whose executable
// cannot be read are left out. Nothing when the process list cannot be read.
std::optional<std::vector<Application>> runningApplications();

// The process as a running application now, when it is one (the same rules as the listing; a
// helper under its application's process is none).
std::optional<Application> application(pid_t pid);

// The running AppImages as the process table and the mount table show them now: the listed
// processes' executables tied to the images they run from. Empty when either cannot be read.
platform::AppImages::Running runningAppImages();
platform::AppImages::Running runningAppImages(const std::vector<pid_t>& ids);

// The parent's pid from /proc/PID/stat; nothing when it cannot be read.
std::optional<pid_t> parentProcessID(pid_t pid);

// The same-process check: the pid is alive (a signal probe succeeds or is refused for lack of
// permission) and, when a start time is recorded, still carries it.
bool isSameProcess(pid_t pid, std::optional<std::uint64_t> startTime);

// Sends `signal` to the process when it is still the one recorded: a process descriptor is
// opened first, then the start time compared, then the signal sent through the descriptor.
// False when the pid is 0 or below, the process is gone or replaced, or the signal fails.
bool sendSignal(pid_t pid, std::optional<std::uint64_t> startTime, int signal);

}  // namespace sorvanto::ProcessTable
