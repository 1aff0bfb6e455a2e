#include "atomicmove/ProcessGuard.h"

#include "atomicmove/BuildConfig.h"
#include "atomicmove/Descriptor.h"
#include "atomicmove/Failure.h"
#include "atomicmove/PathPolicy.h"
#include "platform/Utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string_view>

namespace sorvanto::AtomicMove {

namespace {

// At most as many processes as an 8 MiB list of 4-byte ids holds.
constexpr std::size_t kMaxProcesses = 8'388'608 / 4;
constexpr std::size_t kSlack = 1024;  // room for processes started between the two passes
constexpr std::size_t kPathBuffer = 4096;
constexpr unsigned long kKernelThread = 0x00200000;  // PF_KTHREAD
constexpr std::string_view kDeletedSuffix = " (deleted)";

enum class Liveness { gone, zombieOrKernel, running };

// Reads /proc/PID/stat: state is the first field after the command name (which may itself hold
// spaces and parentheses, so parse from the last ')'), flags the seventh.
Liveness liveness(int processes, const std::string& pid) {
    Descriptor stat(::openat(processes, (pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat) return errno == ENOENT || errno == ESRCH ? Liveness::gone : Liveness::running;
    char text[1024];
    ssize_t length = ::read(stat.get(), text, sizeof text - 1);
    if (length <= 0) return length < 0 && errno == ESRCH ? Liveness::gone : Liveness::running;
    std::string_view line(text, static_cast<std::size_t>(length));
    std::size_t close = line.rfind(')');
    if (close == std::string_view::npos) return Liveness::running;
    std::string_view rest = line.substr(close + 1);
    std::string_view fields[7];
    std::size_t count = 0;
    std::size_t i = 0;
    while (count < 7 && i < rest.size()) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        std::size_t start = i;
        while (i < rest.size() && rest[i] != ' ') ++i;
        if (i > start) fields[count++] = rest.substr(start, i - start);
    }
    if (count < 7) return Liveness::running;
    if (fields[0] == "Z" || fields[0] == "X" || fields[0] == "x") return Liveness::zombieOrKernel;
    unsigned long flags = 0;
    auto [end, error] = std::from_chars(fields[6].data(), fields[6].data() + fields[6].size(), flags);
    if (error == std::errc() && end == fields[6].data() + fields[6].size() && (flags & kKernelThread))
        return Liveness::zombieOrKernel;
    return Liveness::running;
}

bool guarded(std::string_view path, const std::vector<std::string>& guards) {
    for (const std::string& guard : guards) {
        if (path == guard || Within(path, guard)) return true;
    }
    return false;
}

bool isProcessId(const char* name, long& pid) {
    std::string_view text(name);
    if (text.empty() || text.size() > 10) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    return error == std::errc() && end == text.data() + text.size() && pid > 0;
}

// One pass over the process folder: the process ids in it, at most `limit` of them (one more
// means "too many"). False when the folder cannot be opened or read.
bool listProcesses(const std::string& processRoot, std::size_t limit, std::vector<std::string>& ids) {
    ids.clear();
    int listing = ::open(processRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return false;
    DIR* stream = ::fdopendir(listing);
    if (!stream) {
        ::close(listing);
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, ::closedir);
    for (;;) {
        errno = 0;
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
        struct dirent* entry = ::readdir(stream);
        if (!entry) return errno == 0;
        long pid = 0;
        if (!isProcessId(entry->d_name, pid)) continue;
        ids.emplace_back(entry->d_name);
        if (ids.size() > limit) return true;
    }
}

}  // namespace

bool CheckProcesses(const std::vector<std::string>& guards, const std::string& processRoot, pid_t self) {
    if (guards.empty()) return true;
    if (self < 0) self = ::getpid();

    // As with a kernel call that first reports the size of the list and then fills it: a first
    // pass sizes it, a second reads it into room for a few more, and a list that came back
    // empty or overflowed that room changed too quickly to be trusted.
    std::vector<std::string> ids;
    if (!listProcesses(processRoot, kMaxProcesses, ids) || ids.empty() || ids.size() > kMaxProcesses) {
        Fail("processList", "Running processes could not be verified.");
        return false;
    }
    const std::size_t capacity = ids.size() + kSlack;
    BuildConfig::TestPoint("processList");
    if (!listProcesses(processRoot, capacity, ids) || ids.empty() || ids.size() >= capacity) {
        Fail("processList", "The process list changed too quickly to verify.");
        return false;
    }
    Descriptor processes(::open(processRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!processes) {
        Fail("processList", "The process list changed too quickly to verify.");
        return false;
    }

    bool unverified = false;
    char buffer[kPathBuffer];
    for (const std::string& id : ids) {
        long pid = 0;
        isProcessId(id.c_str(), pid);
        if (pid == self) continue;
        ssize_t length = ::readlinkat(processes.get(), (id + "/exe").c_str(), buffer, sizeof buffer);
        if (length < 0) {
            if (liveness(processes.get(), id) == Liveness::running) unverified = true;
            continue;
        }
        if (static_cast<std::size_t>(length) >= sizeof buffer) {
            unverified = true;
            continue;
        }
        std::string_view path(buffer, static_cast<std::size_t>(length));
        if (!isValidUtf8(path)) {
            unverified = true;
            continue;
        }
        // The kernel marks an executable that was removed after it started with a suffix; the
        // process still runs that code, so both spellings are held against the guards.
        std::string_view stripped = path;
        if (stripped.size() > kDeletedSuffix.size() &&
            stripped.substr(stripped.size() - kDeletedSuffix.size()) == kDeletedSuffix)
            stripped.remove_suffix(kDeletedSuffix.size());
        if (guarded(path, guards) || guarded(stripped, guards)) {
            Fail("runningApplication", "An application or helper using this payload is still running.");
            return false;
        }
    }
    if (unverified) {
        Fail("processPath", "A running process path could not be verified.");
        return false;
    }
    return true;
}

}  // namespace sorvanto::AtomicMove
