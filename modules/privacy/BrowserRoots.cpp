#include "modules/privacy/BrowserRoots.h"

#include <sys/stat.h>

#include <cstdlib>

#include "modules/privacy/PrivacyScanner.h"
#include "platform/BaseFolders.h"

namespace sorvanto {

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
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* ownHome = std::getenv("HOME");
    const std::string config =
        xdg && xdg[0] == '/' && ownHome && std::string(ownHome) == home ? std::string(xdg) : home + "/.config";
    BrowserRoots roots;
    // Firefox keeps a home's profiles where it first made them: the folder of old in the home,
    // else the configuration folder it uses since.
    roots.firefoxProfiles = home + "/.mozilla/firefox";
    struct stat status {};
    if (::lstat(roots.firefoxProfiles.c_str(), &status) != 0) roots.firefoxProfiles = config + "/mozilla/firefox";
    roots.firefoxAllowedRoot = roots.firefoxProfiles;
    for (const auto& browser : PrivacyScanner::chromiumBrowsers()) {
        if (browser.bundleID == "com.google.Chrome") {
            roots.chromiumFolders.push_back(config + "/google-chrome");
        } else if (browser.bundleID == "com.microsoft.edgemac") {
            roots.chromiumFolders.push_back(config + "/microsoft-edge");
        } else if (browser.bundleID == "com.brave.Browser") {
            roots.chromiumFolders.push_back(config + "/BraveSoftware/Brave-Browser");
        } else if (browser.bundleID == "com.vivaldi.Vivaldi") {
            roots.chromiumFolders.push_back(config + "/vivaldi");
        } else if (browser.bundleID == "com.operasoftware.Opera") {
            roots.chromiumFolders.push_back(config + "/opera");
        } else if (browser.bundleID == "org.chromium.Chromium") {
            roots.chromiumFolders.push_back(config + "/chromium");
        } else {
            roots.chromiumFolders.push_back(std::nullopt);
        }
    }
    roots.chromiumAllowedRoot = config;
    roots.recentItems = home + "/Library/Application Support/com.apple.sharedfilelist";
    roots.desktopRecentItems = platform::BaseFolders::of(home).data + "/recently-used.xbel";
    return roots;
}

}  // namespace sorvanto
