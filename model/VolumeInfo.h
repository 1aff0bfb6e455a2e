#pragma once
// One volume's name and capacities, for a path on it.
//
// On this platform the capacities come from statvfs(3) and the name from the mount table
// (platform/MountTable.h, the same the volume listing reads): the volume's label when its
// device has one (/dev/disk/by-label),
// else the last component of its mount point (so /media/u/Backup is "Backup"). The root
// volume without a label has no name, and the path's last component stands in, as for any
// volume without a name. The system reports no separate capacity for important usage, so
// that capacity equals the available one. The file system's reserve for root is not counted:
// the total is what the user can hold, and used space is blocks less free blocks.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Hashing.h"

namespace sorvanto {

struct VolumeInfo {
    std::string url;   // the path asked for, unchanged
    std::string name;  // the localized name, else the name, else the path's last component
    std::int64_t total = 0;
    std::int64_t available = 0;                   // 0 when not reported
    std::int64_t availableForImportantUsage = 0;  // equals available when not reported

    // What the system reports of the volume holding a path; each value may be missing.
    struct ResourceValues {
        std::optional<std::string> volumeName;
        std::optional<std::string> localizedName;
        std::optional<std::int64_t> totalCapacity;
        std::optional<std::int64_t> availableCapacity;
        std::optional<std::int64_t> availableCapacityForImportantUsage;
    };

    struct Runtime {
        // Nothing when the values cannot be read at all.
        std::function<std::optional<ResourceValues>(const std::string& path)> resourceValues;
        static Runtime live();
    };

    // The capacities of a file system from its block counts (statvfs: f_blocks, f_bfree,
    // f_bavail, f_frsize). The blocks reserved for root (free but not available) are left out of
    // the total, so total − available is the used space, blocks − free.
    static ResourceValues capacities(std::uint64_t blocks, std::uint64_t freeBlocks, std::uint64_t availableBlocks,
                                     std::uint64_t blockSize);

    // Nothing when the values cannot be read or hold no total capacity.
    static std::optional<VolumeInfo> of(const std::string& url);
    static std::optional<VolumeInfo> of(const std::string& url, const Runtime& runtime);

    // The live name lookup, on its own: the volume holding `resolvedPath` (an absolute path
    // without links) in the mount table text `mountInfo`, named by its label from the symbolic
    // links in `labelsFolder`, else by its mount point's last component; nothing for the root
    // mount point without a label, or when no mount holds the path.
    static std::optional<std::string> volumeName(const std::string& resolvedPath, std::string_view mountInfo,
                                                 const std::string& labelsFolder);

    bool operator==(const VolumeInfo&) const = default;
    std::size_t hash() const { return hashFields(url, name, total, available, availableForImportantUsage); }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::VolumeInfo);
