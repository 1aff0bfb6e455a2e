#pragma once
// Which mount an object is reached through. The device number alone cannot tell a bind mount
// from the file system it shows: a folder bound into another place of the same file system
// keeps the device of that file system, but the kernel gives every mount an id of its own.
// Code that must not cross from one mount into another compares the device and the mount id.
//
// The id comes from statx. Where the kernel has them (6.8 on), ids that are never reused while
// the system runs are asked for, so a mount taken away and another put in its place cannot
// pass for the first; older kernels give the ordinary id. A kernel that reports no mount id at
// all (before 5.8) gives nothing here, and callers that decide on it refuse.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace sorvanto::platform::MountIdentity {

#ifdef STATX_MNT_ID_UNIQUE
inline constexpr unsigned int kStatxUniqueMountId = STATX_MNT_ID_UNIQUE;
#else
inline constexpr unsigned int kStatxUniqueMountId = 0x00004000U;  // the kernel's value (6.8)
#endif

// The bits to add to a statx request so that its result carries the mount id; read it with
// `from` from the same result, so the id belongs to the very object the other fields describe.
inline constexpr unsigned int kStatxMask = STATX_MNT_ID | kStatxUniqueMountId;

struct Mount {
    std::uint64_t device = 0;  // makedev(major, minor)
    std::uint64_t id = 0;      // the kernel's mount id (the unique form where it has one)
    bool operator==(const Mount&) const = default;
};

// The mount a statx result names; nothing when the kernel reported no mount id.
std::optional<Mount> from(const struct statx& status);

// The mount of `name` inside `directoryFD` (of the descriptor itself when `name` is empty),
// without following a final symbolic link or triggering an automount. Nothing, with errno
// set, when the object cannot be read, or (EOPNOTSUPP) when the kernel reports no mount id.
std::optional<Mount> at(int directoryFD, const std::string& name);

}  // namespace sorvanto::platform::MountIdentity
