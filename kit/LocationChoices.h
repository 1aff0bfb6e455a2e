#pragma once
// The quick choices of the location picker: the home folder and the standard user folders, or
// the mounted volumes a user would browse; and how a location is named and pictured. Qt-free.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MountedVolumes.h"
#include "platform/SystemPaths.h"

namespace sorvanto::LocationChoices {

// The home folder, then the user's Desktop, Documents, Downloads, Videos, Music and Pictures
// folders, in this order, wherever the desktop keeps them (platform/UserFolders.h: a localised
// "~/Téléchargements"; "~/Movies" on a Mac-shaped home); whether they exist is not checked.
std::vector<std::string> folderShortcuts(const std::string& home);

// The browsable volumes of a /proc/self/mountinfo text, in its order with "/" first: the
// volumes of platform/MountedVolumes.h that a file manager would show (real local and network
// file systems at their own top, not hidden, not the system's own places). Nothing when the
// text is not a mount table.
std::optional<std::vector<std::string>> volumesFromMountInfo(std::string_view mountInfo);

// The browsable volumes of the live mount table; just "/" when it cannot be read. With the
// system paths pointed at a Mac-shaped tree, that tree's volumes instead (volumesInTree).
std::vector<std::string> mountedVolumes();

// The volumes of a Mac-shaped tree: its root (its startup disk) first, then the folders in its
// /Volumes by name. Links there are left out, so that no choice leads outside the tree.
std::vector<std::string> volumesInTree(const platform::SystemPaths& paths);

// Whether the path is the startup disk: "/", or the root of the Mac-shaped tree the system paths
// point at.
bool isStartupDisk(const std::string& path);

// The name a location is shown under: its last component, and for "/" (or the root of the
// Mac-shaped tree the system paths point at) "Computer", as the file manager names it.
std::string displayName(const std::string& path);
// The same, with a mounted volume shown under its name (its label) from `volumes`.
std::string displayName(const std::string& path, const std::vector<platform::MountedVolume>& volumes);

// The symbol that pictures a location: a house for the home folder, a drive for "/" and for a
// mounted volume, a folder otherwise.
std::string iconSymbol(const std::string& path, const std::string& home, const std::vector<std::string>& volumes);

}  // namespace sorvanto::LocationChoices
