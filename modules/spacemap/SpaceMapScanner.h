#pragma once
// The Space Map's one scanner: walks a volume or folder once and builds its size tree. One node
// per folder and per file of at least 20,000,000 allocated bytes; smaller files are summed into
// their folder. Hard-linked files count once. Folders behind a privacy permission, on another
// volume, only in the cloud or unreadable are leaves of size 0. The folders directly inside the
// scanned one (or, when they are fewer than twice the walks, those one level further down) are
// walked in parallel, each by its own walk, and their trees joined under their folders' nodes.
//
// The start-up volume is "/": there the kernel's and the running system's own file systems
// (platform/MountedVolumes.h) are never entered, and a "System & Other" node makes the tree account for the whole
// used space of the volume.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/CloudLocations.h"
#include "model/ModuleScanner.h"
#include "model/ScanAccess.h"
#include "model/VolumeInfo.h"
#include "modules/spacemap/SpaceTree.h"

namespace sorvanto::SpaceMap {

// Paths never entered when the start-up volume is scanned (compared with the shown path): the
// mount points of the kernel's and the running system's own file systems.
std::set<std::string> excludedRootPaths();

struct WalkSetup {
    std::string path;  // the walked (and shown) path
    bool startupVolume = false;
    IgnoreList ignoreList;
    ScanAccess access = ScanAccess::unrestricted();
    CloudLocations cloud;
    double expectedBytes = 1;
    // The flags of a file in their BSD layout (locked, cloud only). Empty: every entry 0.
    std::function<std::uint32_t(const std::string& path, bool isFolder, std::int64_t bytes)> flags;
    // Walks running at once (at least 1).
    int width = 8;
    std::function<bool()> isCancelled;
    ProgressCallback progress;
};

// Walks `setup.path` into a compact tree whose root is named `rootName`. A cancelled walk
// returns what it has, with folders still open folded into their parents by size only.
SpaceTree walk(const WalkSetup& setup, const std::string& rootName);

class SpaceMapScanner : public ModuleScanner {
public:
    struct Runtime {
        std::function<ScanAccess()> access = [] { return ScanAccess::current(); };
        std::function<CloudLocations(const std::string& home, bool detectSynced)> cloud =
            [](const std::string& home, bool detect) { return CloudLocations::of(home, detect); };
        std::function<std::optional<VolumeInfo>(const std::string& path)> volume = [](const std::string& path) {
            return VolumeInfo::of(path);
        };
        // Whether a path is the root of a mounted volume.
        std::function<bool(const std::string& path)> isVolumeRoot;
        std::function<std::uint32_t(const std::string& path, bool isFolder, std::int64_t bytes)> flags;
        int width = 8;
    };

    SpaceMapScanner();
    explicit SpaceMapScanner(Runtime runtime);

    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;

private:
    Runtime runtime_;
};

}  // namespace sorvanto::SpaceMap
