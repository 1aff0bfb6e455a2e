#pragma once
// File flags in their BSD bit layout. This platform keeps two of them, as inode attributes:
// "immutable" stands for the user-immutable (locked) flag and "append only" for the
// user-append-only flag. The other bits never appear here but keep their values so that masks
// written for the BSD layout mean the same.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace sorvanto::FileFlags {

inline constexpr std::uint32_t kUserImmutable = 0x00000002;
inline constexpr std::uint32_t kUserAppend = 0x00000004;
inline constexpr std::uint32_t kUserDataVault = 0x00000080;
inline constexpr std::uint32_t kSystemImmutable = 0x00020000;
inline constexpr std::uint32_t kSystemAppend = 0x00040000;
inline constexpr std::uint32_t kSystemRestricted = 0x00080000;

// Locking and restriction flags that make an item untouchable.
inline constexpr std::uint32_t kLockingMask = 0x000E0086;

// The flags of the item at `path` relative to `directoryFD` (AT_FDCWD for absolute or working-
// folder paths), without following a final symbolic link. Nothing when the item cannot be read.
std::optional<std::uint32_t> read(int directoryFD, const std::string& path);
inline std::optional<std::uint32_t> read(const std::string& path) { return read(-100 /* AT_FDCWD */, path); }

// The flags of the item at `name` relative to `directoryFD`, a final link not followed, with what a
// walk needs of its status, all from one status read. Nothing when the item cannot be read.
struct Status {
    std::uint32_t flags = 0;
    mode_t mode = 0;
    dev_t device = 0;
    ino_t inode = 0;
};
std::optional<Status> status(int directoryFD, const char* name);

// Sets or clears the immutable and append-only flags of an open file or folder (needs root on
// this platform). Other bits are ignored. Returns false with errno set on failure.
bool write(int fd, std::uint32_t flags);

}  // namespace sorvanto::FileFlags
