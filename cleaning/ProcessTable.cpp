#include "cleaning/ProcessTable.h"
#include "platform/Descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <memory>

#include "platform/PropertyListFile.h"

namespace sorvanto::ProcessTable {

namespace {

constexpr std::size_t kSpareSlots = 256;
constexpr std::size_t kPathBuffer = 4096;
constexpr std::string_view kBundleContents = ".app/Contents/MacOS/";

using platform::Descriptor;

std::optional<std::string> readSmallFile(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > 65536) return std::nullopt;
    }
    return text;
}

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

std::optional<std::vector<Application>> runningApplications() {
    const auto ids = listProcessIDs();
    if (!ids) return std::nullopt;
    std::vector<Application> applications;
    for (pid_t pid : *ids) {
        auto executable = executablePath(pid);
        if (!executable) continue;
        auto bundle = applicationBundle(*executable);
        if (!bundle) continue;
        applications.push_back(Application{pid, std::move(*bundle), std::move(*executable)});
    }
    return applications;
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
