#include "modules/privacy/BrowserRoots.h"

#include <sys/stat.h>

#include <cstdlib>

#include "modules/privacy/PrivacyScanner.h"
#include "platform/Flatpak.h"
#include "platform/BaseFolders.h"
#include "platform/Browsers.h"

namespace sorvanto {

namespace {

// Where a Chromium-family browser keeps its user data on this platform (the browser catalogue):
// nothing where this platform's builds keep none.
std::optional<platform::Browsers::Browser> linuxPlace(const std::string& bundleID) {
    auto browser = platform::Browsers::forBundleID(bundleID);
    if (!browser || browser->configFolder.empty()) return std::nullopt;
    return browser;
}

// A real folder, not a link to one: a sandbox's folder is read only where it is what it says.
bool isFolder(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

BrowserRoots BrowserRoots::mac(const std::string& home) {
    const std::string support = home + "/Library/Application Support";
    BrowserRoots roots;
    roots.safariHome = home;
    roots.firefoxProfiles = support + "/Firefox/Profiles";
    roots.firefoxAllowedRoot = support + "/Firefox";
    for (const auto& browser : PrivacyScanner::chromiumBrowsers()) {
        if (browser.bundleID == "org.chromium.Chromium") {
            roots.chromiumFolders.push_back(std::nullopt);
        } else {
            roots.chromiumFolders.push_back(support + "/" + browser.folder);
        }
    }
    roots.chromiumAllowedRoot = support;
    roots.recentItems = support + "/com.apple.sharedfilelist";
    return roots;
}

BrowserRoots BrowserRoots::live(const std::string& home) {
    // The configuration folder: $XDG_CONFIG_HOME for the home of $HOME, else ~/.config.
    const std::string config = platform::BaseFolders::ofSessionHome(home).config;
    BrowserRoots roots;
    // Firefox keeps a home's profiles where it first made them: the folder of old in the home,
    // else the configuration folder it uses since.
    roots.firefoxProfiles = home + "/.mozilla/firefox";
    struct stat status {};
    if (::lstat(roots.firefoxProfiles.c_str(), &status) != 0) roots.firefoxProfiles = config + "/mozilla/firefox";
    roots.firefoxAllowedRoot = roots.firefoxProfiles;
    for (const auto& browser : PrivacyScanner::chromiumBrowsers()) {
        const auto place = linuxPlace(browser.bundleID);
        roots.chromiumFolders.push_back(place ? std::optional<std::string>(config + "/" + place->configFolder)
                                              : std::nullopt);
        if (!place) continue;
        const std::size_t row = roots.chromiumFolders.size() - 1;
        const std::string flatpak =
            platform::Flatpak::appData(home, place->flatpakID) + "/config/" + place->configFolder;
        if (isFolder(flatpak)) roots.chromiumSandboxed.push_back({row, {flatpak, "Flatpak"}});
        if (!place->snap.empty()) {
            const std::string snap = home + "/snap/" + place->snap + "/common/" + place->configFolder;
            if (isFolder(snap)) roots.chromiumSandboxed.push_back({row, {snap, "Snap"}});
        }
    }
    for (const auto& [folder, kind] : std::vector<std::pair<std::string, std::string>>{
             {platform::Flatpak::appData(home, "org.mozilla.firefox") + "/.mozilla/firefox", "Flatpak"},
             {home + "/snap/firefox/common/.mozilla/firefox", "Snap"}}) {
        if (isFolder(folder)) roots.firefoxSandboxed.push_back({folder, kind});
    }
    roots.chromiumAllowedRoot = config;
    roots.recentItems = home + "/Library/Application Support/com.apple.sharedfilelist";
    roots.desktopRecentItems = platform::BaseFolders::of(home).data + "/recently-used.xbel";
    return roots;
}

}  // namespace sorvanto
