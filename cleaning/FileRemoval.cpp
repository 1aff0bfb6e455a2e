#include "cleaning/FileRemoval.h"
#include "platform/Descriptor.h"
#include "platform/Trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

namespace sorvanto::FileRemoval {
namespace {

[[noreturn]] void fail(int error, const std::string& what) { throw std::system_error(error, std::generic_category(), what); }

using platform::Descriptor;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::vector<std::string> components(const std::string& path) {
    if (path.empty() || path.front() != '/') fail(EINVAL, path);
    std::vector<std::string> parts;
    std::size_t at = 1;
    while (at <= path.size()) {
        const auto slash = path.find('/', at);
        const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (part == "..") fail(EINVAL, path);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return parts;
}

// Opens the folder at the given components from "/", never following a link.
Descriptor openFolder(const std::vector<std::string>& parts, std::size_t count, const std::string& path) {
    Descriptor current(::open("/", kFolderFlags));
    if (!current) fail(errno, path);
    for (std::size_t i = 0; i < count; ++i) {
        Descriptor next(::openat(current.get(), parts[i].c_str(), kFolderFlags));
        if (!next) fail(errno, path);
        current = std::move(next);
    }
    return current;
}

struct Located {
    Descriptor parent;
    std::string name;
};

Located locate(const std::string& path) {
    const auto parts = components(path);
    if (parts.empty()) fail(EINVAL, path);  // never "/" itself
    return {openFolder(parts, parts.size() - 1, path), parts.back()};
}

void deleteEntry(int parent, const std::string& name, dev_t device, const std::string& path) {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, path);
    if (S_ISDIR(info.st_mode)) {
        Descriptor folder(::openat(parent, name.c_str(), kFolderFlags));
        if (!folder) {
            // Swapped for a link or a file since the look: remove that name and nothing behind it.
            if (errno == ELOOP || errno == ENOTDIR) {
                if (::unlinkat(parent, name.c_str(), 0) != 0) fail(errno, path);
                return;
            }
            fail(errno, path);
        }
        struct stat opened {};
        if (::fstat(folder.get(), &opened) != 0) fail(errno, path);
        if (opened.st_dev != device) fail(EXDEV, path);
        std::vector<std::string> names;
        {
            const int listing = ::dup(folder.get());
            if (listing < 0) fail(errno, path);
            DIR* stream = ::fdopendir(listing);
            if (stream == nullptr) {
                const int error = errno;
                ::close(listing);
                fail(error, path);
            }
            errno = 0;
            while (const dirent* entry = ::readdir(stream)) {
                const std::string child = entry->d_name;
                if (child != "." && child != "..") names.push_back(child);
            }
            const int error = errno;
            ::closedir(stream);
            if (error != 0) fail(error, path);
        }
        for (const auto& child : names) deleteEntry(folder.get(), child, device, path + "/" + child);
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) fail(errno, path);
        return;
    }
    if (::unlinkat(parent, name.c_str(), 0) != 0) {
        // A folder put in place of the file since the look is left alone.
        fail(errno, path);
    }
}

}  // namespace

void deleteItem(const std::string& path) {
    const Located located = locate(path);
    struct stat info {};
    if (::fstatat(located.parent.get(), located.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, path);
    deleteEntry(located.parent.get(), located.name, info.st_dev, path);
}

std::string trashInfo(const std::string& originalPath, long long deletionTime) {
    return platform::Trash::trashInfo(originalPath, deletionTime);
}

std::string moveToTrash(const std::string& path, const std::string& home) { return platform::Trash::moveToTrash(path, home); }

}  // namespace sorvanto::FileRemoval
