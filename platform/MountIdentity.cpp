#include "platform/MountIdentity.h"

#include <sys/sysmacros.h>

#include <cerrno>

namespace sorvanto::platform::MountIdentity {

std::optional<Mount> from(const struct statx& status) {
    if ((status.stx_mask & (STATX_MNT_ID | kStatxUniqueMountId)) == 0) return std::nullopt;
    return Mount{makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_mnt_id};
}

std::optional<Mount> at(int directoryFD, const std::string& name) {
    struct statx status {};
    int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT;
    if (name.empty()) flags |= AT_EMPTY_PATH;
    if (::statx(directoryFD, name.c_str(), flags, kStatxMask, &status) != 0) return std::nullopt;
    auto mount = from(status);
    if (!mount) errno = EOPNOTSUPP;
    return mount;
}

}  // namespace sorvanto::platform::MountIdentity
