#pragma once
// What stands between a scan result and a removal. For one item, `capture` records a plan:
// every path's canonical location, its identity and lock state at that moment, and the
// applications that must not run while the item is removed. Immediately before a path is
// removed, the plan re-validates it; before an administrator command acts on it, the plan wraps
// the command in a shell guard that repeats the checks as root. `requireApplicationsStopped`
// refuses an item while a program that uses its files runs.
//
// Every operation is synchronous and stateless apart from the cache of described running
// applications, and may run on any thread, concurrently for different items. Operations that
// can fail throw Failure, SafetyGuard::Violation or concurrency::CancellationError.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cleaning/CleaningAppsGate.h"
#include "platform/BrowserProfileLock.h"
#include "model/PerformOptions.h"
#include "model/CleanItem.h"
#include "privileged/PrivilegedAtomicMover.h"

namespace sorvanto::CleanupPreflight {

// Flags refused on an item and anything below it: user-immutable, system-immutable, restricted.
inline constexpr std::uint32_t kItemLockMask = 0xA0002;
// Flags refused on the item's parent folder: user-immutable and system-immutable only.
inline constexpr std::uint32_t kParentLockMask = 0x20002;

// What existed at a canonical path, from a statx of it (a link is described itself).
struct Identity {
    std::uint64_t device = 0;  // st_dev
    std::uint64_t inode = 0;   // st_ino
    std::uint16_t kind = 0;    // st_mode & S_IFMT: the file type alone
    // When the file came into being, which a file made later at the same place does not share
    // even when it gets the freed inode number: the birth time where the file system records one
    // (`born`), else the time of the last status change, which also moves when the file is
    // written, renamed, linked or has its permissions changed (so those are refused as well).
    bool born = false;
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    // "device:inode:kind:time" in decimal, as the shell guard compares it: a regular file has
    // kind 32768, a folder 16384, a symbolic link 40960; the time is "B" (birth) or "C" (change),
    // the seconds, "." and the nanoseconds in nine digits.
    std::string shellValue() const;

    bool operator==(const Identity&) const = default;
};

struct Entry {
    // The path exactly as the item carries it; the key of revalidate and guardedCommand.
    std::string path;
    // The path as resolved at capture.
    std::string canonicalPath;
    std::optional<std::string> allowedRoot;
    // Nothing when nothing existed at the canonical path at capture.
    std::optional<Identity> identity;
    // True: links resolved in every component. False: only in the folders above the last
    // component, so that a link that is itself the item stays the item.
    bool resolveLeaf = false;

    bool operator==(const Entry&) const = default;
};

// Why a path or an item was refused. The description is the user-facing text.
class Failure : public std::runtime_error {
public:
    enum class Kind { changed, locked, unreadable, activeApplication, activeGradle, activeXcodeBuild };

    static Failure changed(const std::string& path);
    static Failure locked(const std::string& path);
    // A path, or one of the subjects "Running process state" and "Gradle process state".
    static Failure unreadable(const std::string& subject);
    static Failure activeApplication(const std::string& name);
    static Failure activeGradle();
    static Failure activeXcodeBuild();

    Kind kind() const { return kind_; }
    // The path, subject or name; empty for the cases without one.
    const std::string& payload() const { return payload_; }
    std::string localizedDescription() const { return what(); }

    bool operator==(const Failure& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

private:
    Failure(Kind kind, std::string payload, const std::string& description)
        : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
};

inline const char* const kRunningProcessState = "Running process state";
inline const char* const kGradleProcessState = "Gradle process state";

// The removal plan of one item; made only by capture.
struct Plan {
    std::vector<Entry> entries;
    // Fully resolved bundle paths of the applications that must not run, ascending.
    std::vector<std::string> applicationPaths;
    // Removal is also refused while a Gradle build or daemon runs.
    bool checksGradle = false;

    // Checks `path` (spelled as it was captured) again: same canonical location, same identity,
    // not locked, not the root of a mount (and nothing locked or on another device below it when
    // `inspectDescendants`).
    // A path that was absent at capture and still is passes.
    void revalidate(const std::string& path, const PerformOptions& options, bool inspectDescendants) const;

    // `command` wrapped in a /bin/sh guard that, run as root, repeats the checks of the entry of
    // `path` and then runs the command with its own exit status; exit status 1 when a check
    // fails. Throws changed when the path is not in the plan, had nothing at capture, or the
    // command is empty; unreadable ("Running process state") when a blocked application path
    // cannot be compared with the process listing the guard reads (see guardScript).
    //
    // Root acts on what it checked. The guard changes once into the item's folder, proves that
    // folder is the captured one, checks the item there and runs the command in it: every element
    // of the command that names the item (spelled as captured, normalised or canonical), or
    // something below it, reaches the command as "./<name>" (plus the rest), so the command never
    // looks the path up again from the root, whatever was swapped above the item meanwhile.
    //
    // A command that writes into a folder names it as `destination`: the guard checks that folder
    // the same way (its physical location and its identity as it is now), holds it open on
    // descriptor 3, and elements naming it or something below it reach the command as
    // "/proc/self/fd/3" (plus the rest), which leads to the checked folder alone. Throws changed
    // (with the destination) when no folder is there now.
    //
    // A command that names the item or the destination in some other form (inside a script text
    // or an encoded request) must reach them in these forms itself, or act through descriptors of
    // its own.
    std::vector<std::string> guardedCommand(const std::vector<std::string>& command, const std::string& path,
                                            const std::optional<std::string>& destination = std::nullopt) const;

    // The script of the guard (the third element of a guarded command), with or without the
    // checks of a destination folder.
    std::string guardScript(bool withDestination = false) const;

    // The plan as the atomic mover takes it.
    PrivilegedAtomicMover::Preflight atomicMoverPreflight() const;

    bool operator==(const Plan&) const = default;
};

// Plans the removal of the item. The first error aborts: no partial plan. Reads the
// application lookup for the bundle identifiers of the item's running owners.
Plan capture(const CleanItem& item, const PerformOptions& options, bool resolveLeaf);

// True when the item may be removed while its owning applications run (then only browsers must
// still be closed): a removal without application, tagged "cache", "logs" or
// "cache-policy:derivedData", and tagged neither "cache-policy:telegram" nor
// "cache-policy:appStore-download".
bool removesWhileAppRuns(const CleanItem& item);

// ---- Running owners ----

// One running application as the checks see it.
struct RunningApplication {
    std::optional<std::string> bundleID;
    std::optional<std::string> path;  // the bundle's path
    std::optional<std::string> executablePath;
    std::optional<std::string> name;
    std::optional<pid_t> processIdentifier;
    bool isForegroundApp = false;  // an ordinary application with a Dock icon
    // The AppImage file it runs from (its program lies in the image's mount); owning that file
    // owns the application.
    std::optional<std::string> appImage = {};

    bool operator==(const RunningApplication&) const = default;
};

// The applications that own an item's files.
struct Owners {
    std::set<std::string> bundleIDs;
    // Fully resolved bundle paths, in no particular order.
    std::vector<std::string> applicationPaths;

    bool operator==(const Owners&) const = default;
};

// The live listings. Running applications are processes whose executable lies directly in
// X.app/Contents/MacOS/, described from the bundle's Info.plist once per process (a pid whose
// start time changed is described afresh). Executables are those of every process whose
// executable can be read, as the kernel gives them. Command lines are those of every process,
// whole, from "/bin/ps -axwwo args=" with a 10 s limit.
std::vector<RunningApplication> runningApplications();
std::vector<std::string> processExecutables();
std::vector<std::string> processCommands();

// The system as the checks reach it. Every field defaults to the live function, so a Runtime
// made without arguments is the live one; tests replace fields. Every function may be called
// from any thread.
struct Runtime {
    // The running applications; the live listing throws unreadable ("Running process state")
    // when the process table cannot be read, since an empty answer would pass every check.
    std::function<std::vector<RunningApplication>()> applications = runningApplications;
    // Command lines of all processes; throws unreadable ("Gradle process state").
    std::function<std::vector<std::string>()> processCommands = CleanupPreflight::processCommands;
    // Executable paths of all processes; throws unreadable ("Running process state").
    std::function<std::vector<std::string>()> processExecutables = CleanupPreflight::processExecutables;
    std::function<void(const std::vector<CleaningAppsGate::QuitApplication>&)> reopenApplications =
        CleaningAppsGate::reopenLive;
    // Who has the browser profile at a folder open (platform/BrowserProfileLock.h).
    std::function<std::optional<platform::BrowserProfileLock::Holder>(const std::string&)> profileHolder =
        platform::BrowserProfileLock::holder;
};

Owners owners(const CleanItem& item, const std::set<std::string>& additionalBundleIDs, const PerformOptions& options);

// True when the application owns the item: by bundle identifier, or by running from an owner
// bundle (not from its Contents/Developer/ folder).
bool owns(const RunningApplication& application, const Owners& owners);

// Throws when an owning application or a process inside an owning bundle runs, a browser has
// the profile open that a path of a browser's item lies in (its own lock says so), a Gradle
// build or daemon runs for a Gradle item, or xcodebuild runs for a derived-data item. Reads
// nothing of the system for an item without owners and without those markers.
void requireApplicationsStopped(const CleanItem& item, const std::set<std::string>& additionalBundleIDs,
                                const PerformOptions& options, const Runtime& runtime = Runtime{});

namespace detail {
// True for an item tagged "cache-policy:gradle" or with a path under the home's .gradle/caches.
bool isGradle(const CleanItem& item, const PerformOptions& options);
// True when a blocked application path reads back exactly from the process listing the shell
// guard uses (printable UTF-8 only; the listing shows anything else as "?").
bool isListedVerbatim(const std::string& path);
// The identity of what is at `path`, without following a final link; nothing when nothing is
// there. Throws unreadable when it cannot be read.
std::optional<Identity> identityAt(const std::string& path);
// The holder of a browser profile that one of the item's paths lies in: each folder above a
// path, inside the item's allowed root (else the home), asked of the runtime's profileHolder.
std::optional<platform::BrowserProfileLock::Holder> profileHolder(const CleanItem& item, const PerformOptions& options,
                                                                  const Runtime& runtime);
}  // namespace detail

}  // namespace sorvanto::CleanupPreflight
