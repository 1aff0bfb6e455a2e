/*
 * Opens a path once and makes the later checks on the descriptor, so a file swapped in at that
 * path meanwhile cannot change what is read. read() takes its descriptor from openRegular(), turns
 * away by its size a file already too long, and leaves the bytes to readOpen(), which counts them
 * again as they arrive. A caller with a descriptor of its own enters at readOpen(), which reads
 * from the current position.
 */
#include "platform/BoundedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/Descriptor.h"
#include "platform/PathText.h"

namespace sorvanto::platform::BoundedFile {

Descriptor openRegular(const std::string& path, FinalLink finalLink) {
    // c_str() would end at an embedded NUL and open another file than the one named.
    if (path.empty() || PathText::hasNul(path)) return Descriptor();
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (finalLink == FinalLink::refuse ? O_NOFOLLOW : 0);
    Descriptor fd(::open(path.c_str(), flags));
    if (fd.get() < 0) return Descriptor();
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return Descriptor();
    const int mode = ::fcntl(fd.get(), F_GETFL);
    if (mode < 0 || ::fcntl(fd.get(), F_SETFL, mode & ~O_NONBLOCK) != 0) return Descriptor();
    return fd;
}

std::optional<std::string> read(const std::string& path, std::size_t limit, FinalLink finalLink) {
    const Descriptor fd = openRegular(path, finalLink);
    if (!fd) return std::nullopt;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || static_cast<std::uint64_t>(status.st_size) > limit) return std::nullopt;
    return readOpen(fd.get(), limit);
}

std::optional<std::string> readOpen(int fd, std::size_t limit) {
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(count));
        // Exactly `limit` bytes pass; the excess held here is at most one buffer.
        if (bytes.size() > limit) {  // it grew since it was measured
            errno = EFBIG;
            return std::nullopt;
        }
    }
    return bytes;
}

}  // namespace sorvanto::platform::BoundedFile
