/*
 * Turns a cleaning report into text and stores it as a log file named after the module and the
 * local time. write() puts the text into a hidden temporary file in the target folder, forces it
 * to disk and only then gives it its final name, so a log never appears half written under that
 * name. A taken name is not overwritten; a number is added instead.
 */
#include "orchestration/CleanLogWriter.h"
#include "platform/OwnFolders.h"
#include "platform/Descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "platform/UserHome.h"

namespace sorvanto::CleanLogWriter {

namespace {

using platform::Descriptor;

bool writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives the finished temporary file the name, unless a file of that name exists. False with
// EEXIST in errno when the name is taken.
bool publishWithoutReplacing(int folder, const std::string& temporary, const std::string& name) {
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These two errors mean that the file system or the kernel lacks the exclusive rename. Other
    // errors, EEXIST among them, go back to the caller in errno.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without exclusive renames: a hard link fails just the same on a taken name.
    if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0) return false;
    ::unlinkat(folder, temporary.c_str(), 0);
    return true;
}

}  // namespace

// Returns an empty string when no home is known, which write() answers with no result.
std::string directory() {
    auto home = platform::currentUserHome();
    if (!home) return {};
    return platform::OwnFolders::logs(*home);
}

std::string text(const CleanReport& report) {
    std::string joined;
    // A flag and not joined.empty(), because an empty first entry must still be followed by its
    // line break.
    bool first = true;
    auto line = [&](const std::string& text) {
        if (!first) joined += '\n';
        joined += text;
        first = false;
    };
    for (const auto& entry : report.log) line(entry);
    if (!report.failures.empty()) {
        line("");
        line("Failures:");
        for (const auto& failure : report.failures) line(failure.path + ": " + failure.reason);
    }
    return joined;
}

// The stamp is exact to the second, so two logs of one module within a second get the same name;
// write() resolves that with a suffix.
std::string fileName(ModuleKind module, Date date) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    return toRaw(module) + "-" + stamp + ".log";
}

std::optional<std::string> write(const CleanReport& report, ModuleKind module, const std::string& folder, Date date) {
    if (folder.empty()) return std::nullopt;
    std::error_code ignored;
    // The error can be ignored because a folder that could not be made fails to open in the next
    // step.
    std::filesystem::create_directories(folder, ignored);

    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return std::nullopt;

    const std::string name = fileName(module, date);
    const std::string stem = name.substr(0, name.size() - 4);  // without ".log"

    static thread_local std::random_device random;
    std::string temporary;
    int fd = -1;
    // Only a taken temporary name leads to another try with a new random number; other errors end
    // the call.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = fmt::format(".{}.tmp-{:08x}", stem, random());
        fd = ::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) return std::nullopt;
    }
    if (fd < 0) return std::nullopt;
    Descriptor file(fd);
    auto abandon = [&]() -> std::optional<std::string> {
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        return std::nullopt;
    };
    // Flushing and closing come before the rename because a write error may show up only there,
    // and the final name must not be given to a damaged file.
    if (!writeAll(file.get(), text(report)) || ::fsync(file.get()) != 0 || file.closeChecked() != 0) return abandon();

    // The first candidate is the plain name, then "-2", "-3" and so on up to "-9999" before
    // ".log".
    for (int suffix = 1; suffix < 10000; ++suffix) {
        std::string candidate = suffix == 1 ? name : fmt::format("{}-{}.log", stem, suffix);
        if (publishWithoutReplacing(dir.get(), temporary, candidate)) {
            ::fsync(dir.get());
            return folder + "/" + candidate;
        }
        if (errno != EEXIST) break;
    }
    return abandon();
}

// The result is dropped, so a log that could not be written goes unnoticed by the caller.
void write(const CleanReport& report, ModuleKind module) {
    write(report, module, directory(), std::chrono::system_clock::now());
}

}  // namespace sorvanto::CleanLogWriter
