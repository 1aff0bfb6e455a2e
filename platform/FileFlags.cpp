#include "platform/FileFlags.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace sorvanto::FileFlags {

static_assert(AT_FDCWD == -100, "the header's default relies on this value");

std::optional<Status> status(int directoryFD, const char* name) {
    struct statx info {};
    if (::statx(directoryFD, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &info) != 0) {
        return std::nullopt;
    }
    Status result;
    if (info.stx_attributes_mask & STATX_ATTR_IMMUTABLE && info.stx_attributes & STATX_ATTR_IMMUTABLE) {
        result.flags |= kUserImmutable;
    }
    if (info.stx_attributes_mask & STATX_ATTR_APPEND && info.stx_attributes & STATX_ATTR_APPEND) {
        result.flags |= kUserAppend;
    }
    result.mode = info.stx_mode;
    result.device = ::makedev(info.stx_dev_major, info.stx_dev_minor);
    result.inode = info.stx_ino;
    return result;
}

std::optional<std::uint32_t> read(int directoryFD, const std::string& path) {
    const auto found = status(directoryFD, path.c_str());
    if (!found) return std::nullopt;
    return found->flags;
}

bool write(int fd, std::uint32_t flags) {
    int attributes = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &attributes) != 0) return false;
    attributes &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
    if (flags & (kUserImmutable | kSystemImmutable)) attributes |= FS_IMMUTABLE_FL;
    if (flags & (kUserAppend | kSystemAppend)) attributes |= FS_APPEND_FL;
    return ::ioctl(fd, FS_IOC_SETFLAGS, &attributes) == 0;
}

}  // namespace sorvanto::FileFlags
