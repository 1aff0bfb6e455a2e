/*
 * Builds a VolumeInfo for a path from whatever a Runtime reports about the volume holding it. The
 * live Runtime reads block counts with statvfs, turns them into bytes through capacities, then
 * resolves the path and looks its mount up to find a name. The two-argument of fills the gaps in
 * those values, so a volume without a name or free-space figure still gives a result. The name
 * lookup over a given mount table text shares nameOf with the live path, so both follow the same
 * naming rule.
 */
#include "model/VolumeInfo.h"

#include <sys/statvfs.h>

#include <climits>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/MountTable.h"
#include "platform/MountedVolumes.h"
#include "platform/Utf8.h"

namespace sorvanto {

namespace {

std::optional<std::string> realPath(const std::string& path) {
    // With a null buffer, realpath allocates the result with malloc, so it must be released with
    // free, not delete.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// "/a/b/" is "b", "/" is "/".
std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // The loop keeps the last character, so "///" also ends up here as "/".
    if (path == "/") return "/";
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A mount's label, else its mount point's last component; nothing for "/" without a label.
std::optional<std::string> nameOf(const platform::Mount& mount, const std::string& labelsFolder) {
    // An empty label counts as no label and falls through to the mount point.
    if (auto label = platform::MountedVolumes::labelOf(mount.source, labelsFolder); label && !label->empty()) {
        return repairUtf8(*label);
    }
    if (mount.mountPoint == "/") return std::nullopt;
    return repairUtf8(lastPathComponent(mount.mountPoint));
}

std::int64_t bytesOf(std::uint64_t blocks, std::uint64_t blockSize) {
    // The product of two 64-bit values can exceed 64 bits, so it is formed in 128 bits and capped
    // at the largest int64 instead of wrapping.
    unsigned __int128 bytes = static_cast<unsigned __int128>(blocks) * blockSize;
    constexpr auto kMost = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(bytes > kMost ? kMost : bytes);
}

std::optional<VolumeInfo::ResourceValues> liveResourceValues(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    VolumeInfo::ResourceValues values =
        VolumeInfo::capacities(info.f_blocks, info.f_bfree, info.f_bavail, info.f_frsize);
    // The name is optional: if the path cannot be resolved or no mount holds it, the capacities
    // are still returned.
    if (auto resolved = realPath(path)) {
        const auto mounts = platform::MountTable::current();
        if (const auto* mount = platform::MountTable::holding(*mounts, *resolved)) {
            values.volumeName = nameOf(*mount, platform::MountedVolumes::System{}.labelsFolder);
        }
    }
    return values;
}

}  // namespace

VolumeInfo::ResourceValues VolumeInfo::capacities(std::uint64_t blocks, std::uint64_t freeBlocks,
                                                  std::uint64_t availableBlocks, std::uint64_t blockSize) {
    // The blocks the file system keeps back for root are free but never the user's: they are
    // neither used nor available, so they stay out of the capacity, and used space (capacity
    // less available) is the blocks less the free ones, as the system's own tools count it.
    const std::uint64_t reserved = freeBlocks > availableBlocks ? freeBlocks - availableBlocks : 0;
    ResourceValues values;
    // With 1000 blocks, 300 free, 250 available and 4096-byte blocks, 50 are reserved: total is
    // 950 × 4096 = 3,891,200, available 1,024,000, and the difference is the 700 used blocks.
    values.totalCapacity = bytesOf(blocks > reserved ? blocks - reserved : 0, blockSize);
    values.availableCapacity = bytesOf(availableBlocks, blockSize);
    return values;
}

VolumeInfo::Runtime VolumeInfo::Runtime::live() { return Runtime{liveResourceValues}; }

std::optional<VolumeInfo> VolumeInfo::of(const std::string& url) { return of(url, Runtime::live()); }

std::optional<VolumeInfo> VolumeInfo::of(const std::string& url, const Runtime& runtime) {
    auto values = runtime.resourceValues(url);
    // Only a missing total gives nothing; a reported total of 0 still gives a VolumeInfo.
    if (!values || !values->totalCapacity) return std::nullopt;
    VolumeInfo info;
    info.url = url;
    info.total = *values->totalCapacity;
    info.available = values->availableCapacity.value_or(0);
    // The live values never set localizedName, so this branch serves other Runtimes.
    if (values->localizedName) {
        info.name = *values->localizedName;
    } else if (values->volumeName) {
        info.name = *values->volumeName;
    } else {
        // Uses the path as given, not its resolved form, so a link is named after itself.
        info.name = lastPathComponent(url);
    }
    info.availableForImportantUsage = values->availableCapacityForImportantUsage.value_or(info.available);
    return info;
}

std::optional<std::string> VolumeInfo::volumeName(const std::string& resolvedPath, std::string_view mountInfo,
                                                  const std::string& labelsFolder) {
    const auto mounts = platform::MountTable::parse(mountInfo);
    if (!mounts) return std::nullopt;
    const auto* mount = platform::MountTable::holding(*mounts, resolvedPath);
    if (!mount) return std::nullopt;
    return nameOf(*mount, labelsFolder);
}

}  // namespace sorvanto
