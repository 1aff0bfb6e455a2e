// A privacy clean on a Linux-shaped home while the browsers run on their profiles: the browser
// stand-in is started as the browser's desktop entry names it and holds its profile's lock as
// the browser does. The quit question is asked, nothing the browser holds changes unless it was
// quit, and a browser that no desktop entry names is still found by its profile's lock.

#include <signal.h>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "cleaning/CleanupPerformer.h"
#include "cleaning/RunningAppsGate.h"
#include "modules/privacy/PrivacyScanner.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/Clock.h"
#include "modules/privacy/tests/PrivacyProfiles.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/BrowserStandIn.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/TreeFingerprint.h"

using namespace sorvanto;
using namespace sorvanto::testsupport;
using sorvanto::testsupport::privacy::linuxHomeItem;
using sorvanto::testsupport::privacy::linuxHomeItems;

namespace privacy_running_browser_tests {

namespace Decisions = RunningAppsGate::Decisions;

// The quit sheet as the test plays it: records each request, then answers.
struct Sheet {
    std::vector<RunningAppsGate::Request> requests;
    RunningAppsGate::Decision answer = Decisions::Cancel{};
    // Answers Skip for every application the sheet lists instead.
    bool skipAll = false;
    // Quits every listed process through the gate's runtime and waits for each browser to end.
    std::vector<BrowserStandIn*> quitting;

    RunningAppsGate::Presenter presenter() {
        return {[this](const RunningAppsGate::Request& request, const RunningAppsGate::Runtime& runtime) {
            requests.push_back(request);
            if (!quitting.empty()) {
                for (const auto& group : request.groups) {
                    for (const auto& process : group.quitTargets()) EXPECT_TRUE(runtime.terminate(process));
                }
                for (auto* browser : quitting) EXPECT_TRUE(browser->waitForExit());
            }
            if (skipAll) {
                Decisions::Proceed skip;
                for (const auto& requirement : request.requirements) skip.skipped.insert(requirement.id);
                return RunningAppsGate::Decision{skip};
            }
            return answer;
        }};
    }
};

class PrivacyRunningBrowserTest : public testing::Test {
protected:
    void SetUp() override {
        platform::SystemPaths::setCurrent({tree.root()});
        tree.symlink(BrowserStandIn::installAt(tree.system("/usr/lib/firefox-esr/firefox-esr")),
                     tree.system("/usr/bin/firefox-esr"));
        firefoxEntry = tree.systemDesktopEntry(
            {.id = "firefox-esr", .name = "Firefox ESR", .exec = "firefox-esr %u", .icon = "firefox-esr"});
        BrowserStandIn::installAt(tree.system("/usr/lib/chromium/chromium"));
        tree.program(tree.system("/usr/bin/chromium"),
                     "#!/bin/sh\nexec \"" + tree.system("/usr/lib/chromium/chromium") + "\" \"$@\"\n");
        chromiumEntry =
            tree.systemDesktopEntry({.id = "chromium", .name = "Chromium", .exec = "chromium %U", .icon = "chromium"});
        firefoxProfile = tree.firefoxProfile();
        chromiumProfile = tree.chromiumProfile();
    }
    void TearDown() override { platform::SystemPaths::setCurrent({}); }

    BrowserStandIn firefox() const {
        return BrowserStandIn(
            {.argv = BrowserStandIn::commandOf(firefoxEntry, tree.searchPath()), .firefoxProfile = firefoxProfile});
    }
    BrowserStandIn chromium() const {
        return BrowserStandIn({.argv = BrowserStandIn::commandOf(chromiumEntry, tree.searchPath()),
                               .chromiumUserData = chromiumUserData()});
    }
    std::string chromiumUserData() const { return chromiumProfile.substr(0, chromiumProfile.rfind('/')); }

    CleanItem item(const std::string& profile, const std::string& kind) const {
        return linuxHomeItem(tree.home(), "privacy:" + profile + ":" + kind);
    }

    // The clean as the application runs it: the live process table and the live gate.
    std::int64_t clean(const CleanItem& item, Sheet& sheet) const {
        const auto action = PrivacyScanner::parseActionID(std::get<ItemActions::Custom>(item.action).actionID);
        PerformOptions options;
        options.home = tree.home();
        PrivacyScanner::CleanServices services;
        services.presenter = sheet.presenter();
        // The wait for a browser that was not quit passes in virtual time.
        services.clock = &clock;
        services.pause = [this] { clock.advance(std::chrono::milliseconds(250)); };
        return PrivacyScanner::clean(item, action->bundleID, action->mode, options, CleanupPreflight::Runtime{},
                                     services);
    }

    FakeLinux tree;
    ScopedEnvironment environment{tree.environment()};
    mutable concurrency::ManualClock clock;
    std::string firefoxEntry;
    std::string chromiumEntry;
    std::string firefoxProfile;
    std::string chromiumProfile;
};

TEST_F(PrivacyRunningBrowserTest, TheQuitQuestionIsAskedAndNothingTheBrowserHoldsChanges) {
    auto runningFirefox = firefox();
    auto runningChromium = chromium();
    const struct {
        const char* browser;
        std::string profile;
        const char* kind;
        std::string folder;  // what the browser holds
        pid_t pid;
        const char* name;
    } cases[] = {
        {"firefox", firefoxProfile, "cookies", firefoxProfile, runningFirefox.pid(), "Firefox ESR"},
        {"chromium", chromiumProfile, "cookies", chromiumUserData(), runningChromium.pid(), "Chromium"},
        {"chromium", chromiumProfile, "passwords", chromiumUserData(), runningChromium.pid(), "Chromium"},
    };
    const std::pair<const char*, RunningAppsGate::Decision> answers[] = {
        {"cancel", Decisions::Cancel{}},
        {"go on without quitting", Decisions::Proceed{}},
        {"no sheet", Decisions::Unavailable{}},
    };
    for (const auto& c : cases) {
        const auto before = treeFingerprint(c.folder);
        const auto cleaned = item(c.profile, c.kind);
        for (const auto& [what, answer] : answers) {
            Sheet sheet;
            sheet.answer = answer;
            const std::string label = std::string(c.browser) + " " + c.kind + ", " + what;
            EXPECT_ANY_THROW(clean(cleaned, sheet)) << label;
            ASSERT_EQ(sheet.requests.size(), 1u) << label;
            ASSERT_EQ(sheet.requests[0].groups.size(), 1u) << label;
            const auto& group = sheet.requests[0].groups[0];
            EXPECT_EQ(group.name, c.name) << label;
            ASSERT_EQ(group.processes.size(), 1u) << label;
            EXPECT_EQ(group.processes[0].pid, c.pid) << label;
            EXPECT_TRUE(group.processes[0].isApplication) << label;
            EXPECT_EQ(treeFingerprint(c.folder), before) << label;
        }
    }
}

TEST_F(PrivacyRunningBrowserTest, QuittingFromTheSheetLetsTheCleanRemoveTheData) {
    auto runningFirefox = firefox();
    auto runningChromium = chromium();
    const struct {
        std::string profile;
        BrowserStandIn* browser;
        std::vector<std::string> removed;
    } cases[] = {
        {firefoxProfile, &runningFirefox, {firefoxProfile + "/cookies.sqlite"}},
        {chromiumProfile, &runningChromium, {chromiumProfile + "/Cookies", chromiumProfile + "/Network/Cookies"}},
    };
    for (const auto& c : cases) {
        Sheet sheet;
        sheet.answer = Decisions::Proceed{};
        sheet.quitting = {c.browser};
        EXPECT_GT(clean(item(c.profile, "cookies"), sheet), 0) << c.profile;
        EXPECT_EQ(sheet.requests.size(), 1u) << c.profile;
        EXPECT_TRUE(c.browser->hasExited()) << c.profile;
        for (const auto& path : c.removed) EXPECT_FALSE(entryExists(path)) << path;
    }
    EXPECT_TRUE(entryExists(firefoxProfile + "/places.sqlite"));
    EXPECT_TRUE(entryExists(chromiumProfile + "/Login Data"));
}

TEST_F(PrivacyRunningBrowserTest, ABrowserNoEntryNamesIsFoundByItsProfilesLock) {
    // A browser unpacked into a folder of its own, with no desktop entry.
    BrowserStandIn unpacked({.argv = {BrowserStandIn::installAt(tree.inHome("opt/firefox/firefox"))},
                             .firefoxProfile = firefoxProfile,
                             .helperChild = true});
    const auto before = treeFingerprint(firefoxProfile);
    const auto cookies = item(firefoxProfile, "cookies");

    Sheet refused;
    EXPECT_THROW(clean(cookies, refused), concurrency::CancellationError);
    ASSERT_EQ(refused.requests.size(), 1u);
    ASSERT_EQ(refused.requests[0].groups.size(), 1u);
    const auto& group = refused.requests[0].groups[0];
    EXPECT_EQ(group.name, "Firefox");
    ASSERT_EQ(group.processes.size(), 1u);
    // The holder alone, not its helper of the same program.
    EXPECT_EQ(group.processes[0].pid, unpacked.pid());
    EXPECT_EQ(treeFingerprint(firefoxProfile), before);

    Sheet quit;
    quit.answer = Decisions::Proceed{};
    quit.quitting = {&unpacked};
    EXPECT_GT(clean(cookies, quit), 0);
    EXPECT_FALSE(entryExists(firefoxProfile + "/cookies.sqlite"));
}

// Only the browser that has the cleaned profile open is asked to quit: the same browser running
// another profile of this home, or a profile of another home, is neither named nor waited for.
TEST_F(PrivacyRunningBrowserTest, OnlyTheBrowserHoldingTheCleanedProfileIsAskedToQuit) {
    const auto otherProfile = tree.firefoxProfile("other", false);
    FakeLinux elsewhere;
    const auto elsewhereProfile = elsewhere.firefoxProfile();
    auto runningFirefox = firefox();
    BrowserStandIn elsewhereFirefox(
        {.argv = BrowserStandIn::commandOf(firefoxEntry, tree.searchPath()), .firefoxProfile = elsewhereProfile});

    Sheet none;
    EXPECT_GT(clean(item(otherProfile, "cookies"), none), 0);
    EXPECT_TRUE(none.requests.empty());
    EXPECT_FALSE(entryExists(otherProfile + "/cookies.sqlite"));

    Sheet refused;
    EXPECT_ANY_THROW(clean(item(firefoxProfile, "cookies"), refused));
    ASSERT_EQ(refused.requests.size(), 1u);
    ASSERT_EQ(refused.requests[0].groups.size(), 1u);
    ASSERT_EQ(refused.requests[0].groups[0].processes.size(), 1u);
    EXPECT_EQ(refused.requests[0].groups[0].processes[0].pid, runningFirefox.pid());
    EXPECT_TRUE(entryExists(firefoxProfile + "/cookies.sqlite"));
    EXPECT_FALSE(elsewhereFirefox.hasExited());
}

TEST(BrowserRootsLive, ProfilesAreInTheConfigurationFolderAndFirefoxsOldFolderWhereItExists) {
    FakeLinux tree;
    const auto other = tree.folder(tree.inHome("settings"));
    auto variables = tree.environment();
    variables["XDG_CONFIG_HOME"] = other;
    ScopedEnvironment environment(variables);

    auto roots = BrowserRoots::live(tree.home());
    EXPECT_EQ(roots.firefoxProfiles, other + "/mozilla/firefox");
    EXPECT_EQ(roots.firefoxAllowedRoot, roots.firefoxProfiles);
    EXPECT_EQ(roots.chromiumFolders.back(), other + "/chromium");
    EXPECT_EQ(roots.chromiumAllowedRoot, other);
    // Another home than $HOME's keeps its own ~/.config.
    FakeLinux elsewhere;
    EXPECT_EQ(BrowserRoots::live(elsewhere.home()).chromiumAllowedRoot, elsewhere.configHome());
    EXPECT_EQ(BrowserRoots::live(elsewhere.home()).firefoxProfiles, elsewhere.configHome() + "/mozilla/firefox");

    tree.firefoxProfile();
    roots = BrowserRoots::live(tree.home());
    EXPECT_EQ(roots.firefoxProfiles, tree.firefoxFolder());

    // A profile where Firefox makes it in a new home is scanned there.
    FakeLinux fresh({.firefoxInConfigFolder = true});
    ScopedEnvironment freshEnvironment(fresh.environment());
    const auto profile = fresh.firefoxProfile();
    EXPECT_EQ(BrowserRoots::live(fresh.home()).firefoxProfiles, fresh.configHome() + "/mozilla/firefox");
    std::vector<std::string> ids;
    for (const auto& item : linuxHomeItems(fresh.home())) ids.push_back(item.id);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "privacy:" + profile + ":cookies"), ids.end());
}

// One run over every item of two running browsers, one of them with a second profile it does not
// use: the quit question comes once per browser, Skip holds for that browser's remaining items,
// and the result says of each item left why it was left, as a step to finish, not a failure.
TEST_F(PrivacyRunningBrowserTest, TheQuitQuestionComesOncePerBrowserAndRunAndSkipHoldsForItsItems) {
    const std::string unusedProfile = tree.chromiumProfile("chromium", "Profile 1");
    auto runningFirefox = firefox();
    auto runningChromium = chromium();
    const auto before = treeFingerprint(tree.home());

    std::vector<CleanItem> items;
    std::map<std::string, std::string> browserOf;
    for (const auto& made : linuxHomeItems(tree.home())) {
        for (const auto& [profile, browser] :
             {std::pair{firefoxProfile, "Firefox ESR"}, std::pair{chromiumProfile, "Chromium"},
              std::pair{unusedProfile, "Chromium"}}) {
            if (made.id.rfind("privacy:" + profile + ":", 0) == 0) {
                items.push_back(made);
                browserOf[made.id] = browser;
            }
        }
    }
    ASSERT_GT(items.size(), 4u);
    ASSERT_TRUE(std::any_of(items.begin(), items.end(),
                            [&](const CleanItem& made) { return made.id.find(unusedProfile) != std::string::npos; }));

    Sheet sheet;
    sheet.skipAll = true;
    PrivacyScanner::CleanServices services;
    services.presenter = sheet.presenter();
    const CleanupPerformer::CustomHandler custom = [&](const CleanItem& made, const PerformOptions& options) {
        const auto action = PrivacyScanner::parseActionID(std::get<ItemActions::Custom>(made.action).actionID);
        return PrivacyScanner::clean(made, action->bundleID, action->mode, options, CleanupPreflight::Runtime{},
                                     services);
    };
    PerformOptions options;
    options.home = tree.home();
    const auto report = CleanupPerformer::perform(items, options, custom, CleanupPreflight::Runtime{}, std::nullopt,
                                                  SystemHelper::Client{}, {});

    std::vector<std::string> asked;
    for (const auto& request : sheet.requests) {
        for (const auto& group : request.groups) asked.push_back(group.name);
    }
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"Chromium", "Firefox ESR"}));
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().path << ": " << report.failures.front().reason;
    EXPECT_TRUE(report.processedItemIDs.empty());
    std::set<std::string> ids;
    std::vector<std::string> expectedLog;
    for (const auto& made : items) {
        ids.insert(made.id);
        expectedLog.push_back("Skipped " + made.name + " because " + browserOf[made.id] + " is still open.");
    }
    EXPECT_EQ(report.deferredItemIDs, ids);
    EXPECT_EQ(report.log, expectedLog);
    EXPECT_EQ(treeFingerprint(tree.home()), before);
}

}  // namespace privacy_running_browser_tests

namespace privacy_running_browser_tests {

// The browsers' Flatpak and snap packages keep their profiles in their sandbox folders: each is
// scanned as the same browser, with the sandbox folder as the root its items stay inside.
TEST(BrowserRootsLive, FlatpakAndSnapProfilesAreTheSameBrowsersInsideTheirSandboxFolders) {
    FakeLinux tree;
    ScopedEnvironment environment(tree.environment());
    EXPECT_TRUE(BrowserRoots::live(tree.home()).firefoxSandboxed.empty());
    EXPECT_TRUE(BrowserRoots::live(tree.home()).chromiumSandboxed.empty());

    const struct {
        std::string folder;
        bool firefox;
        const char* detail;  // what the cookies item says
    } places[] = {
        {tree.inHome(".var/app/org.mozilla.firefox/.mozilla/firefox"), true, " · Flatpak"},
        {tree.inHome("snap/firefox/common/.mozilla/firefox"), true, " · Snap"},
        {tree.inHome(".var/app/org.chromium.Chromium/config/chromium"), false, "Chromium"},
        {tree.inHome("snap/chromium/common/chromium"), false, "Chromium"},
        {tree.inHome(".var/app/com.google.Chrome/config/google-chrome"), false, "Google Chrome"},
    };
    std::vector<std::pair<std::string, std::string>> profiles;  // profile, its place
    for (const auto& place : places) {
        profiles.emplace_back(
            place.firefox ? tree.firefoxProfileIn(place.folder, "sandboxed") : tree.chromiumProfileIn(place.folder),
            place.folder);
    }
    // Not a place of the sandbox: a folder reached through a link.
    tree.folder(tree.inHome("elsewhere/google-chrome"));
    tree.folder(tree.inHome(".var/app/com.brave.Browser/config/BraveSoftware"));
    tree.symlink(tree.inHome("elsewhere/google-chrome"),
                 tree.inHome(".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"));

    const auto roots = BrowserRoots::live(tree.home());
    EXPECT_EQ(roots.firefoxSandboxed.size(), 2u);
    EXPECT_EQ(roots.chromiumSandboxed.size(), 3u);

    std::map<std::string, CleanItem> items;
    for (const auto& item : linuxHomeItems(tree.home())) items.emplace(item.id, item);
    for (std::size_t at = 0; at < profiles.size(); ++at) {
        const auto& [profile, folder] = profiles[at];
        const auto found = items.find("privacy:" + profile + ":cookies");
        ASSERT_NE(found, items.end()) << profile;
        EXPECT_EQ(found->second.allowedRoot, folder) << profile;
        const std::string detail = found->second.detail.value_or("");
        EXPECT_NE(detail.find(places[at].detail), std::string::npos) << detail;
    }
    // Chromium's two packages are one browser with two profiles named by where they are.
    EXPECT_EQ(items.at("privacy:" + profiles[2].first + ":cookies").name, "Cookies (Default, Flatpak)");
    EXPECT_EQ(items.at("privacy:" + profiles[3].first + ":cookies").name, "Cookies (Default, Snap)");
    for (const auto& [id, item] : items) EXPECT_EQ(id.find("elsewhere"), std::string::npos) << id;
}

// A running Flatpak Firefox is known by its instance's application id; a snap Chromium that no
// entry names is known by its profile's lock. Either way the quit question comes first.
TEST_F(PrivacyRunningBrowserTest, SandboxedBrowsersAreAskedToQuitBeforeTheirProfilesAreCleaned) {
    const FlatpakAppSpec spec{.id = "org.mozilla.firefox", .name = "Firefox", .command = "firefox"};
    const auto app = tree.flatpakApp(spec);
    BrowserStandIn::installAt(app.program);
    const auto flatpakProfile = tree.firefoxProfileIn(tree.inHome(".var/app/org.mozilla.firefox/.mozilla/firefox"));
    const auto ref = tree.file(tree.runtimeDir() + "/.flatpak/1234567/.ref");
    BrowserStandIn flatpakFirefox({.argv = {app.program}, .firefoxProfile = flatpakProfile, .heldFiles = {ref}});
    tree.flatpakInstance(spec, flatpakFirefox.pid(), "1234567");

    const auto snapUserData = tree.inHome("snap/chromium/common/chromium");
    const auto snapProfile = tree.chromiumProfileIn(snapUserData);
    BrowserStandIn snapChromium(
        {.argv = {BrowserStandIn::installAt(tree.inHome("unpacked/chrome"))}, .chromiumUserData = snapUserData});

    const struct {
        std::string profile;
        std::string held;
        BrowserStandIn* browser;
        std::string removed;
    } cases[] = {
        {flatpakProfile, flatpakProfile, &flatpakFirefox, flatpakProfile + "/cookies.sqlite"},
        {snapProfile, snapUserData, &snapChromium, snapProfile + "/Cookies"},
    };
    for (const auto& c : cases) {
        const auto before = treeFingerprint(c.held);
        const auto cookies = item(c.profile, "cookies");
        Sheet refused;
        EXPECT_ANY_THROW(clean(cookies, refused)) << c.profile;
        ASSERT_EQ(refused.requests.size(), 1u) << c.profile;
        ASSERT_EQ(refused.requests[0].groups.size(), 1u) << c.profile;
        ASSERT_EQ(refused.requests[0].groups[0].processes.size(), 1u) << c.profile;
        EXPECT_EQ(refused.requests[0].groups[0].processes[0].pid, c.browser->pid()) << c.profile;
        EXPECT_EQ(treeFingerprint(c.held), before) << c.profile;

        Sheet quit;
        quit.answer = Decisions::Proceed{};
        quit.quitting = {c.browser};
        EXPECT_GT(clean(cookies, quit), 0) << c.profile;
        EXPECT_FALSE(entryExists(c.removed)) << c.profile;
    }
}

}  // namespace privacy_running_browser_tests
