#pragma once
// The browsers as this platform installs them. The rest of the system knows a browser by its
// bundle identifier (the browser lists, the privacy items, the cache folders); here a browser is
// installed as desktop entries (a distribution package, a Flatpak, a Snap) whose processes run
// an executable that the entry's Exec may only reach through a launcher script. The table
// joins the two, so that a running browser is recognised as the browser it is.

#include <optional>
#include <string>
#include <vector>

namespace sorvanto::BrowserPrograms {

struct Browser {
    std::string bundleID;
    std::string name;
    // The desktop-file ids of its entries, without ".desktop".
    std::vector<std::string> desktopIDs;
    // The absolute paths of the executables its processes run, where the packages put them.
    std::vector<std::string> executables;

    bool operator==(const Browser&) const = default;
};

const std::vector<Browser>& table();

// The browser with this desktop-file id (or Flatpak application id).
std::optional<Browser> forDesktopID(const std::string& desktopID);
// The browser with this bundle identifier.
std::optional<Browser> forBundleID(const std::string& bundleID);

}  // namespace sorvanto::BrowserPrograms
