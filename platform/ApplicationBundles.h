#pragma once
// The stand-in for the system's application registry: application bundles ("X.app" folders
// with Contents/Info.plist) found in the system's Applications folder and the user's
// ~/Applications, and in their subfolders, by the bundle identifier their Info.plist gives.
//
// The folders are read into a catalogue that is kept while none of the folders it read has
// changed (same inode, modification and change time), so repeated lookups cost a few status
// calls. An Info.plist edited inside an existing bundle is noticed when its folder next
// changes, as a registry notices a bundle when it is registered again.

#include <optional>
#include <string>
#include <vector>

namespace sorvanto::platform::ApplicationBundles {

// The folders searched, in order: "/Applications" under the current SystemPaths root, then the
// user's home folder plus "/Applications" (left out without a home folder).
std::vector<std::string> searchFolders();

// The CFBundleIdentifier of the bundle's Contents/Info.plist (binary or XML), or nothing.
std::optional<std::string> bundleIdentifier(const std::string& bundlePath);

// The paths of every application bundle with the identifier, in search order: folder by
// folder, and in each folder entries in byte order of their names, a subfolder's bundles at
// its place. Bundles are not searched inside; subfolders that are not bundles are, up to three
// levels down, without following symbolic links (a link named "X.app" to a bundle counts).
std::vector<std::string> applications(const std::string& bundleID, const std::vector<std::string>& folders);
std::vector<std::string> applications(const std::string& bundleID);

// The same, the identifier compared without regard to ASCII case, as the system's registry
// compares bundle identifiers ("com.example.editor" finds "com.example.Editor").
std::vector<std::string> applicationsIgnoringCase(const std::string& bundleID, const std::vector<std::string>& folders);
std::vector<std::string> applicationsIgnoringCase(const std::string& bundleID);

// The file manager's name of a path: its last component, as stored (no extension hidden).
std::string displayName(const std::string& path);

}  // namespace sorvanto::platform::ApplicationBundles
