#pragma once
// Where the browsers keep their profiles for one home folder. The scanner and the readers ask
// this record instead of spelling the folders themselves, so the same code reads a Mac-shaped
// home (the fixtures) and the places the same browsers use on this platform (the live layer).

#include <optional>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace sorvanto {

struct BrowserRoots {
    // The folder below which Safari's files lie (its candidate paths are relative to it); none
    // where Safari does not exist.
    std::optional<std::string> safariHome;
    // The folder whose children are Firefox profiles, and the root its items stay inside.
    std::string firefoxProfiles;
    std::string firefoxAllowedRoot;
    // The profile folder of each row of the Chromium-family table, in table order; none for a
    // browser that has no build here.
    std::vector<std::optional<std::string>> chromiumFolders;
    // The root every Chromium-family item stays inside.
    std::string chromiumAllowedRoot;

    // The same browsers installed as Flatpak or snap packages keep their profiles inside their
    // sandbox's own folders. Each such folder is also the root its items stay inside; `kind`
    // names the packaging ("Flatpak", "Snap").
    struct Sandboxed {
        std::string folder;
        std::string kind;
        bool operator==(const Sandboxed&) const = default;
    };
    // Folders whose children are Firefox profiles.
    std::vector<Sandboxed> firefoxSandboxed;
    // User data folders of the Chromium family, with their row of the table.
    std::vector<std::pair<std::size_t, Sandboxed>> chromiumSandboxed;
    // The folder of the system's recent-item lists.
    std::string recentItems;
    // The desktop's list of recently used files (the freedesktop bookmark file
    // $XDG_DATA_HOME/recently-used.xbel), where the layout has one.
    std::optional<std::string> desktopRecentItems;

    // The Mac layout below `home`: Library/Safari, Library/Application Support/Firefox/Profiles,
    // Library/Application Support/<table folder> (Chromium, which only this platform's
    // distributions ship, has none), Library/Application Support/com.apple.sharedfilelist.
    static BrowserRoots mac(const std::string& home);
    // This platform's layout, below the configuration folder ($XDG_CONFIG_HOME for the home of
    // $HOME, else ~/.config): the Chromium family (google-chrome, microsoft-edge,
    // BraveSoftware/Brave-Browser, vivaldi, opera, chromium; Arc has no build here), and Firefox in
    // mozilla/firefox unless the home has ~/.mozilla/firefox, which Firefox keeps using where it
    // made its profiles there. No Safari. The recent-item lists keep the Mac folder, which does
    // not exist here. Where they exist: the Flatpak folders ~/.var/app/<application id> (Firefox's
    // .mozilla/firefox; the Chromium family's config/<the same folder as above>) and the snap
    // folders ~/snap/firefox/common/.mozilla/firefox and ~/snap/chromium/common/chromium.
    static BrowserRoots live(const std::string& home);

    bool operator==(const BrowserRoots&) const = default;
};

}  // namespace sorvanto
