// The browser catalogue: a browser is found by any of its desktop ids or by its bundle id, and no
// id names two browsers (a lookup would then depend on the catalogue's order).
#include <gtest/gtest.h>

#include <set>

#include "platform/Browsers.h"

namespace sorvanto::platform {
namespace {

TEST(Browsers, ABrowserIsFoundByItsDesktopIdsAndItsBundleId) {
    const struct {
        const char* desktopID;
        std::optional<std::string> bundleID;
    } cases[] = {
        {"firefox-esr", "org.mozilla.firefox"},         {"org.mozilla.firefox", "org.mozilla.firefox"},  // the Flatpak
        {"chromium_chromium", "org.chromium.Chromium"},                                                  // the snap
        {"com.brave.Browser", "com.brave.Browser"},     {"google-chrome-unstable", "com.google.Chrome.dev"},
        {"org.gnome.Epiphany", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto browser = Browsers::forDesktopID(c.desktopID);
        EXPECT_EQ(browser ? std::optional<std::string>(browser->bundleID) : std::nullopt, c.bundleID) << c.desktopID;
        if (browser) {
            EXPECT_EQ(Browsers::forBundleID(browser->bundleID), browser);
        }
    }
}

TEST(Browsers, NoIdNamesTwoBrowsers) {
    std::set<std::string> bundleIDs;
    std::set<std::string> desktopIDs;
    for (const auto& browser : Browsers::catalogue()) {
        EXPECT_TRUE(bundleIDs.insert(browser.bundleID).second) << browser.bundleID;
        for (const auto& id : browser.desktopIDs) EXPECT_TRUE(desktopIDs.insert(id).second) << id;
        // A build with a Flatpak of the Chromium family keeps its profiles below its config folder.
        if (!browser.flatpakID.empty() && browser.bundleID != "org.mozilla.firefox") {
            EXPECT_FALSE(browser.configFolder.empty()) << browser.bundleID;
        }
    }
}

}  // namespace
}  // namespace sorvanto::platform
