#pragma once
// Installed applications for the manager's host, found as the uninstaller finds them: a few
// application bundles and their files are written into a Mac-shaped tree, then read back by the
// application inventory, the ownership index and the resource sources into uninstall items.
// Nothing here touches the real home or system folders as long as the current system root
// (platform::SystemPaths) and `home` point into a folder of the caller's.

#include <string>
#include <vector>

#include "model/CleanItem.h"

namespace sorvanto::DemoResults {

// The bundle path of the application whose files show every way a file can belong to it:
// identifier matches, a related identifier, name matches, a shared preference, an unproven
// group container, a crash report and an installer image.
std::string richApplicationPath(const std::string& root);

// Writes two applications that share a helper and a third one into `root`/Applications, and
// their Library files, a crash report and an installer image into `home`. Each application's
// Info.plist names the icon Contents/Resources/AppIcon.icns, which is left for the caller to
// draw. Throws std::filesystem::filesystem_error when a file cannot be written.
void writeApplications(const std::string& root, const std::string& home);

// One uninstall item per application found in the current system root's /Applications and the
// home's Applications folder, in the inventory's order: its bundle first, then every file that
// the ownership index (over the home's Library support entries), the crash-report finder and
// the installer-image finder attribute to it, shortest path first. A file found by several
// sources is one resource with the union of their evidence and owners. Every resource is
// measured, and the item's paths and size are those of its default selection.
std::vector<CleanItem> uninstallItems(const std::string& home);

}  // namespace sorvanto::DemoResults
