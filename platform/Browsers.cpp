#include "platform/Browsers.h"

#include <algorithm>

namespace sorvanto::BrowserPrograms {

const std::vector<Browser>& table() {
    static const std::vector<Browser> browsers{
        {"org.mozilla.firefox",
         "Firefox",
         {"firefox-esr", "firefox", "org.mozilla.firefox", "firefox_firefox"},
         {"/usr/lib/firefox-esr/firefox-esr", "/usr/lib/firefox/firefox", "/usr/lib64/firefox/firefox",
          "/opt/firefox/firefox", "/snap/firefox/current/usr/lib/firefox/firefox"}},
        {"org.chromium.Chromium",
         "Chromium",
         {"chromium", "chromium-browser", "org.chromium.Chromium", "chromium_chromium"},
         {"/usr/lib/chromium/chromium", "/usr/lib/chromium-browser/chromium-browser",
          "/usr/lib64/chromium-browser/chromium-browser", "/snap/chromium/current/usr/lib/chromium-browser/chrome"}},
        {"com.google.Chrome", "Google Chrome", {"google-chrome", "com.google.Chrome"}, {"/opt/google/chrome/chrome"}},
        {"com.google.Chrome.beta", "Google Chrome Beta", {"google-chrome-beta"}, {"/opt/google/chrome-beta/chrome"}},
        {"com.google.Chrome.dev",
         "Google Chrome Dev",
         {"google-chrome-unstable"},
         {"/opt/google/chrome-unstable/chrome"}},
        {"com.microsoft.edgemac",
         "Microsoft Edge",
         {"microsoft-edge", "com.microsoft.Edge"},
         {"/opt/microsoft/msedge/msedge"}},
        {"com.brave.Browser", "Brave", {"brave-browser", "com.brave.Browser"}, {"/opt/brave.com/brave/brave"}},
        {"com.vivaldi.Vivaldi", "Vivaldi", {"vivaldi-stable", "com.vivaldi.Vivaldi"}, {"/opt/vivaldi/vivaldi-bin"}},
        {"com.operasoftware.Opera", "Opera", {"opera", "com.opera.Opera"}, {"/usr/lib/x86_64-linux-gnu/opera/opera"}},
    };
    return browsers;
}

std::optional<Browser> forDesktopID(const std::string& desktopID) {
    for (const auto& browser : table()) {
        if (std::find(browser.desktopIDs.begin(), browser.desktopIDs.end(), desktopID) != browser.desktopIDs.end()) {
            return browser;
        }
    }
    return std::nullopt;
}

std::optional<Browser> forBundleID(const std::string& bundleID) {
    for (const auto& browser : table()) {
        if (browser.bundleID == bundleID) return browser;
    }
    return std::nullopt;
}

}  // namespace sorvanto::BrowserPrograms
