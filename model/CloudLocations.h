#pragma once
// Where the user's cloud-synced content lies, so that no scan downloads cloud-only content and
// no whole cloud drive is removed: the cloud drive tree (home + "/Library/Mobile Documents"),
// the File Provider tree (home + "/Library/CloudStorage"), and Desktop and Documents when
// they are synced.
//
// Every answer comes from path text, the status of a path without following a final link and
// attribute names; nothing reads file contents. Paths are compared as plain text in the form the
// caller gives, nothing is resolved. Values are built per scan and are safe to share between
// threads.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Hashing.h"

namespace sorvanto {

enum class CloudStatus {
    none,     // not under any synced root and not a placeholder
    evicted,  // a cloud-only placeholder: its content is not on this machine
    local,    // present on this machine under a synced root
};

std::string toRaw(CloudStatus status);
std::optional<CloudStatus> cloudStatusFromRaw(std::string_view raw);

struct CloudLocations {
    std::string home;
    // The full paths of Desktop and Documents of that home, in this order, each only when synced.
    std::vector<std::string> syncedHomeFolders;

    // What building the value asks of the system.
    struct Probes {
        // True when reading the item would be blocked (privacy-protected, no Full Disk Access).
        std::function<bool(const std::string& path)> blocksAccess;
        // The folder's "is ubiquitous item" resource value; nothing when it cannot be read.
        // This platform has no such value, so the live probe always answers nothing.
        std::function<std::optional<bool>(const std::string& path)> isUbiquitousItem;

        static Probes live();
    };

    // The file flags of an item in their BSD layout, without following a final link; nothing
    // when the status call fails.
    using FlagsProbe = std::function<std::optional<std::uint32_t>(const std::string& path)>;
    // The display name of the application with a bundle identifier, if one is known.
    using NameLookup = std::function<std::optional<std::string>(const std::string& bundleID)>;

    // The flag of a cloud-only placeholder whose content is not on disk.
    static constexpr std::uint32_t kDatalessFlag = 0x40000000;

    // Callers pass true only when neither Desktop nor Documents is blocked for the scan, so
    // that probing them raises no privacy prompt.
    static CloudLocations of(const std::string& home, bool detectSyncedFolders);
    static CloudLocations of(const std::string& home, bool detectSyncedFolders, const Probes& probes);

    std::string mobileDocuments() const;  // home + "/Library/Mobile Documents"
    std::string cloudStorage() const;     // home + "/Library/CloudStorage"
    std::string iCloudDrive() const;      // mobileDocuments() + "/com~apple~CloudDocs"

    // The two trees, then the synced home folders.
    std::vector<std::string> syncedRoots() const;
    // The first synced root that equals the path or holds it.
    std::optional<std::string> syncedRoot(const std::string& path) const;

    // evicted for a placeholder, else local under a synced root, else none.
    CloudStatus status(const std::string& path) const;
    CloudStatus status(const std::string& path, const FlagsProbe& flags) const;

    // Whether the path is a folder that holds a whole drive, account or application container.
    // Callers that protect roots also count a folder carrying a root marker
    // (CloudFiles::carriesRootMarker).
    bool isDriveRoot(const std::string& path) const;

    // The readable name of the drive or container holding the path; none for the two trees
    // themselves and for paths outside them.
    std::optional<std::string> driveName(const std::string& path) const;
    std::optional<std::string> driveName(const std::string& path, const NameLookup& appName) const;

    // The readable name of a folder name inside the cloud drive tree: the application's name
    // for an "iCloud~com~example~Notes" container, else the last piece of its identifier.
    static std::string containerName(const std::string& folderName);
    static std::string containerName(const std::string& folderName, const NameLookup& appName);

    bool operator==(const CloudLocations&) const = default;
    std::size_t hash() const { return hashFields(home, syncedHomeFolders); }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::CloudLocations);
