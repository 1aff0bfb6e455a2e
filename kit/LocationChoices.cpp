/*
 * Lists the places a location picker offers and decides how each one is named and pictured.
 * mountedVolumes and isStartupDisk both consult the current system paths, so a redirected root
 * changes the list and the naming together. iconSymbol and the longer displayName work on volumes
 * passed in by the caller and read no mount table themselves.
 */
#include "kit/LocationChoices.h"

#include <algorithm>
#include <filesystem>

#include "platform/Localization.h"
#include "platform/MountTable.h"
#include "platform/SystemPaths.h"
#include "platform/UserFolders.h"

namespace sorvanto::LocationChoices {
namespace {

// "/" is put in by hand and the root file system's own entry skipped, so it comes first, exactly
// once, even for an empty list.
std::vector<std::string> browsable(const std::vector<platform::MountedVolume>& volumes) {
    std::vector<std::string> paths{"/"};
    for (const auto& volume : volumes) {
        if (!volume.isRootFileSystem && volume.isBrowsable) paths.push_back(volume.path);
    }
    return paths;
}

// "/media/disk/" gives "disk". Trimming stops at one character, so "/" gives an empty text, which
// is why displayName handles the startup disk before calling this.
std::string lastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

std::vector<std::string> folderShortcuts(const std::string& home) {
    std::vector<std::string> folders{home};
    for (auto& folder : platform::UserFolders::of(home).all()) folders.push_back(std::move(folder));
    return folders;
}

std::optional<std::vector<std::string>> volumesFromMountInfo(std::string_view mountInfo) {
    const auto mounts = platform::MountTable::parse(mountInfo);
    if (!mounts) return std::nullopt;
    return browsable(platform::MountedVolumes::volumesIn(*mounts));
}

std::vector<std::string> volumesInTree(const platform::SystemPaths& paths) {
    std::vector<std::string> volumes{paths.resolve("/")};
    std::vector<std::string> found;
    std::error_code error;
    // A missing or unreadable folder sets the error and skips the loop, leaving just the root.
    for (std::filesystem::directory_iterator it(paths.resolve("/Volumes"), error), end; !error && it != end;
         it.increment(error)) {
        // Folders only, never a link that could lead out of the tree.
        if (it->is_directory(error) && !it->is_symlink(error)) found.push_back(it->path().string());
    }
    // Directory order is unspecified. Only the found folders are sorted, so the root stays in
    // front.
    std::sort(found.begin(), found.end());
    volumes.insert(volumes.end(), found.begin(), found.end());
    return volumes;
}

std::vector<std::string> mountedVolumes() {
    const auto paths = platform::SystemPaths::current();
    if (paths.root != "/") return volumesInTree(paths);
    return browsable(platform::MountedVolumes::list());
}

std::string displayName(const std::string& path) {
    if (path.empty()) return path;
    // The disk holding "/", as the file manager lists it among the computer's places.
    if (isStartupDisk(path)) return tr("Computer");
    return lastComponent(path);
}

bool isStartupDisk(const std::string& path) {
    // "/" and "///" both count as the startup disk, while an empty path does not.
    if (path.find_first_not_of('/') == std::string::npos) return !path.empty();
    const auto paths = platform::SystemPaths::current();
    return paths.root != "/" && paths.strip(path) == "/";
}

std::string displayName(const std::string& path, const std::vector<platform::MountedVolume>& volumes) {
    // A path made only of slashes skips the labels, so "/" stays "Computer" even if its volume has
    // one. Other paths must match a volume's path exactly; an unlabelled volume falls back to its
    // last component.
    if (path.find_first_not_of('/') != std::string::npos) {
        for (const auto& volume : volumes) {
            if (volume.path == path && !volume.name.empty()) return volume.name;
        }
    }
    return displayName(path);
}

std::string iconSymbol(const std::string& path, const std::string& home, const std::vector<std::string>& volumes) {
    // The order matters: a home folder on its own volume still gets the house, and the startup
    // disk, itself in the volume list, is not drawn as an external drive.
    if (path == home) return "house.fill";
    if (isStartupDisk(path)) return "internaldrive.fill";
    if (std::find(volumes.begin(), volumes.end(), path) != volumes.end()) return "externaldrive.fill";
    return "folder.fill";
}

}  // namespace sorvanto::LocationChoices
