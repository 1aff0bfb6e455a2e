/*
 * Checks how update offers are worded and when they are withheld. The bench puts one bundle on a
 * fake Mac and supplies a runtime whose signature, static check and archive probe answer from
 * plain fields, so a test alters a field or the bundle and asks the gate again. A policy is
 * captured from the bundle and the download address first, then handed to the gate, which must
 * refuse once the bundle no longer agrees with it. The item builders take the same inputs and turn
 * a release into an item with its text, action and update details.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "model/SafetyGuard.h"
#include "modules/applications/updates/AppUpdateItems.h"
#include "modules/applications/updates/ArchiveVerification.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

using AppcastSignatureVerification::Policy;
using testsupport::AppSpec;
using testsupport::FakeMac;

// The version and build given here are the same "2.4" and "240" that the bench's policy is
// captured with, so a release from this helper and that policy describe one update.
AppcastRelease feedRelease(const std::string& url, const std::string& type = "application") {
    AppcastRelease release;
    release.version = "2.4";
    release.displayVersion = "2.4";
    release.buildVersion = "240";
    release.downloadURL = url;
    release.installationType = type;
    return release;
}

TEST(UpdateItemText, SourceStringsIdsAndActionIds) {
    struct Case {
        std::string type;
        std::string url;
        std::string source;
    };
    // The address is carried into the source as written: the space, the query and the %20 of the
    // first case come back untouched, so encoding or decoding it on the way would break the match.
    const std::vector<Case> feeds = {
        {"application", "https://dl.example/Viewer 2.4.dmg?x=1&y=%20",
         "appcast:https://dl.example/Viewer 2.4.dmg?x=1&y=%20"},
        {"package", "https://dl.example/Viewer.pkg", "appcastpkg:https://dl.example/Viewer.pkg"},
        // Only the exact lower-case type is a package.
        {"Package", "https://dl.example/Viewer.pkg", "appcast:https://dl.example/Viewer.pkg"},
        {"", "https://dl.example/v", "appcast:https://dl.example/v"},
    };
    for (const auto& c : feeds) {
        EXPECT_EQ(AppUpdateItems::feedSource(feedRelease(c.url, c.type)), c.source) << c.type;
        EXPECT_EQ(AppUpdateItems::customActionID(AppUpdateItems::feedSource(feedRelease(c.url, c.type))),
                  "update|" + c.source);
    }
    HomebrewCasks::Release cask;
    cask.downloadURL = "https://dl.example/Viewer-2.4.zip#frag";
    EXPECT_EQ(AppUpdateItems::caskSource(cask), "cask:https://dl.example/Viewer-2.4.zip#frag");
    EXPECT_EQ(AppUpdateItems::customActionID("cask:https://a/b c"), "update|cask:https://a/b c");

    InstalledApp app;
    app.path = "/Applications/Viewer.app";
    EXPECT_EQ(AppUpdateItems::itemID(app), "update:/Applications/Viewer.app");
    // The bar also separates the parts of an action ID, yet an item ID keeps it unescaped, just
    // like the spaces.
    app.path = "/Users/me/Applications/Viewer | 2.app";
    EXPECT_EQ(AppUpdateItems::itemID(app), "update:/Users/me/Applications/Viewer | 2.app");
}

// One bundle on a fake Mac, its signature and static check faked, so that each gate step can be
// made to fail alone.
struct GateBench {
    // Members are initialised in declaration order: the folder is made on this Mac and the bundle
    // inside that folder, so these three must keep their order.
    FakeMac mac;
    std::string folder = mac.folder(mac.system("/Applications"));
    std::string path = mac.app(
        folder,
        AppSpec{.name = "Viewer", .bundleIdentifier = "com.example.viewer", .shortVersion = "2.3", .version = "230"});
    std::string url = "https://dl.example/Viewer-2.4.dmg";
    InstalledApp app;
    ScanContext context;
    CodeSignatureInfo signature{.isSigned = true, .isValid = true, .teamID = "TEAM123456", .codeDigest = "ab12"};
    bool staticCheck = true;
    // What the fake probe answers; empty means that it could not tell the archive's kind. The
    // counter beside it shows whether the gate asked at all.
    std::optional<std::string> probed;
    int probes = 0;

    // Repeats the facts written into the bundle's Info.plist, so that the record of the installed
    // application and the bundle on disk agree until a test changes one of them.
    GateBench() {
        app.path = path;
        app.name = "Viewer";
        app.bundleID = "com.example.viewer";
        app.version = "2.3";
        app.build = "230";
        context.home = mac.home();
    }

    // The callbacks hold a pointer to this bench and read its fields when called, not when the
    // runtime is made. A field changed later still takes effect, and the runtime must not outlive
    // the bench.
    AppUpdateItems::Runtime runtime() {
        AppUpdateItems::Runtime r;
        r.signature = [this](const std::string&) { return signature; };
        r.staticCodeCheck = [this](const std::string&) { return staticCheck; };
        r.remoteArchiveSuffix = [this](const std::string&) {
            ++probes;
            return probed;
        };
        return r;
    }

    // Reads the bundle as it is at the time of the call, so a test that alters the bundle has to
    // capture first if it wants the policy of the unaltered one.
    std::optional<Policy> policy(const std::string& address) const {
        return AppcastSignatureVerification::captureFeed(path, address, std::nullopt, std::nullopt, "240", "2.4");
    }

    bool passes(const std::optional<Policy>& given) {
        return AppUpdateItems::gate(app, url, given, context, runtime());
    }
    // Captures and checks in one go, which suits tests where the bundle stays as it is between the
    // two.
    bool passes() { return passes(policy(url)); }
};

class UpdateGate : public ::testing::Test, public GateBench {};

TEST_F(UpdateGate, EachStepRefusesAlone) {
    // The untouched bench has to pass first; otherwise the refusals below would prove nothing
    // about the changes that are meant to cause them.
    ASSERT_TRUE(passes());
    EXPECT_EQ(probes, 0) << "a name that tells the kind needs no request";

    struct Case {
        std::string note;
        std::function<void(GateBench&)> change;
    };
    const std::vector<Case> cases = {
        {"a store label", [](GateBench& t) { t.app.store = "Setapp"; }},
        {"a system application", [](GateBench& t) { t.app.isAppleSystemApp = true; }},
        {"no Info.plist", [](GateBench& t) { std::filesystem::remove(t.path + "/Contents/Info.plist"); }},
        {"an ignored path", [](GateBench& t) { t.context.ignoreList.paths = {t.folder}; }},
        {"unsigned", [](GateBench& t) { t.signature.isSigned = false; }},
        {"invalid signature", [](GateBench& t) { t.signature.isValid = false; }},
        {"ad hoc: no team", [](GateBench& t) { t.signature.teamID.reset(); }},
        {"empty team", [](GateBench& t) { t.signature.teamID = ""; }},
        {"no code digest", [](GateBench& t) { t.signature.codeDigest.reset(); }},
        {"static check fails", [](GateBench& t) { t.staticCheck = false; }},
        {"plain http", [](GateBench& t) { t.url = "http://dl.example/Viewer-2.4.dmg"; }},
        {"no kind by name, none by probe", [](GateBench& t) { t.url = "https://dl.example/latest?id=7"; }},
    };
    for (const auto& c : cases) {
        // A new bench per case keeps one case's change, such as the deleted Info.plist, from
        // reaching the next. The policy is captured before the change, so it describes the bundle
        // and address as they were.
        GateBench copy;
        const auto captured = copy.policy(copy.url);
        c.change(copy);
        EXPECT_FALSE(copy.passes(captured)) << c.note;
    }
}

TEST_F(UpdateGate, PolicyMustBePresentAndStillMatchTheBundle) {
    EXPECT_FALSE(passes(std::nullopt));
    auto captured = policy(url);
    // The application changed its update settings after the policy was captured.
    mac.file(path + "/Contents/Info.plist",
             "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
             "<string>com.example.viewer</string><key>SUPublicEDKey</key><string>AAAA</string></dict></plist>");
    // The bundle keeps its path and identifier, and the faked signature still answers as before.
    // The rewritten Info.plist, now with an update key, is what the captured policy no longer
    // fits.
    EXPECT_FALSE(passes(captured));
}

TEST_F(UpdateGate, ABundleThatIsALinkIsRefused) {
    const auto captured = policy(url);
    const std::string elsewhere = mac.inHome("Elsewhere/Viewer.app");
    // The new parent folder has to exist before the rename. Afterwards the old path still leads to
    // the same bundle, but through a link, and that alone must be enough to refuse it.
    mac.folder(mac.inHome("Elsewhere"));
    std::filesystem::rename(path, elsewhere);
    mac.symlink(elsewhere, path);
    EXPECT_FALSE(passes(captured));
}

TEST_F(UpdateGate, AnAddressWithoutAKindIsProbedOnce) {
    // The last path component, "latest", has no extension, so the kind has to come from the probe.
    // With "zip" as the answer the gate passes after exactly one request.
    url = "https://dl.example/latest?id=7";
    probed = "zip";
    EXPECT_TRUE(passes());
    EXPECT_EQ(probes, 1);
}

TEST_F(UpdateGate, FeedAndCaskItemsCarryTheirUpdateInfo) {
    AppcastRelease release = feedRelease(url, "package");
    // Differs from the plain version "2.4", so the expectations below show that the display
    // version is the one presented to the user.
    release.displayVersion = "2.4 (beta)";
    release.length = 1234;
    release.notes = "Fixes";
    release.pubDate = Date(std::chrono::seconds(1700000000));
    // Two different dates, so that mixing up the last use, which belongs to the item, and the
    // publication date, which belongs to the update, would be noticed.
    app.lastUsed = Date(std::chrono::seconds(1600000000));
    const auto captured = policy(url);
    auto item = AppUpdateItems::feedItem(app, release, captured, context, runtime());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, "update:" + path);
    EXPECT_EQ(item->name, "Viewer");
    EXPECT_EQ(item->detail, "2.3 \u2192 2.4 (beta)");
    EXPECT_EQ(item->paths, std::vector<std::string>{path});
    // The item's own size stays 0 although the download is 1234 bytes long; that length is
    // reported in the update details instead.
    EXPECT_EQ(item->size, 0);
    EXPECT_EQ(item->date, app.lastUsed);
    EXPECT_EQ(item->icon, ItemIcon(ItemIcons::File{path}));
    EXPECT_EQ(item->action, ItemAction(ItemActions::Custom{"update|appcastpkg:" + url}));
    EXPECT_TRUE(item->selectedByDefault);
    EXPECT_FALSE(item->requiresAdmin);
    EXPECT_EQ(item->tags, std::set<std::string>{"update"});
    EXPECT_EQ(item->application, app);
    ASSERT_TRUE(item->update);
    EXPECT_EQ(item->update->source, "Developer Website \u00B7 Installer");
    EXPECT_EQ(item->update->currentVersion, "2.3");
    EXPECT_EQ(item->update->newVersion, "2.4 (beta)");
    EXPECT_EQ(item->update->releaseDate, release.pubDate);
    EXPECT_EQ(item->update->size, 1234);
    EXPECT_EQ(item->update->notes, "Fixes");
    EXPECT_EQ(item->update->appcastVerification, captured);

    release.installationType = "application";
    // An unknown length or date must stay absent in the item rather than turn into 0 or some
    // default date.
    release.length.reset();
    release.pubDate.reset();
    item = AppUpdateItems::feedItem(app, release, captured, context, runtime());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->update->source, "Developer Website");
    EXPECT_FALSE(item->update->size);
    EXPECT_FALSE(item->update->releaseDate);

    HomebrewCasks::Release cask{"viewer", "2.5", url, std::string(64, 'a'), "https://viewer.example", "A viewer"};
    // A cask policy is tied to the archive's checksum, here 64 hexadecimal digits as SHA-256 has,
    // where the feed policy was captured with versions.
    const auto caskPolicy = AppcastSignatureVerification::captureCask(path, url, cask.sha256);
    item = AppUpdateItems::caskItem(app, cask, caskPolicy, context, runtime());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->detail, "2.3 \u2192 2.5");
    EXPECT_EQ(item->action, ItemAction(ItemActions::Custom{"update|cask:" + url}));
    EXPECT_EQ(item->update->source, "Homebrew");
    EXPECT_EQ(item->update->newVersion, "2.5");
    EXPECT_EQ(item->update->notes, "A viewer");
    EXPECT_FALSE(item->update->size);
    EXPECT_FALSE(item->update->releaseDate);
    EXPECT_EQ(item->update->appcastVerification, caskPolicy);

    // The same call succeeded above, so the missing team is what makes the builder return nothing:
    // cask items depend on the signature too.
    signature.teamID.reset();
    EXPECT_FALSE(AppUpdateItems::caskItem(app, cask, caskPolicy, context, runtime()));
}

}  // namespace
}  // namespace sorvanto
