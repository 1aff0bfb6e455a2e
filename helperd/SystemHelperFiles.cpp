#include "helperd/SystemHelperFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/MountIdentity.h"

namespace sorvanto::SystemHelperFiles {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens an absolute path refusing a symbolic link in any component, not only the last, where
// the kernel offers that; the kernel's path of the result is checked in any case.
int openWithoutLinks(const std::string& path) {
    open_how how{};
    how.flags = kDirectoryFlags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != E2BIG && errno != EINVAL)) return static_cast<int>(fd);
    return ::open(path.c_str(), kDirectoryFlags);
}

// The kernel's path of an open descriptor (what F_GETPATH gives elsewhere).
std::optional<std::string> kernelPath(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::array<char, 4097> buffer{};
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

bool isLocked(int directoryFD, const std::string& name) {
    const auto flags = FileFlags::read(directoryFD, name);
    // Flags that cannot be read are taken as locked: nothing is removed on a guess.
    return !flags || (*flags & kLockedMask) != 0;
}

}  // namespace

Failure Failure::io(int error) { return Failure(Kind::io, error, "io(" + std::to_string(error) + ")"); }
Failure Failure::changed() { return Failure(Kind::changed, 0, "changed"); }

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

void Descriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Status::sameMount(const Status& other) const { return device == other.device && mountID == other.mountID; }

std::optional<Status> statusAt(int directoryFD, const std::string& name) {
    struct statx info {};
    int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT;
    if (name.empty()) flags |= AT_EMPTY_PATH;
    if (::statx(directoryFD, name.c_str(), flags, STATX_BASIC_STATS | platform::MountIdentity::kStatxMask, &info) !=
        0) {
        return std::nullopt;
    }
    // Root never decides on a mount it cannot name: a kernel without mount ids refuses here.
    const auto mount = platform::MountIdentity::from(info);
    if (!mount) {
        errno = EOPNOTSUPP;
        return std::nullopt;
    }
    Status status;
    status.mode = info.stx_mode;
    status.links = info.stx_nlink;
    status.inode = info.stx_ino;
    status.device = (static_cast<std::uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
    status.mountID = mount->id;
    status.blocks = info.stx_blocks;
    status.mountRoot =
        (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return status;
}

Verified openVerified(const std::string& path) {
    Descriptor fd(openWithoutLinks(path));
    if (!fd) {
        if (errno == ELOOP || errno == ENOTDIR) throw Failure::changed();
        throw Failure::io(errno);
    }
    const auto status = statusAt(fd.get(), "");
    const auto actual = kernelPath(fd.get());
    // Paths are bytes here: a name that differs in any byte is another file.
    if (!status || !actual || *actual != path) throw Failure::changed();
    return Verified{std::move(fd), *status};
}

std::optional<std::vector<std::string>> entries(int directoryFD) {
    const int copy = ::fcntl(directoryFD, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    DIR* stream = ::fdopendir(copy);
    if (!stream) {
        ::close(copy);
        return std::nullopt;
    }
    // The copy shares its read position with the caller's descriptor.
    ::rewinddir(stream);
    std::vector<std::string> names;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
    while (const dirent* entry = ::readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // Names stay the bytes the folder holds: a name that is not UTF-8 is still that entry's
        // name, and decoding it could name another entry.
        names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    return names;
}

void walk(int fd, const Status& root, int depth, bool remove, const CancellationTest& cancelled,
          std::unordered_set<std::uint64_t>& inodes, Totals& totals) {
    // Every name is read before any is removed.
    const auto names = entries(fd);
    if (!names) {
        ++totals.kept;
        return;
    }
    for (const auto& name : *names) {
        if (cancelled && cancelled()) return;
        const auto status = statusAt(fd, name);
        if (!status) {
            ++totals.kept;
            continue;
        }
        if (!S_ISDIR(status->mode)) {
            if (!remove) {
                // A further link to an inode already counted adds nothing.
                if (status->links < 2 || inodes.insert(status->inode).second) {
                    totals.bytes += status->allocatedBytes();
                    ++totals.files;
                }
            } else if (isLocked(fd, name) || ::unlinkat(fd, name.c_str(), 0) != 0) {
                ++totals.kept;
            } else {
                ++totals.files;
                // The space of a file with other links stays in use until the last goes.
                if (status->links < 2) totals.bytes += status->allocatedBytes();
            }
            continue;
        }
        if (isLocked(fd, name) || !status->sameMount(root) || status->mountRoot || depth >= kDepthLimit) {
            ++totals.kept;
            continue;
        }
        Descriptor child(::openat(fd, name.c_str(), kDirectoryFlags));
        if (!child) {
            ++totals.kept;
            continue;
        }
        // The folder opened is the one just examined, not something swapped in since.
        const auto opened = statusAt(child.get(), "");
        if (!opened || opened->device != status->device || opened->inode != status->inode ||
            opened->mountID != status->mountID || !opened->sameMount(root)) {
            ++totals.kept;
            continue;
        }
        walk(child.get(), root, depth + 1, remove, cancelled, inodes, totals);
        child.reset();
        // Succeeds only when the walk emptied it; the outcome is neither counted nor reported.
        if (remove) ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

Totals run(const std::string& path, SystemHelperPolicy::Target target, bool remove, const CancellationTest& cancelled) {
    Totals totals;
    if (target == SystemHelperPolicy::Target::cacheDirectory) {
        auto folder = openVerified(path);
        std::unordered_set<std::uint64_t> inodes;
        walk(folder.fd.get(), folder.status, 0, remove, cancelled, inodes, totals);
        return totals;
    }

    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size()) throw Failure::changed();
    const std::string parentPath = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    auto parent = openVerified(parentPath);
    const auto status = statusAt(parent.fd.get(), name);
    if (!status) throw Failure::io(errno);
    if (!S_ISREG(status->mode) || !status->sameMount(parent.status)) throw Failure::changed();
    if (isLocked(parent.fd.get(), name)) {
        totals.kept = remove ? 1 : 0;
        return totals;
    }
    if (!remove) {
        totals.bytes = status->allocatedBytes();
        totals.files = 1;
        return totals;
    }
    if (::unlinkat(parent.fd.get(), name.c_str(), 0) != 0) throw Failure::io(errno);
    totals.files = 1;
    totals.bytes = status->links > 1 ? 0 : status->allocatedBytes();
    return totals;
}

}  // namespace sorvanto::SystemHelperFiles
