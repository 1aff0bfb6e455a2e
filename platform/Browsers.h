#pragma once
// The browsers as this platform installs them: one catalogue for everything that knows a browser
// here. The rest of the system knows a browser by its bundle identifier (the browser lists, the
// privacy items, the cache folders); here a browser is installed as desktop entries (a
// distribution package, a Flatpak, a Snap) whose processes run an executable that the entry's
// Exec may only reach through a launcher script, keeps its profiles below the configuration
// folder (or inside its Flatpak's or snap's own folder), and may read extensions installed from
// outside its store from folders of the system.

#include <optional>
#include <string>
#include <vector>

namespace sorvanto::platform::Browsers {

struct Browser {
    std::string bundleID;
    std::string name;
    // The desktop-file ids of its entries, without ".desktop".
    std::vector<std::string> desktopIDs;
    // The absolute paths of the executables its processes run, where the packages put them.
    std::vector<std::string> executables;
    // A browser of the Chromium family: its user data folder below the configuration folder (the
    // same below its Flatpak's "config"), its Flatpak application id and its snap's name where
    // one is published; empty where this platform's builds keep none of their own.
    std::string configFolder;
    std::string flatpakID;
    std::string snap;
    // The folders of the system it reads extensions installed from outside its store from.
    std::vector<std::string> externalExtensionFolders;

    bool operator==(const Browser&) const = default;
};

const std::vector<Browser>& catalogue();

// The browser with this desktop-file id (or Flatpak application id).
std::optional<Browser> forDesktopID(const std::string& desktopID);
// The browser with this bundle identifier.
std::optional<Browser> forBundleID(const std::string& bundleID);

}  // namespace sorvanto::platform::Browsers
