// The ownership index on a Mac-shaped home where several applications share helpers, groups and
// Library folders: the real inventory and the real support-entry listing of that home go in,
// and every entry's claimants, evidence and keep reasons are checked against one table.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/SafetyGuard.h"
#include "modules/applications/AppDiscovery.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/AppOwnershipIndex.h"
#include "modules/applications/LibrarySupportEntries.h"
#include "modules/applications/tests/InventoryFixture.h"

namespace sorvanto {
namespace {

using testsupport::AppSpec;
using testsupport::FakeMac;
using E = AppOwnershipEvidence;

const std::string kSymbolicLink = "Symbolic link \u2014 kept";
const std::string kUnverifiedGroup = "Application group ownership could not be verified \u2014 kept";

class OwnershipIndexOnAHome : public testsupport::InventoryTest {
protected:
    std::string library(const std::string& relative) const { return mac.inHome("Library/" + relative); }

    std::string launchAgent(const std::string& fileName, const std::string& body) const {
        return mac.file(library("LaunchAgents/" + fileName), FakeMac::xmlPropertyList(body));
    }

    // The installed applications as the inventory reads them, with the application groups the
    // code signatures would give.
    std::vector<InstalledApp> inventory(const std::map<std::string, std::set<std::string>>& groups) const {
        auto runtime = quietRuntime();
        runtime.applicationGroups = [groups](const std::string& path) {
            const auto found = groups.find(path);
            return found == groups.end() ? std::set<std::string>{} : found->second;
        };
        const auto paths = AppDiscovery::applicationPaths(
            mac.home(), false, [](const std::vector<std::string>&) { return std::vector<std::string>{}; });
        return AppInventory::scan(paths, runtime);
    }

    static const InstalledApp& named(const std::vector<InstalledApp>& apps, const std::string& name) {
        const auto found =
            std::find_if(apps.begin(), apps.end(), [&](const InstalledApp& app) { return app.name == name; });
        if (found == apps.end()) throw std::runtime_error("no application named " + name);
        return *found;
    }
};

TEST_F(OwnershipIndexOnAHome, OwnersEvidenceAndKeepReasonsOfEveryEntry) {
    // ---- The applications ----
    // Two applications carry a helper with the same identifier.
    const auto studioPath =
        mac.app(applications(), AppSpec{.name = "Photo Studio", .bundleIdentifier = "com.example.PhotoStudio"});
    mac.app(studioPath + "/Contents/Library/LoginItems",
            AppSpec{.name = "Studio Helper", .bundleIdentifier = "com.example.SharedHelper"});
    mac.file(studioPath + "/Contents/MacOS/updater-agent", "#!/bin/sh\n", 0755);
    const auto writerPath =
        mac.app(applications(), AppSpec{.name = "Lumen Writer", .bundleIdentifier = "com.example.lumen"});
    mac.app(writerPath + "/Contents/XPCServices",
            AppSpec{.name = "Shared Helper", .bundleIdentifier = "com.example.sharedhelper", .extension = "xpc"});
    mac.file(writerPath + "/Contents/MacOS/sync", "#!/bin/sh\n", 0755);
    // One component more than the writer's identifier, owned exactly.
    app(applications(), "Lumen Pro", "com.example.lumen.pro");
    // Matches the group that Photo Studio declares by identifier only.
    app(applications(), "Suite Hub", "com.example.suite");
    // Names too short for a name match (three characters) and for name words (one word of four).
    app(applications(), "Ink", "com.example.ink");
    app(applications(), "Kiln", "photo.studio");
    // One word long enough to take part in name-word matching.
    app(applications(), "Tessera", "com.example.tessera");
    // A name with an accent, composed in the bundle.
    app(applications(), "Caf\u00e9", "com.example.cafe");
    // Part of the system: matched by identifier and exact name, never by name words.
    app(systemApplications(), "Screen Notes", "com.apple.ScreenNotes");
    // Nothing in the Library names it.
    app(applications(), "Quiet Tool", "com.example.quiet");

    const auto apps = inventory({{studioPath, {"ABCDE12345.com.example.suite"}}});
    ASSERT_EQ(apps.size(), 10u);
    const std::string studio = named(apps, "Photo Studio").path;
    const std::string writer = named(apps, "Lumen Writer").path;
    const std::string pro = named(apps, "Lumen Pro").path;
    const std::string suite = named(apps, "Suite Hub").path;
    const std::string ink = named(apps, "Ink").path;
    const std::string kiln = named(apps, "Kiln").path;
    const std::string tessera = named(apps, "Tessera").path;
    const std::string cafe = named(apps, "Caf\u00e9").path;
    const std::string notes = named(apps, "Screen Notes").path;
    const InstalledApp& quiet = named(apps, "Quiet Tool");
    ASSERT_TRUE(named(apps, "Screen Notes").isAppleSystemApp);
    ASSERT_EQ(named(apps, "Photo Studio").relatedBundleIDs, std::set<std::string>{"com.example.SharedHelper"});

    // ---- The Library ----
    // A Library folder that is a link to another one lists every entry a second time.
    mac.symlink(library("Caches"), library("HTTPStorages"));
    const auto elsewhere = mac.folder(mac.inHome("Elsewhere/helper-cache"));
    const auto toolLink = mac.symlink(studioPath + "/Contents/MacOS", mac.inHome("Tools/studio-bin"));

    struct Claim {
        std::string app;
        std::set<E> evidence;
        std::optional<std::string> keep;
    };
    struct Expected {
        std::string label;
        std::string path;
        AppFileKind kind;
        std::vector<Claim> claims;  // none: the entry is listed but nobody claims it
    };
    const std::vector<Expected> table = {
        // Shared helper identifier: one resource under each application, both owners on each.
        {"shared helper preferences",
         mac.file(library("Preferences/com.example.SharedHelper.plist")),
         AppFileKind::preferences,
         {{studio, {E::relatedBundleIdentifier}, {}}, {writer, {E::relatedBundleIdentifier}, {}}}},
        // An entry that is a link is kept for every claimant.
        {"shared helper cache as a link",
         mac.symlink(elsewhere, library("Caches/com.example.sharedhelper")),
         AppFileKind::caches,
         {{studio, {E::relatedBundleIdentifier}, kSymbolicLink},
          {writer, {E::relatedBundleIdentifier}, kSymbolicLink}}},

        // Declared group against an identifier match.
        {"group container",
         mac.folder(library("Group Containers/ABCDE12345.com.example.suite")),
         AppFileKind::container,
         {{studio, {E::applicationGroup}, {}}, {suite, {E::identifierPrefix}, kUnverifiedGroup}}},
        {"script folder named as a declared group",
         mac.folder(library("Application Scripts/ABCDE12345.com.example.suite")),
         AppFileKind::container,
         {{studio, {E::applicationGroup}, {}}, {suite, {E::identifierPrefix}, kUnverifiedGroup}}},
        {"script folder of an undeclared group",
         mac.folder(library("Application Scripts/group.com.example.suite")),
         AppFileKind::container,
         {{suite, {E::identifierPrefix}, kUnverifiedGroup}}},
        // A group named after an identifier another application owns exactly is no prefix match
        // of the shorter identifier's application.
        {"group of an identifier owned exactly",
         mac.folder(library("Group Containers/ABCDE12345.com.example.lumen.pro")),
         AppFileKind::container,
         {{pro, {E::identifierPrefix}, kUnverifiedGroup}}},
        {"script folder that is no group",
         mac.folder(library("Application Scripts/com.example.lumen")),
         AppFileKind::container,
         {{writer, {E::bundleIdentifier}, {}}}},

        // One component more than an identifier; exact ownership elsewhere wins.
        {"identifier extended by one component",
         mac.folder(library("Caches/com.example.lumen.cache")),
         AppFileKind::caches,
         {{writer, {E::identifierPrefix}, {}}}},
        {"extension that another application owns",
         mac.folder(library("Containers/com.example.lumen.pro")),
         AppFileKind::container,
         {{pro, {E::bundleIdentifier}, {}}}},

        // Launchd property lists.
        {"program inside a bundle, unrelated label",
         launchAgent("org.unrelated.updater.plist",
                     "<key>Label</key><string>org.unrelated.updater</string>"
                     "<key>ProgramArguments</key><array><string>" +
                         studioPath + "/Contents/MacOS/updater-agent</string><string>--daemon</string></array>"),
         AppFileKind::backgroundServices,
         {{studio, {E::launchdMetadata}, {}}}},
        {"program reached through a linked folder",
         launchAgent("net.vendor.linked.plist", "<key>Program</key><string>" + toolLink + "/updater-agent</string>"),
         AppFileKind::backgroundServices,
         {{studio, {E::launchdMetadata}, {}}}},
        {"program beside a bundle whose name it starts with",
         launchAgent("net.vendor.lookalike.plist",
                     "<key>Program</key><string>" + studioPath + ".old/Contents/MacOS/updater-agent</string>"),
         AppFileKind::backgroundServices,
         {}},
        {"associated identifier in another case, relative program",
         launchAgent("net.vendor.sync.plist",
                     "<key>Program</key><string>Contents/MacOS/sync</string>"
                     "<key>AssociatedBundleIdentifiers</key><string>COM.EXAMPLE.LUMEN</string>"),
         AppFileKind::backgroundServices,
         {{writer, {E::launchdMetadata}, {}}}},
        {"identifier prefix and program together",
         launchAgent("com.example.lumen.agent.plist",
                     "<key>Program</key><string>" + writerPath + "/Contents/MacOS/sync</string>"),
         AppFileKind::backgroundServices,
         {{writer, {E::identifierPrefix, E::launchdMetadata}, {}}}},

        // Names.
        {"exact name",
         mac.folder(library("Application Support/Photo Studio")),
         AppFileKind::supportingFiles,
         {{studio, {E::applicationName}, {}}}},
        {"every name word and more",
         mac.folder(library("Application Support/Photo Studio Backups")),
         AppFileKind::supportingFiles,
         {{studio, {E::applicationNameWords}, {}}}},
        {"name words in another order, in Logs",
         mac.folder(library("Logs/Studio Photo Exports")),
         AppFileKind::logs,
         {{studio, {E::applicationNameWords}, {}}}},
        {"identifier-shaped name",
         mac.folder(library("Application Support/com.photo.studio")),
         AppFileKind::supportingFiles,
         {}},
        {"versioned name", mac.folder(library("Application Support/Photo Studio 2")), AppFileKind::supportingFiles, {}},
        {"name words outside the folders that match names",
         mac.file(library("Preferences/Photo Studio Backups.plist")),
         AppFileKind::preferences,
         {}},
        {"strong evidence for another application stops name words",
         mac.folder(library("Application Support/photo.studio")),
         AppFileKind::supportingFiles,
         {{kiln, {E::bundleIdentifier}, {}}}},
        {"review-only evidence leaves name words on",
         mac.folder(library("Application Support/com.example.lumen.Photo Studio")),
         AppFileKind::supportingFiles,
         {{studio, {E::applicationNameWords}, {}}, {writer, {E::identifierPrefix}, {}}}},
        {"three-character name", mac.folder(library("Application Support/Ink")), AppFileKind::supportingFiles, {}},
        {"three-character name still matches by identifier",
         mac.folder(library("Caches/com.example.ink")),
         AppFileKind::caches,
         {{ink, {E::bundleIdentifier}, {}}}},
        {"four-character name",
         mac.folder(library("Application Support/Kiln")),
         AppFileKind::supportingFiles,
         {{kiln, {E::applicationName}, {}}}},
        {"one short word takes no part in name words",
         mac.folder(library("Application Support/Kiln Archive")),
         AppFileKind::supportingFiles,
         {}},
        {"one long word does",
         mac.folder(library("Application Support/Tessera Library")),
         AppFileKind::supportingFiles,
         {{tessera, {E::applicationNameWords}, {}}}},
        {"decomposed spelling of a composed name",
         mac.folder(library("Application Support/Cafe\u0301")),
         AppFileKind::supportingFiles,
         {{cafe, {E::applicationName}, {}}}},
        {"system application: exact name",
         mac.folder(library("Application Support/Screen Notes")),
         AppFileKind::supportingFiles,
         {{notes, {E::applicationName}, {}}}},
        {"system application: no name words",
         mac.folder(library("Application Support/Screen Notes Archive")),
         AppFileKind::supportingFiles,
         {}},
        {"system application: identifier",
         mac.folder(library("Caches/com.apple.ScreenNotes")),
         AppFileKind::caches,
         {{notes, {E::bundleIdentifier}, {}}}},
    };

    const auto entries = AppInventory::supportEntries(mac.home(), true);
    const AppOwnershipIndex index{apps};
    const auto byApplication = index.resourcesByApplication(entries);

    // Every resource by path and claimant; each application's list in entry order.
    std::map<std::string, std::size_t> entryPosition;
    for (std::size_t i = 0; i < entries.size(); ++i) entryPosition.emplace(entries[i].path, i);
    std::map<std::string, std::map<std::string, AppResource>> claimed;
    for (const auto& [owner, resources] : byApplication) {
        EXPECT_FALSE(resources.empty()) << owner;
        for (std::size_t i = 0; i < resources.size(); ++i) {
            EXPECT_TRUE(claimed[resources[i].path].emplace(owner, resources[i]).second) << resources[i].path;
            if (i > 0) {
                EXPECT_LT(entryPosition.at(resources[i - 1].path), entryPosition.at(resources[i].path)) << owner;
            }
        }
    }

    std::set<std::string> expectedPaths;
    for (const auto& expected : table) {
        SCOPED_TRACE(expected.label);
        // A negative case means something only if the entry was listed.
        ASSERT_TRUE(entryPosition.count(expected.path)) << expected.path;
        const auto found = claimed.find(expected.path);
        if (expected.claims.empty()) {
            EXPECT_EQ(found, claimed.end()) << expected.path;
            continue;
        }
        expectedPaths.insert(expected.path);
        ASSERT_NE(found, claimed.end()) << expected.path;
        std::set<std::string> owners;
        for (const auto& claim : expected.claims) owners.insert(claim.app);
        std::set<std::string> gotClaimants;
        for (const auto& [owner, resource] : found->second) gotClaimants.insert(owner);
        EXPECT_EQ(gotClaimants, owners);
        for (const auto& claim : expected.claims) {
            const auto resource = found->second.find(claim.app);
            if (resource == found->second.end()) continue;
            const AppResource& r = resource->second;
            EXPECT_EQ(r.evidence, claim.evidence) << claim.app;
            EXPECT_EQ(r.protectionReason, claim.keep) << claim.app;
            EXPECT_EQ(r.owners, owners);
            EXPECT_EQ(r.kind, expected.kind);
            EXPECT_EQ(r.size, 0);
            EXPECT_EQ(r.allowedRoot, expected.path.substr(0, expected.path.rfind('/')));
            EXPECT_EQ(r.canonicalPath, SafetyGuard::normalize(expected.path));
            EXPECT_TRUE(r.packageIDs.empty() && r.backgroundServices.empty() && !r.helperProof &&
                        r.loginServices.empty() && r.bundledLoginHelpers.empty() && !r.startupInventoryChecked &&
                        !r.leftoverProof && !r.resetOwnerPath);
        }
    }

    // Nothing else is claimed: not the second listing through the linked folder, nothing of the
    // application that nothing names.
    std::set<std::string> claimedPaths;
    for (const auto& [path, claims] : claimed) claimedPaths.insert(path);
    EXPECT_EQ(claimedPaths, expectedPaths);
    ASSERT_TRUE(entryPosition.count(library("HTTPStorages/com.example.ink")));
    EXPECT_EQ(byApplication.count(quiet.path), 0u);
    EXPECT_TRUE(index.resources(quiet, entries).empty());
    EXPECT_EQ(index.resources(named(apps, "Lumen Writer"), entries), byApplication.at(writer));

    // An index of one application (as for its uninstall) claims the helper's files alone.
    const InstalledApp& studioApp = named(apps, "Photo Studio");
    const auto alone = AppOwnershipIndex{{studioApp}}.resources(studioApp, entries);
    const auto preferences = std::find_if(alone.begin(), alone.end(), [&](const AppResource& r) {
        return r.path == library("Preferences/com.example.SharedHelper.plist");
    });
    ASSERT_NE(preferences, alone.end());
    EXPECT_EQ(preferences->owners, std::set<std::string>{studio});
    EXPECT_EQ(preferences->evidence, std::set<E>{E::relatedBundleIdentifier});
}

// A bundle whose identifier is empty names no identifier: its "." is no prefix of every dotted
// name, and an entry without an identifier is not its bundle identifier.
TEST(OwnershipIndexIdentifiers, AnEmptyBundleIdentifierClaimsNothing) {
    InstalledApp blank;
    blank.path = "/Applications/Blank Tool.app";
    blank.name = "Blank Tool";
    const std::string home = "/Users/nobody-here";
    std::vector<AppInventory::SupportEntry> entries = {
        AppInventory::supportEntry(home + "/Library/Caches/.hidden.cache"),
        AppInventory::supportEntry(home + "/Library/Preferences/ByHost/.0123456789AB.plist"),
        AppInventory::supportEntry(home + "/Library/Application Support/Blank Tool"),
    };
    const auto claimed = AppOwnershipIndex{{blank}}.resources(blank, entries);
    ASSERT_EQ(claimed.size(), 1u);
    EXPECT_EQ(claimed[0].path, home + "/Library/Application Support/Blank Tool");
    EXPECT_EQ(claimed[0].evidence, std::set<E>{E::applicationName});
}

}  // namespace
}  // namespace sorvanto
