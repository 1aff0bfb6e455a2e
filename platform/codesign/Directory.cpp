#include "platform/codesign/Directory.h"

#include "platform/codesign/DataSource.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace sorvanto::platform::codesign {

std::optional<std::vector<std::string>> splitRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        parts.push_back(std::move(part));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

Directory::Directory(int fd)
    : fd_(new int(fd), [](int* p) {
          ::close(*p);
          delete p;
      }) {}

std::optional<Directory> Directory::open(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return Directory(fd);
}

std::optional<Directory> Directory::child(const std::string& name) const {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
    int fd = ::openat(*fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return Directory(fd);
}

std::optional<Directory> Directory::descend(const std::vector<std::string>& components) const {
    std::optional<Directory> at = *this;
    for (const auto& c : components) {
        at = at->child(c);
        if (!at) return std::nullopt;
    }
    return at;
}

std::optional<struct stat> Directory::entryStatus(const std::string& name) const {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    struct stat st {};
    if (::fstatat(*fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

std::optional<std::string> Directory::readLink(const std::string& name) const {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    char buffer[4096];
    ssize_t n = ::readlinkat(*fd_, name.c_str(), buffer, sizeof buffer);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::vector<std::string>> Directory::list() const {
    int copy = ::openat(*fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return std::nullopt;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::vector<std::uint8_t>> Directory::readFile(const std::string& name, std::size_t limit) const {
    auto file = FileSource::openAt(*fd_, name);
    if (!file) return std::nullopt;
    return file->read(0, file->size(), limit);
}

}  // namespace sorvanto::platform::codesign
