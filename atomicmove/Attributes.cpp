#include "atomicmove/Attributes.h"

#include "platform/MountIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace sorvanto::AtomicMove {

namespace {

constexpr unsigned kWanted =
    STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
constexpr unsigned kRequested = kWanted | platform::MountIdentity::kStatxMask;

bool fill(const struct statx& st, Attributes& out) {
    // Every field the proofs rest on must really have been reported.
    const auto mount = platform::MountIdentity::from(st);
    if ((st.stx_mask & kWanted) != kWanted || !mount) {
        errno = EOPNOTSUPP;
        return false;
    }
    out = Attributes{};
    out.device = mount->device;
    out.mount = mount->id;
    out.inode = st.stx_ino;
    out.mode = st.stx_mode;
    out.owner = st.stx_uid;
    out.group = st.stx_gid;
    out.linkCount = st.stx_nlink;
    // The same mapping as platform/FileFlags, read from the same statx call as the rest.
    if (st.stx_attributes_mask & STATX_ATTR_IMMUTABLE && st.stx_attributes & STATX_ATTR_IMMUTABLE)
        out.flags |= FileFlags::kUserImmutable;
    if (st.stx_attributes_mask & STATX_ATTR_APPEND && st.stx_attributes & STATX_ATTR_APPEND)
        out.flags |= FileFlags::kUserAppend;
    out.size = static_cast<std::int64_t>(st.stx_size);
    out.modificationSeconds = st.stx_mtime.tv_sec;
    out.modificationNanoseconds = st.stx_mtime.tv_nsec;
    out.changeSeconds = st.stx_ctime.tv_sec;
    out.changeNanoseconds = st.stx_ctime.tv_nsec;
    return true;
}

}  // namespace

bool Attributes::isRegular() const { return S_ISREG(mode); }
bool Attributes::isDirectory() const { return S_ISDIR(mode); }
bool Attributes::isSymbolicLink() const { return S_ISLNK(mode); }

bool StatAt(int directory, const char* name, Attributes& out) {
    struct statx st {};
    if (::statx(directory, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kRequested, &st) != 0) return false;
    return fill(st, out);
}

bool StatDescriptor(int fd, Attributes& out) {
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kRequested, &st) != 0)
        return false;
    return fill(st, out);
}

unsigned long long PrintedDevice(std::uint64_t device) {
    auto narrow = static_cast<std::int32_t>(static_cast<std::uint32_t>(device));
    return static_cast<unsigned long long>(static_cast<long long>(narrow));
}

std::string Identity(const Attributes& a) {
    char text[128];
    // Cannot truncate: five numbers of at most 20 digits each and their separators.
    (void)std::snprintf(text, sizeof text, "%llu:%llu:%o:%u:%u", PrintedDevice(a.device),
                        static_cast<unsigned long long>(a.inode), a.mode, a.owner, a.group);
    return text;
}

bool SameMount(const Attributes& a, const Attributes& b) { return a.device == b.device && a.mount == b.mount; }

bool IdentityMatch(const Attributes& a, const Attributes& b) {
    return a.device == b.device && a.inode == b.inode && a.mode == b.mode && a.owner == b.owner && a.group == b.group;
}

bool FullMatch(const Attributes& a, const Attributes& b) {
    return IdentityMatch(a, b) && a.linkCount == b.linkCount && a.size == b.size && a.flags == b.flags &&
           a.modificationSeconds == b.modificationSeconds && a.modificationNanoseconds == b.modificationNanoseconds &&
           a.changeSeconds == b.changeSeconds && a.changeNanoseconds == b.changeNanoseconds;
}

}  // namespace sorvanto::AtomicMove
