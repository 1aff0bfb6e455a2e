#include "ui/kit/LocationChoices.h"

#include <algorithm>

#include "platform/Localization.h"
#include "platform/MountTable.h"

namespace sorvanto::LocationChoices {
namespace {

std::vector<std::string> browsable(const std::vector<platform::MountedVolume>& volumes) {
    std::vector<std::string> paths{"/"};
    for (const auto& volume : volumes) {
        if (!volume.isRootFileSystem && volume.isBrowsable) paths.push_back(volume.path);
    }
    return paths;
}

std::string lastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

std::vector<std::string> folderShortcuts(const std::string& home) {
    std::vector<std::string> folders{home};
    const std::string base = home.size() > 1 && home.back() == '/' ? home.substr(0, home.size() - 1) : home;
    for (const char* name : {"Desktop", "Documents", "Downloads", "Movies", "Music", "Pictures"}) {
        folders.push_back(base + "/" + name);
    }
    return folders;
}

std::optional<std::vector<std::string>> volumesFromMountInfo(std::string_view mountInfo) {
    const auto mounts = platform::MountTable::parse(mountInfo);
    if (!mounts) return std::nullopt;
    return browsable(platform::MountedVolumes::volumesIn(*mounts));
}

std::vector<std::string> mountedVolumes() { return browsable(platform::MountedVolumes::list()); }

std::string displayName(const std::string& path) {
    if (path.empty()) return path;
    if (path.find_first_not_of('/') == std::string::npos) return tr("Startup Disk");
    return lastComponent(path);
}

std::string displayName(const std::string& path, const std::vector<platform::MountedVolume>& volumes) {
    if (path.find_first_not_of('/') != std::string::npos) {
        for (const auto& volume : volumes) {
            if (volume.path == path && !volume.name.empty()) return volume.name;
        }
    }
    return displayName(path);
}

std::string iconSymbol(const std::string& path, const std::string& home, const std::vector<std::string>& volumes) {
    if (path == home) return "house.fill";
    if (path.find_first_not_of('/') == std::string::npos) return "internaldrive.fill";
    if (std::find(volumes.begin(), volumes.end(), path) != volumes.end()) return "externaldrive.fill";
    return "folder.fill";
}

}  // namespace sorvanto::LocationChoices
