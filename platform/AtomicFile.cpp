#include "platform/AtomicFile.h"
#include "platform/Descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include <fmt/format.h>

namespace sorvanto::platform::AtomicFile {

namespace {

[[noreturn]] void fail(int error, const std::string& path, std::string_view step) {
    throw std::system_error(error, std::generic_category(), fmt::format("cannot write {} atomically ({})", path, step));
}

// Uniqueness comes from O_EXCL; the random part only keeps concurrent writers from colliding.
std::string randomSuffix() {
    static thread_local std::random_device device;
    return fmt::format("{:08x}{:08x}", device(), device());
}

}  // namespace

void write(const std::string& path, std::string_view bytes, std::optional<mode_t> mode, Flush flush) {
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") fail(EISDIR, path, "not a file name");

    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) fail(errno, path, "open folder");

    std::optional<mode_t> finalMode = mode;
    if (!finalMode) {
        struct stat existing {};
        if (::fstatat(dir.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode))
            finalMode = existing.st_mode & 07777;
    }

    // A hidden name in the same folder, so the rename stays on one file system. Long target
    // names are shortened so the temporary name stays within NAME_MAX.
    std::string stem = name.substr(0, 200);
    std::string temporary;
    Descriptor file;
    for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
        temporary = "." + stem + ".tmp-" + randomSuffix();
        // With a final mode to apply, start private and widen after; otherwise the umask
        // gives the default permissions of a new file.
        mode_t createMode = finalMode ? 0600 : 0666;
        file.reset(
            ::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode));
        if (file.get() < 0 && errno != EEXIST) fail(errno, path, "create temporary file");
    }
    if (file.get() < 0) fail(EEXIST, path, "create temporary file");

    auto abandon = [&](int error, std::string_view step) {
        file.reset();
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        fail(error, path, step);
    };

    if (finalMode && ::fchmod(file.get(), *finalMode) != 0) abandon(errno, "set permissions");

    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno, "write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (flush == Flush::toDisk && ::fsync(file.get()) != 0) abandon(errno, "flush");
    if (int error = file.closeChecked(); error != 0) abandon(error, "close");

    if (::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0) abandon(errno, "rename");

    // Some file systems cannot flush a folder; the rename has happened either way.
    if (flush == Flush::toDisk && ::fsync(dir.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS)
        fail(errno, path, "flush folder");
}

void write(const std::string& path, const std::vector<std::uint8_t>& bytes, std::optional<mode_t> mode) {
    write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
}

}  // namespace sorvanto::platform::AtomicFile
