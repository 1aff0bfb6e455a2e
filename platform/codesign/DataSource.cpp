#include "platform/codesign/DataSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace sorvanto::platform::codesign {

bool DataSource::contains(std::uint64_t offset, std::uint64_t length) const {
    std::uint64_t total = size();
    return offset <= total && length <= total - offset;
}

std::optional<Bytes> DataSource::read(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) const {
    if (length > limit || !contains(offset, length)) return std::nullopt;
    Bytes out(static_cast<std::size_t>(length));
    if (!readAt(offset, out)) return std::nullopt;
    return out;
}

bool MemorySource::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (!contains(offset, out.size())) return false;
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
}

std::unique_ptr<FileSource> FileSource::open(const std::string& path, bool followFinalLink) {
    if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (!followFinalLink) flags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<std::uint64_t>(st.st_size)));
}

std::unique_ptr<FileSource> FileSource::openAt(int directoryFd, const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) return nullptr;
    int fd = ::openat(directoryFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<std::uint64_t>(st.st_size)));
}

FileSource::~FileSource() { ::close(fd_); }

bool FileSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (!contains(offset, out.size())) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;  // the file shrank under us
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool streamRange(const DataSource& source, std::uint64_t offset, std::uint64_t length,
                 const std::function<void(ByteSpan)>& sink) {
    if (!source.contains(offset, length)) return false;
    constexpr std::uint64_t chunk = 1 << 20;
    Bytes buffer(static_cast<std::size_t>(std::min(chunk, std::max<std::uint64_t>(length, 1))));
    std::uint64_t done = 0;
    while (done < length) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, length - done));
        if (!source.readAt(offset + done, std::span<std::uint8_t>(buffer.data(), n))) return false;
        sink(ByteSpan(buffer.data(), n));
        done += n;
    }
    return true;
}

}  // namespace sorvanto::platform::codesign
