#include "cleaning/FileRemoval.h"
#include "model/FolderStack.h"
#include "platform/Descriptor.h"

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

// Deletes the folder `name` inside `parent` with everything below it, depth first, from folder
// descriptors: at most a bounded number of them are open at any depth (model/FolderStack.h), a
// link is removed as a name and never followed, and a folder of another file system or mount
// is refused (EXDEV). The names of a folder are read before any of them is removed.
void deleteFolder(int parent, const std::string& name, const FolderStack::NodeStatus& item, const std::string& path) {
    FolderStack::Stack stack(parent);
    struct Level {
        std::vector<std::string> names;
        std::size_t next = 0;
        std::string path;
    };
    std::vector<Level> levels;

    // Enters the folder `child` of the deepest open folder; false when it turned out not to be
    // a folder any more and its name was removed instead.
    auto enter = [&](const std::string& child, const std::string& childPath) {
        Descriptor folder(::openat(stack.top(), child.c_str(), kFolderFlags));
        if (!folder) {
            // Swapped for a link or a file since the look: remove that name and nothing behind it.
            if (errno == ELOOP || errno == ENOTDIR) {
                if (::unlinkat(stack.top(), child.c_str(), 0) != 0) fail(errno, childPath);
                return false;
            }
            fail(errno, childPath);
        }
        const auto opened = FolderStack::statusOf(folder.get());
        if (!opened) fail(errno, childPath);
        if (opened->mountRoot || !FolderStack::sameMount(*opened, item)) fail(EXDEV, childPath);
        auto names = FolderStack::entryNames(folder.get());
        if (!names) fail(errno, childPath);
        stack.push(std::move(folder), *opened, child);
        levels.push_back(Level{std::move(*names), 0, childPath});
        return true;
    };

    if (!enter(name, path)) return;
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next < level.names.size()) {
            const std::string child = level.names[level.next++];
            const std::string childPath = level.path + "/" + child;
            struct stat info {};
            if (::fstatat(stack.top(), child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, childPath);
            if (S_ISDIR(info.st_mode)) {
                enter(child, childPath);
            } else if (::unlinkat(stack.top(), child.c_str(), 0) != 0) {
                // A folder put in place of the file since the look is left alone.
                fail(errno, childPath);
            }
            continue;
        }
        const std::string folderPath = std::move(level.path);
        levels.pop_back();
        const auto popped = stack.pop();
        // The folder above is no longer the one entered (moved, or replaced): stop, touching
        // nothing more.
        if (popped.climb == FolderStack::Stack::Climb::lost) fail(ESTALE, folderPath);
        if (::unlinkat(stack.top(), popped.name.c_str(), AT_REMOVEDIR) != 0) fail(errno, folderPath);
    }
}

std::string percentEncoded(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Opens (creating when missing, mode 0700) a folder of the user's inside `parent`; refuses a
// link, a non-folder or a folder of another user.
Descriptor openOwnFolder(int parent, const char* name, const std::string& path, bool create, mode_t mode = 0700) {
    Descriptor folder(::openat(parent, name, kFolderFlags));
    if (!folder && errno == ENOENT && create) {
        if (::mkdirat(parent, name, mode) != 0 && errno != EEXIST) fail(errno, path);
        folder = Descriptor(::openat(parent, name, kFolderFlags));
    }
    if (!folder) fail(errno == ENOTDIR ? ELOOP : errno, path);
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) fail(errno, path);
    if (info.st_uid != ::getuid()) fail(EPERM, path);
    return folder;
}

}  // namespace

void deleteItem(const std::string& path) {
    const Located located = locate(path);
    const auto info = FolderStack::statusAt(located.parent.get(), located.name.c_str());
    if (!info) fail(errno, path);
    // A mount root (another device or mount than its folder's, a bind mount too) is a whole
    // mounted volume, never an item of the tree it is mounted on.
    const auto parentInfo = FolderStack::statusOf(located.parent.get());
    if (!parentInfo) fail(errno, path);
    if (FolderStack::isMountRootBelow(*info, *parentInfo)) fail(EXDEV, path);
    if (info->isFolder()) {
        deleteFolder(located.parent.get(), located.name, *info, path);
    } else if (::unlinkat(located.parent.get(), located.name.c_str(), 0) != 0) {
        fail(errno, path);
    }
}

std::string trashInfo(const std::string& originalPath, long long deletionTime) {
    const std::time_t time = static_cast<std::time_t>(deletionTime);
    std::tm local {};
    ::localtime_r(&time, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + percentEncoded(originalPath) + "\nDeletionDate=" + date + "\n";
}

std::string moveToTrash(const std::string& path, const std::string& home) {
    const Located located = locate(path);
    struct stat item {};
    if (::fstatat(located.parent.get(), located.name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, path);

    // The Trash folder of the item's file system.
    const auto homeParts = components(home);
    const Descriptor homeFolder = openFolder(homeParts, homeParts.size(), home);
    struct stat homeInfo {};
    if (::fstat(homeFolder.get(), &homeInfo) != 0) fail(errno, home);
    Descriptor trash;
    std::string trashPath;
    if (homeInfo.st_dev == item.st_dev) {
        trashPath = home + "/.Trash";
        trash = openOwnFolder(homeFolder.get(), ".Trash", trashPath, true);
    } else {
        // The top of the item's file system: the highest folder above it on the same device.
        const auto parts = components(path);
        std::size_t top = parts.size() - 1;
        while (top > 0) {
            const Descriptor above = openFolder(parts, top - 1, path);
            struct stat info {};
            if (::fstat(above.get(), &info) != 0) fail(errno, path);
            if (info.st_dev != item.st_dev) break;
            --top;
        }
        const Descriptor topFolder = openFolder(parts, top, path);
        std::string topPath;
        for (std::size_t i = 0; i < top; ++i) topPath += "/" + parts[i];
        const Descriptor trashes = [&] {
            Descriptor folder(::openat(topFolder.get(), ".Trashes", kFolderFlags));
            if (!folder && errno == ENOENT) {
                if (::mkdirat(topFolder.get(), ".Trashes", 01777) != 0 && errno != EEXIST) fail(EXDEV, path);
                ::fchmodat(topFolder.get(), ".Trashes", 01777, 0);
                folder = Descriptor(::openat(topFolder.get(), ".Trashes", kFolderFlags));
            }
            if (!folder) fail(errno == ENOTDIR ? ELOOP : errno, topPath + "/.Trashes");
            return folder;
        }();
        const std::string uid = std::to_string(::getuid());
        trashPath = topPath + "/.Trashes/" + uid;
        trash = openOwnFolder(trashes.get(), uid.c_str(), trashPath, true);
    }
    struct stat trashInfoStat {};
    if (::fstat(trash.get(), &trashInfoStat) != 0) fail(errno, trashPath);
    if (trashInfoStat.st_dev != item.st_dev) fail(EXDEV, path);
    const Descriptor records = openOwnFolder(trash.get(), ".trashinfo", trashPath + "/.trashinfo", true);

    const std::string record = trashInfo(path, static_cast<long long>(std::time(nullptr)));
    for (int attempt = 1; attempt < 10000; ++attempt) {
        std::string name = located.name;
        if (attempt > 1) {
            const auto dot = name.find_last_of('.');
            const bool hasExtension = dot != std::string::npos && dot > 0;
            const std::string suffix = " " + std::to_string(attempt);
            name = hasExtension ? name.substr(0, dot) + suffix + name.substr(dot) : name + suffix;
        }
        const std::string recordName = name + ".trashinfo";
        if (name.size() > 240) fail(ENAMETOOLONG, path);
        const int fd = ::openat(records.get(), recordName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            fail(errno, path);
        }
        const bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
        ::close(fd);
        if (!written) {
            ::unlinkat(records.get(), recordName.c_str(), 0);
            fail(EIO, path);
        }
        if (::syscall(SYS_renameat2, located.parent.get(), located.name.c_str(), trash.get(), name.c_str(),
                      RENAME_NOREPLACE) == 0) {
            return trashPath + "/" + name;
        }
        const int error = errno;
        ::unlinkat(records.get(), recordName.c_str(), 0);
        if (error == EEXIST) continue;
        fail(error, path);
    }
    fail(EEXIST, path);
}

}  // namespace sorvanto::FileRemoval
