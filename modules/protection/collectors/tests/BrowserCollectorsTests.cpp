// Chromium extensions over browser profiles in a Mac-shaped home, and the profile and start-page
// settings.

#include "modules/protection/collectors/ThreatCollectors.h"
#include "modules/protection/collectors/ThreatCron.h"
#include "modules/protection/collectors/tests/CollectorsFixture.h"
#include "modules/protection/evidence/ThreatEvidence.h"
#include "modules/protection/exceptions/ThreatExceptions.h"

namespace {

using collectors_fixture::CollectorsTest;
using collectors_fixture::reasonsOf;
using sorvanto::IgnoreList;
using sorvanto::ThreatFinding;
using sorvanto::ThreatSeverity;
namespace Collectors = sorvanto::ThreatCollectors;
namespace Profiles = sorvanto::ThreatProfiles;
namespace Homepages = sorvanto::ThreatHomepages;

// kRules lists this identifier under extensionIDs of the Evil family, so an extension is reported
// for its folder name alone, whatever its manifest calls it.
const std::string kListed = "aaaabbbbccccddddeeeeffffgggghhhh";

class BrowserCollectorsTest : public CollectorsTest {
protected:
    std::string chrome(const std::string& relative) const {
        return mac.inHome("Library/Application Support/Google/Chrome/" + relative);
    }
    // An installed extension: <profile>/Extensions/<id>/<version>/manifest.json.
    std::string extension(const std::string& profile, const std::string& id, const std::string& manifest) const {
        // The manifest lies one level down, in a version folder, but the returned path is the
        // folder named by the identifier, because that is the path a finding carries.
        const std::string version = chrome(profile + "/Extensions/" + id + "/1.0_0");
        mac.file(version + "/manifest.json", manifest);
        return chrome(profile + "/Extensions/" + id);
    }
};

TEST_F(BrowserCollectorsTest, InstalledAndSideloadedExtensions) {
    const std::string listed = extension("Default", kListed, R"({"name":"__MSG_appName__"})");
    // The manifest names no default_locale, and APPNAME differs in case from __MSG_appName__. The
    // expected name Coupon Finder therefore needs both a fall-back to the en messages and a lookup
    // that ignores case.
    mac.file(chrome("Default/Extensions/" + kListed + "/1.0_0/_locales/en/messages.json"),
             R"({"APPNAME":{"message":"Coupon Finder"}})");
    // The identifier zzzz is in no rule, so this one can be found by its name alone: Evil Search
    // fits the label pattern ^evil search$ once case is ignored.
    const std::string named = extension("Profile 1", "zzzz", R"({"name":"Evil Search","default_locale":"fr"})");
    // That pattern is anchored at both ends, so a name that merely starts with Evil gives no
    // finding.
    extension("Default", "harmless", R"({"name":"Evil-free Helper"})");
    // A family lists it, but its manifest is not JSON: skipped before any lookup.
    mac.file(chrome("Profile 1/Extensions/aaaabbbbccccddddeeeeffffgggghhhh/2.0/manifest.json"), "not json");
    mac.folder(chrome("Other/Extensions/" + kListed));

    const std::string sideDir = "/Library/Application Support/Google/Chrome/External Extensions";
    // Updates from the store and no local package: this entry must stay out of the results. The
    // leading slash of sideDir is dropped because inHome is given relative paths, while system is
    // given absolute ones.
    const std::string storeOnly = mac.file(mac.inHome(sideDir.substr(1) + "/store.json"),
                                           R"({"external_update_url":")" + Collectors::storeUpdateURL() + R"("})");
    // The store's update address does not excuse an entry that also names a local package, so this
    // one is reported.
    const std::string crx =
        mac.file(mac.inHome(sideDir.substr(1) + "/" + kListed + ".json"),
                 R"({"external_crx":"/tmp/x.crx","external_update_url":")" + Collectors::storeUpdateURL() + R"("})");
    // No local package here; the update address outside the store is what gets it reported.
    const std::string systemWide =
        mac.file(mac.system(sideDir + "/other.json"), R"({"external_update_url":"https://updates.example.test/crx"})");
    // Its content would count as sideloaded, so its absence from the four findings below shows
    // that the .json ending is matched with its case.
    mac.file(mac.system(sideDir + "/upper.JSON"), R"({"external_crx":"x"})");
    (void)storeOnly;

    const auto profiles = sorvanto::PrivacyScanner::chromiumProfiles(sorvanto::BrowserRoots::mac(mac.home()));
    ASSERT_EQ(profiles.size(), 2u);  // Default and Profile 1; "Other" is not a profile
    EXPECT_EQ(profiles[0].bundleID, "com.google.Chrome");

    // The last argument turns sideloaded extensions on. With false, just the two installed ones
    // come back, in the order of the profiles: Default, then Profile 1.
    const auto installedOnly = Collectors::chromiumExtensions(profiles, mac.home(), engine(), IgnoreList{}, false);
    ASSERT_EQ(installedOnly.size(), 2u);
    EXPECT_EQ(installedOnly[0].name, "Coupon Finder (Google Chrome)");
    EXPECT_EQ(installedOnly[0].paths, (std::vector<std::string>{listed}));
    EXPECT_EQ(reasonsOf(installedOnly[0].matches), (std::vector<std::string>{"Extension identifier of Evil"}));
    // The browser's bundle identifier comes from the profile the extension was found in.
    EXPECT_EQ(installedOnly[0].runningBundleIDs, (std::set<std::string>{"com.google.Chrome"}));
    EXPECT_FALSE(installedOnly[0].admin);
    EXPECT_EQ(installedOnly[1].name, "Evil Search (Google Chrome)");
    EXPECT_EQ(installedOnly[1].paths, (std::vector<std::string>{named}));
    EXPECT_EQ(reasonsOf(installedOnly[1].matches), (std::vector<std::string>{"Matches the Evil rule (adware)"}));

    // Sideloaded entries follow the installed ones, the home folder before the system folder,
    // which the indexes 2 and 3 below rely on.
    const auto all = Collectors::chromiumExtensions(profiles, mac.home(), engine(), IgnoreList{}, true);
    ASSERT_EQ(all.size(), 4u);
    const auto& home = all[2];
    // A sideloaded entry has no manifest to take a name from, so the file name without .json
    // stands in for it.
    EXPECT_EQ(home.name, kListed + " (Google Chrome)");
    EXPECT_EQ(home.paths, (std::vector<std::string>{crx}));
    EXPECT_FALSE(home.admin);
    // Being sideloaded and being listed are separate reasons, and the sideloading one comes first.
    ASSERT_EQ(home.matches.size(), 2u);
    EXPECT_EQ(home.matches[0].severity, ThreatSeverity::suspicious);
    EXPECT_EQ(home.matches[0].reason, "Installs a Google Chrome extension from outside its store");
    EXPECT_EQ(home.matches[1].reason, "Extension identifier of Evil");
    EXPECT_EQ(all[3].paths, (std::vector<std::string>{systemWide}));
    // The file lies in the system folder rather than the home, so removing it is the
    // administrator's task.
    EXPECT_TRUE(all[3].admin);

    IgnoreList ignore;
    // Ignoring works on the path a finding carries: of the four, the listed installed extension
    // and the home's sideloaded one go, leaving two.
    ignore.paths = {listed, crx};
    EXPECT_EQ(Collectors::chromiumExtensions(profiles, mac.home(), engine(), ignore, true).size(), 2u);

    // Each finding's files carry evidence.
    for (const auto& finding : all) {
        EXPECT_TRUE(
            sorvanto::ThreatEvidence::capture(finding.paths, finding.matches[0].reason, std::nullopt, std::nullopt))
            << finding.name;
    }
}

// This platform's builds read sideloaded extensions from folders of the system beside their
// installation; those are reported like the Mac ones, as the administrator's to remove.
TEST_F(BrowserCollectorsTest, SideloadedExtensionsInThisPlatformsSystemFolders) {
    // Listed by identifier and updated from outside the store, so this entry earns both reasons
    // checked below.
    const std::string chromium = mac.file(mac.system("/usr/share/chromium/extensions/" + kListed + ".json"),
                                          R"({"external_update_url":"https://updates.example.test/crx"})");
    // Points at the store and names no package, so it adds nothing to the count of two.
    mac.file(mac.system("/opt/google/chrome/extensions/store.json"),
             R"({"external_update_url":")" + Collectors::storeUpdateURL() + R"("})");
    const std::string chrome =
        mac.file(mac.system("/usr/share/google-chrome/extensions/pinned.json"), R"({"external_crx":"/opt/x.crx"})");

    // No profiles are passed, which shows that the system folders are read even when no browser
    // profile was found.
    const auto found = Collectors::chromiumExtensions({}, mac.home(), engine(), IgnoreList{}, true);
    ASSERT_EQ(found.size(), 2u);
    // Keyed by path so that the checks do not depend on the order in which the system folders are
    // read.
    std::map<std::string, ThreatFinding> byPath;
    for (const auto& finding : found) byPath.emplace(finding.paths.front(), finding);
    ASSERT_TRUE(byPath.count(chromium));
    ASSERT_TRUE(byPath.count(chrome));
    EXPECT_EQ(byPath.at(chromium).name, kListed + " (Chromium)");
    EXPECT_EQ(byPath.at(chromium).runningBundleIDs, (std::set<std::string>{"org.chromium.Chromium"}));
    EXPECT_TRUE(byPath.at(chromium).admin);
    EXPECT_EQ(reasonsOf(byPath.at(chromium).matches),
              (std::vector<std::string>{"Installs a Chromium extension from outside its store",
                                        "Extension identifier of Evil"}));
    EXPECT_EQ(byPath.at(chrome).name, "pinned (Google Chrome)");
    // With sideloading off and no profiles there is nothing left to read; the size converts to
    // false when it is 0.
    EXPECT_FALSE(Collectors::chromiumExtensions({}, mac.home(), engine(), IgnoreList{}, false).size());
}

TEST_F(BrowserCollectorsTest, ProfilesAndStartPages) {
    Profiles::Profile evil{"com.evil.profile", "Search Helper", std::nullopt, "tester", {}, {}, "d1"};
    evil.browserSettings = {{"Safari", "HomePage", "https://fine.test"},
                            {"Google Chrome", "ExtensionInstallForcelist", "abc;https://x.test"},
                            {"Google Chrome", "HomepageLocation", "https://ok.test, http://www.hijack.test/start"}};
    Profiles::Profile managed{"org.school.browser", "School", std::string("School IT"), "tester", {}, {}, "d2"};
    managed.browserSettings = {{"Safari", "HomePage", "https://school.test"}};
    // The address fits the homepage rule, yet this profile is not among the two findings expected
    // below.
    Profiles::Profile apple{"com.apple.managed", "Managed", std::nullopt, "tester", {}, {}, "d3"};
    apple.browserSettings = {{"Safari", "HomePage", "https://hijack.test"}};
    // Manages no browser setting and matches no profile rule, so there is no reason to report it.
    Profiles::Profile unrelated{"org.wifi", "Wi-Fi", std::nullopt, "tester", {"com.apple.wifi.managed"}, {}, "d4"};

    const auto findings = Collectors::profiles({evil, managed, apple, unrelated}, engine());
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].kind, ThreatFinding::Kind::profile);
    EXPECT_EQ(findings[0].name, "Search Helper");
    // The Chrome hijacker reason replaces the weaker one that its ExtensionInstallForcelist would
    // give, and it precedes the Safari reason although the Safari setting comes first. Safari's
    // own address is harmless, so just its being controlled is reported.
    EXPECT_EQ(reasonsOf(findings[0].matches),
              (std::vector<std::string>{"Matches the Evil Profile rule (adware)",
                                        "Sets Google Chrome to www.hijack.test, a known browser hijacker",
                                        "Controls the Safari start page or search engine"}));
    // The subject carries the digest of the profile's entry, so an entry with another digest has
    // another subject.
    EXPECT_EQ(findings[0].subject, "profile:d1");
    EXPECT_EQ(findings[0].settingAction, "profile:Y29tLmV2aWwucHJvZmlsZQ==");
    // With no organization the note falls back to the identifier; findings[1] has one and shows
    // School IT instead.
    EXPECT_EQ(findings[0].note, "From com.evil.profile");
    EXPECT_TRUE(findings[0].paths.empty());
    EXPECT_EQ(findings[1].note, "From School IT");
    EXPECT_EQ(reasonsOf(findings[1].matches),
              (std::vector<std::string>{"Controls the Safari start page or search engine"}));

    // Extensions managed without a hijacking address.
    Profiles::Profile extensionsOnly{"org.x", "X", std::nullopt, "u", {}, {{"Brave", "ExtensionSettings", "{}"}}, "d5"};
    EXPECT_EQ(reasonsOf(Collectors::profiles({extensionsOnly}, engine())[0].matches),
              (std::vector<std::string>{"Installs or controls Brave extensions"}));

    // The first two differ in their source file alone. The third has a host no rule matches, and
    // the fourth is blank, for which host() returns nothing, so two findings remain.
    const std::vector<Homepages::Setting> settings = {
        {"Safari", "com.apple.Safari", "http://search.hijack.test/?q={searchTerms}", "/a/Safari.plist"},
        {"Safari", "com.apple.Safari", "http://search.hijack.test/?q={searchTerms}", "/b/Safari.plist"},
        {"Google Chrome", "com.google.Chrome", "https://fine.test", "/c/Preferences"},
        {"Google Chrome", "com.google.Chrome", "   ", "/c/Preferences"},
    };
    const auto pages = Collectors::homepages(settings, engine());
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].kind, ThreatFinding::Kind::homepage);
    EXPECT_EQ(pages[0].name, "Safari start page");
    EXPECT_EQ(reasonsOf(pages[0].matches),
              (std::vector<std::string>{"Safari opens search.hijack.test, a known browser hijacker"}));
    // The digest covers bundle identifier, source and value. The zero character between them keeps
    // the parts apart, so that "ab" with "c" cannot equal "a" with "bc". The first part is made a
    // std::string because adding a char to a literal would move a pointer.
    EXPECT_EQ(pages[0].subject, "homepage:" + sorvanto::threatDigest(std::string("com.apple.Safari") + '\0' +
                                                                     "/a/Safari.plist" + '\0' + settings[0].value));
    EXPECT_NE(pages[0].subject, pages[1].subject);
    // The same browser and value give the same action even though the files, and so the subjects,
    // differ.
    EXPECT_EQ(pages[0].settingAction, pages[1].settingAction);
    EXPECT_EQ(pages[0].note, settings[0].value);
}

// A setting threat's evidence has a subject and no files: an exception covers exactly it.
TEST_F(BrowserCollectorsTest, ExceptionsCoverASettingBySubject) {
    const auto pages =
        Collectors::homepages({{"Safari", "com.apple.Safari", "http://hijack.test", "/a/Safari.plist"}}, engine());
    ASSERT_EQ(pages.size(), 1u);
    sorvanto::CleanItem item;
    // The file list is empty, so the subject is what tells this evidence from that of another
    // setting with the same reason.
    item.threatEvidence =
        sorvanto::ThreatFindingEvidence{pages[0].matches[0].reason, "Browser setting", {}, pages[0].subject};
    sorvanto::ThreatExceptions::add(item, mac.home());
    // Read back through the home instead of reusing the item, so the check also covers how the
    // exception is stored.
    const auto entries = sorvanto::ThreatExceptions::entries(mac.home());
    EXPECT_TRUE(sorvanto::ThreatExceptions::contains(*item.threatEvidence, entries));
    auto changed = *item.threatEvidence;
    changed.subject = Collectors::homepages(
                          {{"Safari", "com.apple.Safari", "http://www.hijack.test", "/a/Safari.plist"}}, engine())[0]
                          .subject;
    EXPECT_FALSE(sorvanto::ThreatExceptions::contains(changed, entries));
}

}  // namespace
