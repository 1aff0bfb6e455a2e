#include "cleaning/ProcessTable.h"
#include "platform/BoundedFile.h"
#include "platform/Browsers.h"
#include "platform/Descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/Flatpak.h"
#include "platform/MountTable.h"
#include "platform/DesktopEntry.h"
#include "platform/PropertyListFile.h"
#include "platform/SystemPaths.h"
#include "platform/UserHome.h"

namespace sorvanto::ProcessTable {

namespace {

constexpr std::size_t kSpareSlots = 256;
constexpr std::size_t kPathBuffer = 4096;
constexpr std::string_view kBundleContents = ".app/Contents/MacOS/";

using platform::Descriptor;

std::optional<std::string> readSmallFile(const std::string& path) { return platform::BoundedFile::read(path, 65536); }

template <typename T>
std::optional<T> parseNumber(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

bool isProcessID(const char* name, pid_t& pid) {
    const std::string_view text(name);
    if (text.empty() || text.size() > 10) return false;
    auto parsed = parseNumber<long>(text);
    if (!parsed || *parsed <= 0 || *parsed > 0x7fffffff) return false;
    pid = static_cast<pid_t>(*parsed);
    return true;
}

// One pass over /proc: at most `limit` ids (one more means the room is full).
bool listPass(std::size_t limit, std::vector<pid_t>& ids) {
    ids.clear();
    DIR* stream = ::opendir("/proc");
    if (!stream) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, ::closedir);
    for (;;) {
        errno = 0;
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
        const struct dirent* entry = ::readdir(stream);
        if (!entry) return errno == 0;
        pid_t pid = 0;
        if (!isProcessID(entry->d_name, pid)) continue;
        ids.push_back(pid);
        if (ids.size() > limit) return true;
    }
}

// Seconds since 1970 at boot, from /proc/stat; read once, so that start times computed in one
// run stay comparable even when the wall clock is set meanwhile.
std::optional<std::uint64_t> bootTime() {
    static const std::optional<std::uint64_t> seconds = []() -> std::optional<std::uint64_t> {
        const auto text = readSmallFile("/proc/stat");
        if (!text) return std::nullopt;
        const std::string_view view(*text);
        std::size_t at = view.find("\nbtime ");
        if (at == std::string_view::npos) return std::nullopt;
        at += 7;
        const std::size_t end = view.find('\n', at);
        return parseNumber<std::uint64_t>(view.substr(at, end == std::string_view::npos ? view.size() - at : end - at));
    }();
    return seconds;
}

// The start field of /proc/PID/stat: the fields after the command name (which may hold
// spaces and parentheses, so the text is read from the last ')'); the start time is the 22nd
// field of the line, the 20th after the name.
std::optional<std::uint64_t> startTicks(pid_t pid) {
    const auto text = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    const std::string_view line(*text);
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(close + 1);
    int field = 2;  // the name was field 2
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
        if (i == start) break;
        if (++field == 22) return parseNumber<std::uint64_t>(rest.substr(start, i - start));
    }
    return std::nullopt;
}

std::optional<std::uint64_t> startTime(pid_t pid) {
    const auto boot = bootTime();
    const auto ticks = startTicks(pid);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!boot || !ticks || perSecond <= 0) return std::nullopt;
    const auto hz = static_cast<std::uint64_t>(perSecond);
    return *boot * 1'000'000 + (*ticks / hz) * 1'000'000 + (*ticks % hz) * 1'000'000 / hz;
}

// The "Uid:" line of /proc/PID/status: real, effective, saved and file-system user ids.
std::optional<std::array<uid_t, 3>> userIDs(pid_t pid) {
    const auto text = readSmallFile("/proc/" + std::to_string(pid) + "/status");
    if (!text) return std::nullopt;
    const std::string_view view(*text);
    std::size_t at = view.rfind("\nUid:", std::string_view::npos);
    if (at == std::string_view::npos) return std::nullopt;
    at += 5;
    const std::size_t end = view.find('\n', at);
    const std::string_view line = view.substr(at, end == std::string_view::npos ? view.size() - at : end - at);
    std::array<uid_t, 3> ids{};
    std::size_t count = 0;
    std::size_t i = 0;
    while (count < ids.size() && i < line.size()) {
        while (i < line.size() && (line[i] == '\t' || line[i] == ' ')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != '\t' && line[i] != ' ') ++i;
        if (i == start) break;
        const auto id = parseNumber<uid_t>(line.substr(start, i - start));
        if (!id) return std::nullopt;
        ids[count++] = *id;
    }
    if (count != ids.size()) return std::nullopt;
    return ids;
}

bool isTrue(plist_t node) {
    using platform::codesign::PropertyList;
    if (auto value = PropertyList::boolean(node)) return *value;
    if (auto value = PropertyList::integer(node)) return *value != 0;
    if (auto value = PropertyList::string(node)) return *value == "1" || *value == "YES" || *value == "true";
    return false;
}

// ---- Applications known by their desktop entries ----

namespace DesktopEntry = platform::DesktopEntry;

// Programs that start other programs: an entry whose Exec runs one of these does not make
// every process of it that application.
bool isLauncher(const std::string& program) {
    const auto slash = program.rfind('/');
    const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
    static const std::set<std::string> exact{"sh",
                                             "bash",
                                             "dash",
                                             "zsh",
                                             "ksh",
                                             "fish",
                                             "env",
                                             "flatpak",
                                             "snap",
                                             "gio",
                                             "xdg-open",
                                             "gtk-launch",
                                             "exo-open",
                                             "kioclient",
                                             "kioclient5",
                                             "kde-open",
                                             "sudo",
                                             "pkexec",
                                             "gksu",
                                             "gksudo",
                                             "java",
                                             "mono",
                                             "wine",
                                             "wine64",
                                             "gjs",
                                             "node",
                                             "nodejs",
                                             "electron",
                                             "steam",
                                             "xterm",
                                             "x-terminal-emulator",
                                             "busybox",
                                             "nice",
                                             "ionice",
                                             "taskset",
                                             "firejail",
                                             "bwrap",
                                             "systemd-run"};
    if (exact.count(name)) return true;
    for (const char* prefix : {"python", "perl", "ruby", "lua", "php", "tclsh", "wish", "electron"}) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

DesktopApplication fromEntry(const DesktopEntry::Entry& entry, const std::string& desktopID) {
    DesktopApplication application;
    application.desktopID = desktopID;
    application.entryPath = entry.path;
    application.name = entry.name.empty() ? desktopID : entry.name;
    application.icon = entry.icon;
    application.isForeground = !entry.noDisplay;
    const auto browser = platform::Browsers::forDesktopID(desktopID);
    application.identifier = browser ? browser->bundleID : desktopID;
    return application;
}

std::optional<std::string> resolvedPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}

// The installed entries by the programs they start and by their ids.
struct DesktopIndex {
    std::map<std::string, DesktopApplication> byProgram;
    std::map<std::string, DesktopApplication> byID;
};

DesktopIndex buildIndex(const std::vector<std::string>& folders, const std::string& searchPath) {
    DesktopIndex index;
    for (const auto& entry : DesktopEntry::installedApplications(folders)) {
        const auto application = fromEntry(entry, entry.id);
        index.byID.emplace(entry.id, application);
        if (entry.flatpakID) index.byID.emplace(*entry.flatpakID, fromEntry(entry, *entry.flatpakID));
        // An entry that starts a Flatpak names the flatpak program, not its application's.
        if (entry.flatpakID) continue;
        const auto arguments = DesktopEntry::execArguments(entry.exec);
        if (arguments && !arguments->empty() && isLauncher((*arguments)[0])) continue;
        for (const auto& program : DesktopEntry::programs(entry, searchPath)) {
            if (isLauncher(program)) continue;
            // The first entry in precedence order keeps a program that several start; one that
            // is shown wins over a hidden one.
            auto [at, inserted] = index.byProgram.emplace(program, application);
            if (!inserted && !at->second.isForeground && application.isForeground) at->second = application;
        }
    }
    // A browser's own executables, behind the launcher scripts its entries run.
    const auto root = platform::SystemPaths::current();
    for (const auto& browser : platform::Browsers::catalogue()) {
        for (const auto& desktopID : browser.desktopIDs) {
            const auto found = index.byID.find(desktopID);
            if (found == index.byID.end() || found->second.entryPath.empty()) continue;
            for (const auto& executable : browser.executables) {
                if (const auto real = resolvedPath(root.resolve(executable))) {
                    index.byProgram.emplace(*real, found->second);
                }
            }
            break;
        }
    }
    return index;
}

// The index is read again when the environment, a folder's modification time or the system
// root changes, and at least every 30 s (an entry edited in place leaves its folder's time).
const DesktopIndex& currentIndex(std::unique_lock<std::mutex>& hold) {
    static std::mutex mutex;
    static DesktopIndex index;
    static std::string signature;
    static std::chrono::steady_clock::time_point built;
    hold = std::unique_lock<std::mutex>(mutex);

    const auto folders = DesktopEntry::applicationsFolders();
    const std::string searchPath = DesktopEntry::currentSearchPath();
    std::string key = searchPath + "\n" + DesktopEntry::currentLocale() + "\n" + platform::SystemPaths::current().root;
    for (const auto& folder : folders) {
        struct stat status {};
        key += "\n" + folder;
        if (::stat(folder.c_str(), &status) == 0) {
            key += ":" + std::to_string(status.st_ino) + ":" + std::to_string(status.st_mtim.tv_sec) + "." +
                   std::to_string(status.st_mtim.tv_nsec);
        }
    }
    const auto now = std::chrono::steady_clock::now();
    if (key != signature || now - built > std::chrono::seconds(30)) {
        index = buildIndex(folders, searchPath);
        signature = key;
        built = now;
    }
    return index;
}

// What one pid is, before its parent is looked at.
std::optional<Application> classify(pid_t pid, const std::string& executable, const DesktopIndex& index,
                                    const std::map<pid_t, const platform::Flatpak::Instance*>& instances,
                                    const platform::AppImages::Running& images) {
    if (auto bundle = applicationBundle(executable)) return Application{pid, std::move(*bundle), executable, {}, {}};
    // A program run from an AppImage is the application of the entry that starts the image; the
    // runtime serving its mount (the image itself) is not, while such a program runs.
    if (auto image = images.imageHolding(executable)) {
        const auto found = index.byProgram.find(*image);
        if (found == index.byProgram.end()) return std::nullopt;
        return Application{pid, found->second.entryPath, executable, found->second, std::move(*image)};
    }
    if (images.servesRunningProgram(executable)) return std::nullopt;
    if (const auto instance = instances.find(pid); instance != instances.end()) {
        const platform::Flatpak::Instance& running = *instance->second;
        DesktopApplication desktop;
        if (const auto found = index.byID.find(running.appID); found != index.byID.end()) {
            desktop = found->second;
        } else {
            desktop.desktopID = running.appID;
            desktop.name = running.appID;
            const auto browser = platform::Browsers::forDesktopID(running.appID);
            desktop.identifier = browser ? browser->bundleID : running.appID;
        }
        desktop.desktopID = running.appID;
        desktop.flatpakInstance = running.instance;
        const std::string bundle = desktop.entryPath.empty() ? running.deploy : desktop.entryPath;
        return Application{pid, bundle, executable, std::move(desktop), {}};
    }
    const auto found = index.byProgram.find(platform::AppImages::withoutDeletedMark(executable));
    if (found == index.byProgram.end()) return std::nullopt;
    return Application{pid, found->second.entryPath, executable, found->second, images.imageOf(executable)};
}

platform::AppImages::Running appImagesOf(const std::vector<std::string>& executables) {
    const auto mounts = platform::MountTable::current();
    if (!mounts) return {};
    return platform::AppImages::Running::of(*mounts, executables);
}

// The pids of the Flatpak instances' applications. The sandbox's first process is the
// application, unless it is the sandbox's own init, whose children then are.
std::map<pid_t, const platform::Flatpak::Instance*> instanceProcesses(
    const std::vector<platform::Flatpak::Instance>& instances, const std::vector<pid_t>& ids) {
    std::map<pid_t, const platform::Flatpak::Instance*> processes;
    std::map<pid_t, const platform::Flatpak::Instance*> sandboxInits;
    for (const auto& instance : instances) {
        const auto executable = executablePath(instance.pid);
        if (!executable) continue;
        const auto slash = executable->rfind('/');
        if (executable->substr(slash == std::string::npos ? 0 : slash + 1) == "bwrap") {
            sandboxInits.emplace(instance.pid, &instance);
        } else {
            processes.emplace(instance.pid, &instance);
        }
    }
    if (!sandboxInits.empty()) {
        for (pid_t pid : ids) {
            const auto parent = parentProcessID(pid);
            if (!parent) continue;
            if (const auto init = sandboxInits.find(*parent); init != sandboxInits.end())
                processes.emplace(pid, init->second);
        }
    }
    return processes;
}

}  // namespace

std::optional<std::vector<pid_t>> listProcessIDs() {
    std::vector<pid_t> ids;
    // A first pass that fails or finds nothing means the table cannot be read at all.
    if (!listPass(static_cast<std::size_t>(-2), ids) || ids.empty()) return std::nullopt;
    const std::size_t room = ids.size() + kSpareSlots;
    if (!listPass(room, ids) || ids.empty() || ids.size() >= room) return std::nullopt;
    return ids;
}

std::optional<std::string> executablePath(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    char buffer[kPathBuffer];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length < 1) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::optional<ProcessInfo> info(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto ids = userIDs(pid);
    const auto started = startTime(pid);
    if (!ids || !started) return std::nullopt;
    return ProcessInfo{*started, (*ids)[0], (*ids)[1], (*ids)[2]};
}

bool isOwnedBy(const ProcessInfo& info, uid_t user) {
    return info.realUID == user && info.effectiveUID == user && info.savedUID == user;
}

std::optional<std::string> applicationBundle(std::string_view executable) {
    const std::size_t at = executable.rfind(kBundleContents);
    if (at == std::string_view::npos) return std::nullopt;
    // Directly in MacOS/: nothing but the file name after it.
    const std::string_view name = executable.substr(at + kBundleContents.size());
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    // The bundle's own name must not be empty: "/.app/..." is no bundle.
    const std::size_t slash = executable.rfind('/', at);
    if (slash == std::string_view::npos || slash + 1 == at) return std::nullopt;
    return std::string(executable.substr(0, at + 4));
}

BundleDescription describeBundle(const std::string& bundlePath) {
    using platform::codesign::PropertyList;
    BundleDescription description;
    const auto list = platform::PropertyListFile::read(bundlePath + "/Contents/Info.plist");
    if (!list || !PropertyList::isDictionary(list->root())) return description;
    const plist_t root = list->root();
    auto nonEmpty = [](std::optional<std::string> text) -> std::optional<std::string> {
        if (text && text->empty()) return std::nullopt;
        return text;
    };
    description.bundleID = nonEmpty(PropertyList::string(PropertyList::item(root, "CFBundleIdentifier")));
    description.name = nonEmpty(PropertyList::string(PropertyList::item(root, "CFBundleDisplayName")));
    if (!description.name) description.name = nonEmpty(PropertyList::string(PropertyList::item(root, "CFBundleName")));
    description.isForeground =
        !isTrue(PropertyList::item(root, "LSUIElement")) && !isTrue(PropertyList::item(root, "LSBackgroundOnly"));
    return description;
}

BundleDescription describe(const Application& application) {
    if (!application.desktop) return describeBundle(application.bundlePath);
    BundleDescription description;
    description.bundleID = application.desktop->identifier;
    description.name = application.desktop->name;
    description.isForeground = application.desktop->isForeground;
    if (!application.desktop->icon.empty()) description.icon = application.desktop->icon;
    return description;
}

std::optional<std::vector<Application>> runningApplications() {
    const auto ids = listProcessIDs();
    if (!ids) return std::nullopt;
    const auto instances = platform::Flatpak::instances();
    const auto sandboxed = instanceProcesses(instances, *ids);
    std::unique_lock<std::mutex> hold;
    const DesktopIndex& index = currentIndex(hold);

    std::vector<std::pair<pid_t, std::string>> listed;
    std::vector<std::string> executables;
    for (pid_t pid : *ids) {
        auto executable = executablePath(pid);
        if (!executable) continue;
        executables.push_back(*executable);
        listed.emplace_back(pid, std::move(*executable));
    }
    const auto images = appImagesOf(executables);

    std::vector<Application> applications;
    std::map<pid_t, std::string> desktopIdentity;  // pid to the identifier of its entry
    for (const auto& [pid, executable] : listed) {
        auto application = classify(pid, executable, index, sandboxed, images);
        if (!application) continue;
        if (application->desktop && !application->desktop->flatpakInstance) {
            desktopIdentity.emplace(pid, application->desktop->identifier);
        }
        applications.push_back(std::move(*application));
    }
    hold.unlock();
    // A process that its own application started from the same program is one of its helpers.
    std::erase_if(applications, [&](const Application& application) {
        if (!application.desktop || application.desktop->flatpakInstance) return false;
        const auto parent = parentProcessID(application.pid);
        if (!parent) return false;
        const auto found = desktopIdentity.find(*parent);
        return found != desktopIdentity.end() && found->second == application.desktop->identifier;
    });
    return applications;
}

std::optional<Application> application(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto executable = executablePath(pid);
    if (!executable) return std::nullopt;
    if (auto bundle = applicationBundle(*executable)) return Application{pid, std::move(*bundle), *executable, {}, {}};
    const auto instances = platform::Flatpak::instances();
    std::map<pid_t, const platform::Flatpak::Instance*> sandboxed;
    for (const auto& instance : instances) {
        if (instance.pid == pid) sandboxed.emplace(pid, &instance);
    }
    if (sandboxed.empty()) {
        // The child of a sandbox's init.
        const auto parent = parentProcessID(pid);
        for (const auto& instance : instances) {
            if (parent && instance.pid == *parent) {
                const auto init = executablePath(*parent);
                if (init && init->size() >= 6 && init->compare(init->size() - 6, 6, "/bwrap") == 0) {
                    sandboxed.emplace(pid, &instance);
                }
            }
        }
    }
    // Whether it runs from an AppImage, or serves one's mount, depends on the other processes.
    const auto images = runningAppImages();
    std::unique_lock<std::mutex> hold;
    const DesktopIndex& index = currentIndex(hold);
    auto found = classify(pid, *executable, index, sandboxed, images);
    if (!found || !found->desktop || found->desktop->flatpakInstance) return found;
    const auto parent = parentProcessID(pid);
    if (parent) {
        if (const auto parentExecutable = executablePath(*parent)) {
            const auto parentApplication = classify(*parent, *parentExecutable, index, {}, images);
            if (parentApplication && parentApplication->desktop &&
                parentApplication->desktop->identifier == found->desktop->identifier) {
                return std::nullopt;
            }
        }
    }
    return found;
}

platform::AppImages::Running runningAppImages() {
    // Without an AppImage's mount nothing runs from one: the processes need not be read.
    const auto mounts = platform::MountTable::current();
    if (!mounts || !platform::AppImages::anyMounted(*mounts)) return {};
    const auto ids = listProcessIDs();
    if (!ids) return {};
    return runningAppImages(*ids);
}

platform::AppImages::Running runningAppImages(const std::vector<pid_t>& ids) {
    std::vector<std::string> executables;
    executables.reserve(ids.size());
    for (pid_t pid : ids) {
        if (auto executable = executablePath(pid)) executables.push_back(std::move(*executable));
    }
    return appImagesOf(executables);
}

std::optional<pid_t> parentProcessID(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto text = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    const std::string_view line(*text);
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // ") S PPID ...": the state, then the parent's pid.
    std::string_view rest = line.substr(close + 1);
    std::size_t i = 0;
    for (int field = 0; field < 2; ++field) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < rest.size() && rest[i] != ' ') ++i;
        if (field == 1) return parseNumber<pid_t>(rest.substr(start, i - start));
    }
    return std::nullopt;
}

bool isSameProcess(pid_t pid, std::optional<std::uint64_t> recorded) {
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    if (!recorded) return true;
    if (pid <= 0) return false;
    const auto started = startTime(pid);
    return started && *started == *recorded;
}

bool sendSignal(pid_t pid, std::optional<std::uint64_t> recorded, int signal) {
    if (pid <= 0) return false;
    Descriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!process) return false;
    // The descriptor now holds this pid's process; the pid cannot pass to another process
    // while that one has not been reaped, so a start time that still matches names it.
    if (recorded) {
        const auto started = startTime(pid);
        if (!started || *started != *recorded) return false;
    }
    return ::syscall(SYS_pidfd_send_signal, process.get(), signal, nullptr, 0) == 0;
}

}  // namespace sorvanto::ProcessTable
