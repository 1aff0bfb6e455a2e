#include "cleaning/FileRemoval.h"
#include "model/FolderStack.h"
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

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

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
    return platform::Trash::trashInfo(originalPath, deletionTime);
}

std::string moveToTrash(const std::string& path, const std::string& home) {
    return platform::Trash::moveToTrash(path, home);
}

}  // namespace sorvanto::FileRemoval
