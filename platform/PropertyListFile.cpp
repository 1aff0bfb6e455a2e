#include "platform/PropertyListFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/PathText.h"

namespace sorvanto::platform::PropertyListFile {

std::optional<std::string> readBytes(const std::string& path, std::size_t maxBytes) {
    if (path.empty() || PathText::hasNul(path)) return std::nullopt;
    // Non-blocking, so that a pipe put where a property list belongs cannot hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> result;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0 &&
        static_cast<std::uint64_t>(status.st_size) <= maxBytes) {
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(status.st_size));
        char buffer[16384];
        bool failed = false;
        for (;;) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) failed = true;
            if (count <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(count));
            // The file may have grown since it was measured.
            if (bytes.size() > maxBytes) {
                failed = true;
                break;
            }
        }
        if (!failed) result = std::move(bytes);
    }
    ::close(fd);
    return result;
}

std::optional<codesign::PropertyList> read(const std::string& path, std::size_t maxBytes) {
    auto bytes = readBytes(path, maxBytes);
    if (!bytes || bytes->empty()) return std::nullopt;
    return codesign::PropertyList::parse(
        codesign::ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace sorvanto::platform::PropertyListFile
