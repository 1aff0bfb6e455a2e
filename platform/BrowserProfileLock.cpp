/*
 * Finds out who has a browser profile open, by asking the kernel about a record lock or by reading
 * a pid out of a link's target. holder() tries the Firefox signs in the folder, then the Chromium
 * link in its parent, then in the folder itself, and stops at the first that shows a holder. The
 * answer holds for the moment of the call: a browser may start or quit right after it.
 */
#include "platform/BrowserProfileLock.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/Descriptor.h"

namespace sorvanto::platform::BrowserProfileLock {

namespace {

std::optional<std::string> linkTarget(const std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    // readlink() adds no terminator and cuts a long target silently, so a completely filled buffer
    // counts as cut.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

// The whole text must be the number: "4242" passes, "42x", "" and "0" do not. Zero and negative
// numbers must not reach kill(), where they stand for process groups.
std::optional<pid_t> parsePID(std::string_view text) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0 || value > 0x7fffffff) {
        return std::nullopt;
    }
    return static_cast<pid_t>(value);
}

// Signal 0 delivers nothing and only checks the target; EPERM means the process exists but belongs
// to another user.
bool isAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Errors other than ENOENT count as present, so the probe still gets its try; if that answers
// unknown, firefoxHolder() goes on to the link.
bool exists(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

std::string parentOf(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : trimmed.substr(0, slash);
}

std::optional<Holder> firefoxHolder(const std::string& profile) {
    const std::string parentLock = profile + "/.parentlock";
    if (exists(parentLock)) {
        const auto lock = probeRecordLock(parentLock);
        if (lock.state == RecordLock::State::held) return Holder{parentLock, lock.holder};
        if (lock.state == RecordLock::State::free) return std::nullopt;
    }
    // "<address>:+<pid>" ("+" says the record lock is taken as well) or "<address>:<pid>".
    const std::string link = profile + "/lock";
    const auto target = linkTarget(link);
    if (!target) return std::nullopt;
    const auto colon = target->rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string_view number(*target);
    number.remove_prefix(colon + 1);
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    const auto pid = parsePID(number);
    if (!pid || !isAlive(*pid)) return std::nullopt;
    return Holder{link, pid};
}

std::optional<Holder> chromiumHolder(const std::string& userData) {
    const std::string link = userData + "/SingletonLock";
    const auto target = linkTarget(link);
    if (!target) return std::nullopt;
    // The host name may itself hold "-": the pid follows the last one.
    const auto dash = target->rfind('-');
    if (dash == std::string::npos) return std::nullopt;
    const auto pid = parsePID(std::string_view(*target).substr(dash + 1));
    // "my-host-4242" gives the host "my-host" and the pid 4242. A pid written on another machine,
    // as in a shared home folder, says nothing about the processes here.
    if (!pid || target->substr(0, dash) != hostName() || !isAlive(*pid)) return std::nullopt;
    return Holder{link, pid};
}

}  // namespace

RecordLock probeRecordLock(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return {};
    struct flock probe {};
    // Asking for a write lock makes read locks count as conflicts too, and length 0 reaches to the
    // end of the file.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    if (::fcntl(fd.get(), F_GETLK, &probe) != 0) return {};
    if (probe.l_type == F_UNLCK) return {RecordLock::State::free, std::nullopt};
    RecordLock lock{RecordLock::State::held, std::nullopt};
    if (probe.l_pid > 0) lock.holder = probe.l_pid;
    return lock;
}

std::optional<Holder> holder(const std::string& profile) {
    if (auto firefox = firefoxHolder(profile)) return firefox;
    if (auto chromium = chromiumHolder(parentOf(profile))) return chromium;
    // A user data folder given itself.
    return chromiumHolder(profile);
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte is held back and stays zero, so the name is terminated even when it fills the
    // rest.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace sorvanto::platform::BrowserProfileLock
