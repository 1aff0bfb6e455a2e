#pragma once
// The attribute record the tool pins every object with, read with statx, and the comparisons
// it proves objects against.
//
// Each record also carries the mount the object was reached through (platform/MountIdentity.h),
// read in the same call: a bind mount of a folder of the same file system has the same device,
// so "one file system" is decided on the device and the mount id together. A kernel that
// reports no mount id fails every read, as a missing field of the proofs does.
//
// File flags are kept in their BSD bit layout, with the platform's mapping of the inode
// attributes onto them (platform/FileFlags.h): immutable is the user-immutable flag and
// append-only the user-append flag. Both are among the flags the tool refuses.

#include "platform/FileFlags.h"

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace sorvanto::AtomicMove {

// The flags a payload node must not carry: user and system immutable and append-only, and
// restricted.
inline constexpr std::uint32_t LockedFlags = FileFlags::kUserImmutable | FileFlags::kUserAppend |
                                             FileFlags::kSystemImmutable | FileFlags::kSystemAppend |
                                             FileFlags::kSystemRestricted;

struct Attributes {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint64_t linkCount = 0;
    std::uint32_t flags = 0;
    std::int64_t size = 0;
    std::int64_t modificationSeconds = 0;
    std::int64_t modificationNanoseconds = 0;
    std::int64_t changeSeconds = 0;
    std::int64_t changeNanoseconds = 0;
    // The kernel's id of the mount the object lies on; not part of the identity texts.
    std::uint64_t mount = 0;

    bool isRegular() const;
    bool isDirectory() const;
    bool isSymbolicLink() const;
};

// Attributes of `name` inside the folder, never following a final symbolic link. On failure
// returns false with errno set.
bool StatAt(int directory, const char* name, Attributes& out);
// Attributes of the object a descriptor is open on (O_PATH descriptors included).
bool StatDescriptor(int fd, Attributes& out);

// The device number as the identity texts print it: taken as a signed 32-bit value and
// widened with its sign, so a number with the top bit set prints as a 20-digit number.
unsigned long long PrintedDevice(std::uint64_t device);

// "device:inode:mode:owner:group", the mode in octal with its type bits.
std::string Identity(const Attributes& attributes);

// Same device and same mount: a rename between the two can succeed, and a walk from one to the
// other crosses no mount point.
bool SameMount(const Attributes& a, const Attributes& b);

// Device, inode, mode, owner and group agree.
bool IdentityMatch(const Attributes& a, const Attributes& b);
// The identity plus link count, size, flags, modification and status-change times agree.
bool FullMatch(const Attributes& a, const Attributes& b);

}  // namespace sorvanto::AtomicMove
