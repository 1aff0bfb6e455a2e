// The whole inventory of a Mac-shaped tree: discovery, loading and the scan together, with the
// live loader (no metadata index, no restricted flag on this platform).

#include <gtest/gtest.h>

#include "modules/applications/AppDiscovery.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/tests/InventoryFixture.h"
#include "tests/support/TestSigner.h"

namespace sorvanto {
namespace {

using testsupport::AppSpec;
using testsupport::FakeMac;

class InventoryOfAMac : public testsupport::InventoryTest {
protected:
    // The record FakeMac's default bundle gives.
    InstalledApp expected(const std::string& path, const std::string& name, const std::string& identifier) const {
        InstalledApp app;
        app.path = path;
        app.name = name;
        app.bundleID = identifier;
        app.version = "1.0";
        app.build = "1";
        app.executableName = name;
        return app;
    }
};

TEST_F(InventoryOfAMac, RecordsInNameOrderWithTheirFields) {
    std::vector<InstalledApp> wanted;

    // App Store receipt.
    auto notes = app(applications(), "Notes Plus", "com.example.notesplus");
    mac.appStoreReceipt(notes);
    wanted.push_back(expected(notes, "Notes Plus", "com.example.notesplus"));
    wanted.back().store = "App Store";
    wanted.back().isAppStore = true;

    // System applications, one of them in Utilities (depth 2), one too deep to be walked.
    auto calendar = app(systemApplications(), "Calendar", "com.apple.iCal");
    wanted.push_back(expected(calendar, "Calendar", "com.apple.iCal"));
    wanted.back().store = "macOS";
    wanted.back().isAppleSystemApp = true;
    auto terminal = app(systemApplications() + "/Utilities", "Terminal", "com.apple.Terminal");
    wanted.push_back(expected(terminal, "Terminal", "com.apple.Terminal"));
    wanted.back().store = "macOS";
    wanted.back().isAppleSystemApp = true;
    app(systemApplications() + "/Utilities/More", "Buried", "com.apple.buried");

    // Setapp and Steam layouts.
    auto planner = app(applications() + "/Setapp", "Planner", "com.example.planner-setapp");
    wanted.push_back(expected(planner, "Planner", "com.example.planner-setapp"));
    wanted.back().store = "Setapp";
    auto steam = app(applications(), "Steam", "com.valvesoftware.steam");
    wanted.push_back(expected(steam, "Steam", "com.valvesoftware.steam"));
    wanted.back().store = "Steam";
    auto quest = app(applications() + "/Games", "Quest", "com.example.quest");
    mac.file(quest + "/Contents/MacOS/steam_appid.txt", "480");
    wanted.push_back(expected(quest, "Quest", "com.example.quest"));
    wanted.back().store = "Steam";

    // Electron, and the self-update framework with its keys.
    auto chat = app(applications(), "Chat", "com.example.chat");
    mac.framework(chat, "Electron Framework");
    wanted.push_back(expected(chat, "Chat", "com.example.chat"));
    wanted.back().isElectron = true;
    auto updater = mac.app(applications(), AppSpec{.name = "Updater",
                                                   .bundleIdentifier = "com.example.updater",
                                                   .shortVersion = "3.2",
                                                   .version = "320",
                                                   .extraStrings = {{"SUFeedURL", "https://example.com/feed.xml"},
                                                                    {"SUDefaultsDomain", "com.example.updater.su"}}});
    mac.framework(updater, "Sparkle");
    wanted.push_back(expected(updater, "Updater", "com.example.updater"));
    wanted.back().version = "3.2";
    wanted.back().build = "320";
    wanted.back().appcastFeed = "https://example.com/feed.xml";
    wanted.back().appcastDefaultsDomain = "com.example.updater.su";
    wanted.back().bundlesAppcast = true;

    // Nested helpers, among them a bundle inside the bundle, which is no application of its own.
    auto host = app(applications(), "Host", "com.example.host");
    mac.app(host + "/Contents/Library/LoginItems",
            AppSpec{.name = "HostHelper", .bundleIdentifier = "com.example.host.helper"});
    mac.app(host + "/Contents/XPCServices",
            AppSpec{.name = "Fetch", .bundleIdentifier = "com.example.host.fetch", .extension = "xpc"});
    mac.app(host + "/Contents/PlugIns",
            AppSpec{.name = "Share", .bundleIdentifier = "com.example.host.share", .extension = "appex"});
    mac.app(host + "/Contents/Helpers", AppSpec{.name = "Inner", .bundleIdentifier = "com.example.host.inner"});
    wanted.push_back(expected(host, "Host", "com.example.host"));
    wanted.back().relatedBundleIDs = {"com.example.host.helper", "com.example.host.fetch", "com.example.host.share",
                                      "com.example.host.inner"};

    // A damaged Info.plist and a plain file named like a bundle give nothing.
    mac.app(applications(), AppSpec{.name = "Broken", .infoPlist = std::string("\x00\x01garbage", 9)});
    mac.file(applications() + "/Notes.app", "not a bundle");

    // A link to a bundle elsewhere is listed under the link's path.
    auto linkedTarget = app(mac.system("/Users/Shared"), "Linked", "com.example.linked");
    auto linked = mac.symlink(linkedTarget, applications() + "/Linked.app");
    wanted.push_back(expected(linked, "Linked", "com.example.linked"));

    // The home's own Applications folder, with a browser web-application shim that is dropped.
    auto mine = app(mac.inHome("Applications"), "Mine", "com.example.mine");
    wanted.push_back(expected(mine, "Mine", "com.example.mine"));
    app(mac.inHome("Applications/Chrome Apps"), "Docs", "com.google.Chrome.app.docs");

    // A wrapped iPhone application.
    auto pocket = mac.wrappedApp(applications(), AppSpec{.name = "Pocket", .bundleIdentifier = "com.example.pocket"});
    wanted.push_back(expected(pocket, "Pocket", "com.example.pocket"));
    wanted.back().store = "App Store";
    wanted.back().isAppStore = true;
    wanted.back().build = "";
    wanted.back().executableName = std::nullopt;

    // Known only to the metadata index: one accepted, one in the home Library refused.
    auto indexed = app(mac.inHome("Games"), "Indexed", "com.example.indexed");
    wanted.push_back(expected(indexed, "Indexed", "com.example.indexed"));
    auto refused = app(mac.inHome("Library/Junk"), "Refused", "com.example.refused");

    // A signed bundle whose entitlements name application groups, when the signer can run.
    std::optional<std::string> signedPath;
    if (testsupport::TestSigner::toolsAvailable()) {
        testsupport::SignedAppSpec spec;
        spec.name = "Signed";
        spec.identifier = "com.example.signed";
        spec.entitlementsXml = FakeMac::xmlPropertyList(
            "<key>com.apple.security.application-groups</key>"
            "<array><string>ABCDE12345.com.example.shared</string></array>");
        signedPath = testsupport::TestSigner::makeApp(applications(), spec);
        InstalledApp app;
        app.path = *signedPath;
        app.name = "Signed";
        app.bundleID = "com.example.signed";
        app.executableName = "Signed";
        app.applicationGroups = {"ABCDE12345.com.example.shared"};
        wanted.push_back(app);
    }

    const auto paths = AppDiscovery::applicationPaths(mac.home(), false, [&](const std::vector<std::string>&) {
        return std::vector<std::string>{indexed, refused, notes};
    });
    const auto apps = AppInventory::scan(paths);

    std::stable_sort(wanted.begin(), wanted.end(), [](const InstalledApp& a, const InstalledApp& b) {
        return AppInventory::finderOrderLess(a.name, b.name);
    });
    std::vector<std::string> wantedNames, gotNames;
    for (const auto& app : wanted) wantedNames.push_back(app.name);
    for (const auto& app : apps) gotNames.push_back(app.name);
    ASSERT_EQ(gotNames, wantedNames);
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (signedPath && apps[i].path == *signedPath) {
            // Its version fields are the signer's; what matters here are the groups.
            EXPECT_EQ(apps[i].applicationGroups, wanted[i].applicationGroups);
            EXPECT_EQ(apps[i].bundleID, wanted[i].bundleID);
            continue;
        }
        EXPECT_EQ(apps[i], wanted[i]) << apps[i].path;
    }
    // The rest ran; without the signer the test reads as skipped (a failure under CI=true).
    if (!signedPath) GTEST_SKIP() << "clang and ld64.lld are needed for the signed bundle";
}

}  // namespace
}  // namespace sorvanto
