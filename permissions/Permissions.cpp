/*
 * Answers whether the application may read protected files and opens links or the desktop's own
 * settings programs. Contact with the system goes through one replaceable `Runtime`: functions
 * here take a snapshot of it under a mutex and then call its members without the lock.
 * `hasFullDiskAccess` turns open attempts on a fixed list of files into one answer and stores it
 * in `FullDiskAccess`; `install` hands that probe and the location checks to `AccessPolicy`. Links
 * are checked character by character first; a settings link is then translated into a program of
 * the current desktop, and other links go to the desktop's opener.
 */
#include "permissions/Permissions.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "model/AccessPolicy.h"
#include "model/CodeSignature.h"
#include "permissions/FullDiskAccess.h"
#include "permissions/ProtectedLocations.h"
#include "platform/ApplicationBundles.h"
#include "platform/Localization.h"
#include "platform/SystemPaths.h"
#include "platform/UserHome.h"

namespace sorvanto::Permissions {

namespace {

// Without O_NONBLOCK, opening a FIFO would wait for a writer. O_NOFOLLOW makes a symbolic link as
// last component fail with ELOOP, which `probe` counts as inconclusive. O_CLOEXEC keeps the
// descriptor out of a child spawned by another thread at that moment.
constexpr int kProbeFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

std::mutex& runtimeMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers must hold `runtimeMutex`. The record is const and replaced as a whole, never edited in
// place, so a snapshot taken earlier stays consistent.
std::shared_ptr<const Runtime>& runtimeSlot() {
    static std::shared_ptr<const Runtime> slot = std::make_shared<const Runtime>(Runtime::live());
    return slot;
}

// The returned copy keeps the record alive after the lock is released, so its functions can run
// for long, or call back into this code, while `setRuntime` swaps the slot.
std::shared_ptr<const Runtime> sharedRuntime() {
    std::lock_guard lock(runtimeMutex());
    return runtimeSlot();
}

// Returns 0 when the file could be opened for reading, otherwise the errno value that `probe`
// sorts into its results.
int openAndClose(const std::string& path) {
    // `c_str()` would end at an embedded NUL and a different, shorter path would be opened.
    if (path.find('\0') != std::string::npos) return ENOENT;
    const int fd = ::open(path.c_str(), kProbeFlags);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// Starts a program with an argument vector, its standard streams on /dev/null; the child is
// reaped in the background so that a slow program never holds up the caller.
void spawnDetached(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // posix_spawnp wants writable `char*` arguments. The pointers taken below point into these
    // strings, so `copies` must neither change nor go away before the spawn.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    argv.reserve(copies.size() + 1);
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The tool runs for the user, on the home the application works on.
    platform::ChildEnvironment environment;
    pid_t pid = -1;
    // Searches PATH for `argv[0]` and returns the error number itself instead of setting errno. On
    // failure there is no child to reap, and the caller isn't told.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait, so EINTR tries again; another error ends the thread.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// The desktop's opener.
void openWithDesktop(const std::string& link) { spawnDetached({"xdg-open", link}); }

// Looks for the program as the spawn would, but accepts a bare name only: one with a slash would
// bypass the PATH search.
bool programInPath(const std::string& program) {
    if (program.empty() || program.find('/') != std::string::npos) return false;
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t at = 0;
    // For "/usr/bin:/bin" (13 characters) the first round takes 0 to 8 and moves to 9; the second
    // finds no colon, so `end` becomes 13 and `at` 14, which ends the loop.
    while (at <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        const std::string folder = folders.substr(at, end - at);
        std::string candidate = folder;
        candidate += '/';
        candidate += program;
        // An empty or relative PATH entry depends on the working directory, so it is passed over.
        if (!folder.empty() && folder.front() == '/' && ::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// The notification settings of the desktops that have a program for them.
struct DesktopSettings {
    std::string_view desktop;  // as XDG_CURRENT_DESKTOP names it
    // The program comes first: `settingsCounterpart` looks up `front()` before it returns the
    // whole vector to be run.
    std::vector<std::string> argv;
};

// Order matters: of two rows for one desktop the first installed program wins, so "systemsettings"
// is tried before "systemsettings5". When the session names no desktop, the whole table is tried
// in this order.
const std::vector<DesktopSettings>& notificationSettings() {
    static const std::vector<DesktopSettings> table{
        {"GNOME", {"gnome-control-center", "notifications"}},
        {"Unity", {"gnome-control-center", "notifications"}},
        {"KDE", {"systemsettings", "kcm_notifications"}},
        {"KDE", {"systemsettings5", "kcm_notifications"}},
        {"XFCE", {"xfce4-notifyd-config"}},
        {"MATE", {"mate-notification-properties"}},
        {"X-Cinnamon", {"cinnamon-settings", "notifications"}},
    };
    return table;
}

// The bundle this executable runs from: X.app when it lies in X.app/Contents/MacOS/.
std::optional<std::string> runningBundlePath() {
    std::string executable(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", executable.data(), executable.size());
    // readlink adds no terminator and cuts a long path without an error, so a completely filled
    // buffer counts as possibly cut.
    if (n <= 0 || static_cast<std::size_t>(n) >= executable.size()) return std::nullopt;
    executable.resize(static_cast<std::size_t>(n));
    const std::string marker = "/Contents/MacOS/";
    const auto at = executable.rfind(marker);
    // "/opt/X.app/Contents/MacOS/x" has the marker at 10 and gives "/opt/X.app". A further slash
    // after the marker means the executable lies deeper, which doesn't count as the bundle's own.
    if (at == std::string::npos || executable.find('/', at + marker.size()) != std::string::npos) return std::nullopt;
    std::string bundle = executable.substr(0, at);
    if (bundle.size() < 5 || bundle.compare(bundle.size() - 4, 4, ".app") != 0) return std::nullopt;
    return bundle;
}

std::optional<std::string> runningBundleIdentifier() {
    const auto bundle = runningBundlePath();
    return bundle ? platform::ApplicationBundles::bundleIdentifier(*bundle) : std::nullopt;
}

std::set<std::string> runningApplicationGroups() {
    const auto bundle = runningBundlePath();
    return bundle ? CodeSignature::applicationGroups(*bundle) : std::set<std::string>{};
}

bool isSchemeCharacter(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// '%' is left out on purpose: `isValidLink` accepts it only with two hex digits after it. Spaces,
// quotation marks, backslashes, control characters and non-ASCII bytes are refused.
bool isLinkCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
    return allowed.find(c) != std::string_view::npos;
}

}  // namespace

// With `privacyControls` false, `hasFullDiskAccess` reports access as granted without opening a
// file. A missing home or desktop name becomes an empty string.
Runtime Runtime::live() {
    return Runtime{
        .privacyControls = false,
        .home = [] { return platform::currentUserHome().value_or(std::string()); },
        .open = openAndClose,
        .openURL = openWithDesktop,
        .run = spawnDetached,
        .hasProgram = programInPath,
        .desktop =
            [] {
                const char* value = std::getenv("XDG_CURRENT_DESKTOP");
                return std::string(value ? value : "");
            },
        .mainBundleIdentifier = runningBundleIdentifier,
        .applicationGroups = runningApplicationGroups,
        .now = [] { return std::chrono::system_clock::now(); },
    };
}

Runtime runtime() { return *sharedRuntime(); }

void setRuntime(Runtime replacement) {
    {
        std::lock_guard lock(runtimeMutex());
        runtimeSlot() = std::make_shared<const Runtime>(std::move(replacement));
    }
    // Runs after the new record is in place, and outside the lock because `runtimeMutex` isn't
    // recursive: code that takes a snapshot while it is held would deadlock.
    ProtectedLocations::resetLive();
}

void install() {
    AccessPolicy::install(AccessPolicy{
        .blocksListing = ProtectedLocations::blocksListing,
        .blocksAccess = ProtectedLocations::blocksAccess,
        .fullDiskAccess = FullDiskAccess::current,
        .probeFullDiskAccess = hasFullDiskAccess,
    });
}

// The order is significant, since `hasFullDiskAccess` stops at the first file that gives a clear
// answer.
std::vector<std::string> fullDiskAccessProbes(const std::string& home) {
    return {
        home + "/Library/Application Support/com.apple.TCC/TCC.db",
        home + "/Library/Safari/Bookmarks.plist",
        home + "/Library/Safari/CloudTabs.db",
        platform::SystemPaths::current().resolve("/Library/Preferences/com.apple.TimeMachine.plist"),
    };
}

// Only EPERM and EACCES prove a refusal. A missing file (ENOENT) or a symbolic link (ELOOP) tells
// nothing about access, and neither does a runtime without an `open` function.
ProbeResult probe(const std::string& path) {
    const auto current = sharedRuntime();
    const int error = current->open ? current->open(path) : ENOENT;
    if (error == 0) return ProbeResult::readable;
    if (error == EPERM || error == EACCES) return ProbeResult::denied;
    return ProbeResult::inconclusive;
}

bool hasFullDiskAccess() {
    const auto current = sharedRuntime();
    bool granted = true;
    if (current->privacyControls) {
        // Stays false when every probe is inconclusive, so access is never assumed where privacy
        // controls exist.
        granted = false;
        const std::string home = current->home ? current->home() : std::string();
        for (const auto& path : fullDiskAccessProbes(home)) {
            const ProbeResult result = probe(path);
            // If the first file is missing and the second gives EACCES, the answer is denied and
            // the remaining files aren't opened.
            if (result == ProbeResult::inconclusive) continue;
            granted = result == ProbeResult::readable;
            break;
        }
    }
    FullDiskAccess::store(granted);
    return granted;
}

std::vector<std::string> fullDiskAccessListTriggers(const std::string& home) {
    return {
        home + "/Library/Application Support/AddressBook",
        home + "/Library/Calendars",
        home + "/Library/Preferences/com.apple.AddressBook.plist",
        home + "/Library/Reminders",
    };
}

// The attempts themselves are the purpose, so their results are dropped.
void touchFullDiskAccessListTriggers(const std::string& home) {
    const auto current = sharedRuntime();
    if (!current->open) return;
    for (const auto& path : fullDiskAccessListTriggers(home)) current->open(path);
}

// Needs a scheme of at least one character before the first colon; the rest may be empty, so
// "mailto:" passes.
bool isValidLink(const std::string& link) {
    const auto colon = link.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!isSchemeCharacter(link[i], i == 0)) return false;
    }
    for (std::size_t i = colon + 1; i < link.size(); ++i) {
        if (link[i] == '%') {
            // Both digits must lie inside the link: "a:%2F" has size 5 and the sign at 2, so 4 < 5
            // passes, while "a:%2" has size 4 and fails.
            if (i + 2 >= link.size() || !isHex(link[i + 1]) || !isHex(link[i + 2])) return false;
            i += 2;
            continue;
        }
        if (!isLinkCharacter(link[i])) return false;
    }
    return true;
}

// Gives the command for a settings link, or nothing when this desktop has none. Only notification
// links have a counterpart.
std::optional<std::vector<std::string>> settingsCounterpart(const std::string& link) {
    if (!link.starts_with(kSettingsLinkScheme)) return std::nullopt;
    if (!link.starts_with(kNotificationSettingsLinkPrefix)) return std::nullopt;
    const auto current = sharedRuntime();
    if (!current->hasProgram) return std::nullopt;
    std::vector<std::string> desktops;
    const std::string named = current->desktop ? current->desktop() : std::string();
    for (std::size_t at = 0; at <= named.size();) {
        const std::size_t end = std::min(named.find(':', at), named.size());
        // Empty pieces are dropped, so an unset variable or ":" counts as no desktop named.
        // "ubuntu:GNOME" yields two names; the first has no row in the table, the second does.
        if (end > at) desktops.push_back(named.substr(at, end - at));
        at = end + 1;
    }
    // The session's own desktops first, in their order; without any named, whichever is installed.
    for (const auto& desktop : desktops) {
        for (const auto& entry : notificationSettings()) {
            if (entry.desktop == desktop && current->hasProgram(entry.argv.front())) return entry.argv;
        }
    }
    // A session that names its desktop isn't offered another desktop's program, even if one is
    // installed.
    if (!desktops.empty()) return std::nullopt;
    for (const auto& entry : notificationSettings()) {
        if (current->hasProgram(entry.argv.front())) return entry.argv;
    }
    return std::nullopt;
}

// For ordinary links only the form is checked, not whether a program will handle them.
bool canOpenLink(const std::string& link) {
    if (!isValidLink(link)) return false;
    if (link.starts_with(kSettingsLinkScheme)) return settingsCounterpart(link).has_value();
    return true;
}

// Empty when the link isn't a settings link or has a program to open it, so a note appears only in
// place of a settings link that can't be opened.
std::string settingsLinkNote(const std::string& link) {
    if (!link.starts_with(kSettingsLinkScheme) || settingsCounterpart(link)) return {};
    if (link == kFullDiskAccessSettingsLink) {
        return tr("This system has no Full Disk Access setting: Sorvanto reads whatever your file permissions allow.");
    }
    if (link.starts_with(kNotificationSettingsLinkPrefix)) {
        return tr("This desktop has no notification settings that Sorvanto can open.");
    }
    if (link == kProfilesSettingsLink) return tr("This system has no settings for configuration profiles.");
    return tr("This system has no such settings.");
}

void openLink(const std::string& link) {
    // A valid link starts with a letter, so the opener can't take it for a command-line option.
    if (!isValidLink(link)) return;
    const auto current = sharedRuntime();
    if (link.starts_with(kSettingsLinkScheme)) {
        // The desktop's opener would hand the link to a browser that cannot read it.
        if (const auto argv = settingsCounterpart(link); argv && current->run) current->run(*argv);
        return;
    }
    if (current->openURL) current->openURL(link);
}

std::string notificationSettingsLink() {
    const auto current = sharedRuntime();
    std::optional<std::string> identifier =
        current->mainBundleIdentifier ? current->mainBundleIdentifier() : std::nullopt;
    // Covers a process outside a bundle as well as an empty identifier, so the link always names
    // an application.
    if (!identifier || identifier->empty()) identifier = kFallbackBundleIdentifier;
    return kNotificationSettingsLinkPrefix + *identifier;
}

void openNotificationSettings() { openLink(notificationSettingsLink()); }

void openFullDiskAccessSettings() { openLink(kFullDiskAccessSettingsLink); }

}  // namespace sorvanto::Permissions
