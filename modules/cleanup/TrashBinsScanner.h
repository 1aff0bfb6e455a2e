#pragma once
// What already lies in the user's trash bins: the home Trash, the iCloud Drive Trash folders and
// the user's Trash on other local drives, as one "Trash Bins" category. The home Trash and the
// drives' Trash folders are the desktop's (platform/Trash.h): what a Trash folder holds is its
// files/ folder, whose entries are offered (their records in info/ go with them when a run
// deletes them).
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/ModuleScanner.h"

namespace sorvanto {

class TrashBinsScanner : public ModuleScanner {
public:
    struct TrashVolume {
        std::string path;
        std::string name;
        bool isRootFileSystem = false;
        bool isLocal = false;
        bool isBrowsable = false;
        bool isReadOnly = true;
        bool isRemovableOrEjectable = true;
        bool operator==(const TrashVolume&) const = default;
        // The mounted volumes (platform/MountedVolumes.h), in the mount table's order.
        static std::vector<TrashVolume> mounted();
    };

    std::set<std::string> disabledGroups;
    std::function<std::vector<TrashVolume>()> volumes = TrashVolume::mounted;
    // The allocated size of one Trash entry; empty: the file walker's allocated-size walk.
    std::function<std::int64_t(const std::string& entry)> entrySize;

    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;

    static std::optional<CleanItem> userTrash(const ScanContext& context);
    static std::optional<CleanItem> userTrash(const ScanContext& context,
                                              const std::function<std::int64_t(const std::string&)>& entrySize);
    static std::vector<CleanItem> iCloudTrashItems(const ScanContext& context, std::optional<bool> fullDiskAccess);
    std::vector<CleanItem> volumeTrashItems(const ScanContext& context, std::optional<bool> fullDiskAccess) const;
    static std::vector<std::string> iCloudTrashFolders(const std::string& home);
};

}  // namespace sorvanto
