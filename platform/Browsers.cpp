/*
 * Holds the table of known browsers and finds an entry in it by desktop-file id or by bundle
 * identifier. Both lookups walk the same table from the top, compare whole strings with case, and
 * give a copy of the first match, or nothing. The table is constant once built, so the lookups
 * share no changing state and need no order of calls.
 */
#include "platform/Browsers.h"

#include <algorithm>

namespace sorvanto::platform::Browsers {

// The table is built on the first call and lives until the program ends, so the reference may be
// kept. The initializers name their fields, which must stay in the order Browser declares them; a
// field left out is empty, as configFolder is for Firefox and flatpakID for Chrome Beta. A
// configFolder may be more than one level deep ("BraveSoftware/Brave-Browser").
const std::vector<Browser>& catalogue() {
    static const std::vector<Browser> browsers{
        {.bundleID = "org.mozilla.firefox",
         .name = "Firefox",
         .desktopIDs = {"firefox-esr", "firefox", "org.mozilla.firefox", "firefox_firefox"},
         .executables = {"/usr/lib/firefox-esr/firefox-esr", "/usr/lib/firefox/firefox", "/usr/lib64/firefox/firefox",
                         "/opt/firefox/firefox", "/snap/firefox/current/usr/lib/firefox/firefox"},
         .flatpakID = "org.mozilla.firefox",
         .snap = "firefox"},
        {.bundleID = "com.google.Chrome",
         .name = "Google Chrome",
         .desktopIDs = {"google-chrome", "com.google.Chrome"},
         .executables = {"/opt/google/chrome/chrome"},
         .configFolder = "google-chrome",
         .flatpakID = "com.google.Chrome",
         .externalExtensionFolders = {"/opt/google/chrome/extensions", "/usr/share/google-chrome/extensions"}},
        {.bundleID = "com.google.Chrome.beta",
         .name = "Google Chrome Beta",
         .desktopIDs = {"google-chrome-beta"},
         .executables = {"/opt/google/chrome-beta/chrome"},
         .configFolder = "google-chrome-beta",
         .externalExtensionFolders = {"/opt/google/chrome-beta/extensions",
                                      "/usr/share/google-chrome-beta/extensions"}},
        {.bundleID = "com.google.Chrome.dev",
         .name = "Google Chrome Dev",
         .desktopIDs = {"google-chrome-unstable"},
         .executables = {"/opt/google/chrome-unstable/chrome"},
         .configFolder = "google-chrome-unstable"},
        {.bundleID = "org.chromium.Chromium",
         .name = "Chromium",
         .desktopIDs = {"chromium", "chromium-browser", "org.chromium.Chromium", "chromium_chromium"},
         .executables = {"/usr/lib/chromium/chromium", "/usr/lib/chromium-browser/chromium-browser",
                         "/usr/lib64/chromium-browser/chromium-browser",
                         "/snap/chromium/current/usr/lib/chromium-browser/chrome"},
         .configFolder = "chromium",
         .flatpakID = "org.chromium.Chromium",
         .snap = "chromium",
         .externalExtensionFolders = {"/usr/share/chromium/extensions", "/usr/lib/chromium/extensions"}},
        {.bundleID = "com.microsoft.edgemac",
         .name = "Microsoft Edge",
         .desktopIDs = {"microsoft-edge", "com.microsoft.Edge"},
         .executables = {"/opt/microsoft/msedge/msedge"},
         .configFolder = "microsoft-edge",
         .flatpakID = "com.microsoft.Edge",
         .externalExtensionFolders = {"/opt/microsoft/msedge/extensions", "/usr/share/microsoft-edge/extensions"}},
        {.bundleID = "com.brave.Browser",
         .name = "Brave",
         .desktopIDs = {"brave-browser", "com.brave.Browser"},
         .executables = {"/opt/brave.com/brave/brave"},
         .configFolder = "BraveSoftware/Brave-Browser",
         .flatpakID = "com.brave.Browser",
         .externalExtensionFolders = {"/opt/brave.com/brave/extensions", "/usr/share/brave/extensions"}},
        {.bundleID = "com.vivaldi.Vivaldi",
         .name = "Vivaldi",
         .desktopIDs = {"vivaldi-stable", "com.vivaldi.Vivaldi"},
         .executables = {"/opt/vivaldi/vivaldi-bin"},
         .configFolder = "vivaldi",
         .flatpakID = "com.vivaldi.Vivaldi",
         .externalExtensionFolders = {"/opt/vivaldi/extensions", "/usr/share/vivaldi/extensions"}},
        {.bundleID = "com.operasoftware.Opera",
         .name = "Opera",
         .desktopIDs = {"opera", "com.opera.Opera"},
         .executables = {"/usr/lib/x86_64-linux-gnu/opera/opera"},
         .configFolder = "opera",
         .flatpakID = "com.opera.Opera",
         .externalExtensionFolders = {"/usr/lib/x86_64-linux-gnu/opera/extensions"}},
    };
    return browsers;
}

// Only desktopIDs is searched. A Flatpak application id is found because each flatpakID in the
// table is also listed among its entry's desktopIDs, so a new entry has to name it in both places.
// "firefox_firefox" gives Firefox, while "firefox.desktop" gives nothing, since the suffix is not
// stripped here.
std::optional<Browser> forDesktopID(const std::string& desktopID) {
    for (const auto& browser : catalogue()) {
        // An id listed under two browsers would go to the earlier one, so ids have to stay unique
        // across the table.
        if (std::find(browser.desktopIDs.begin(), browser.desktopIDs.end(), desktopID) != browser.desktopIDs.end()) {
            return browser;
        }
    }
    return std::nullopt;
}

// A bundle identifier is not interchangeable with a Flatpak id, even where the two look alike:
// Edge is found here as "com.microsoft.edgemac", and "com.microsoft.Edge" gives nothing. Because
// the whole string is compared, "com.google.Chrome.beta" does not fall back to the entry for
// "com.google.Chrome".
std::optional<Browser> forBundleID(const std::string& bundleID) {
    for (const auto& browser : catalogue()) {
        if (browser.bundleID == bundleID) return browser;
    }
    return std::nullopt;
}

}  // namespace sorvanto::platform::Browsers
