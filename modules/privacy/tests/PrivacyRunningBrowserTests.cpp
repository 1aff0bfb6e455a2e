// A privacy clean on a Linux-shaped home while the browsers run on their profiles: the browser
// stand-in is started as the browser's desktop entry names it and holds its profile's lock as
// the browser does. The quit question is asked, nothing the browser holds changes unless it was
// quit, and a browser that no desktop entry names is still found by its profile's lock.

#include <signal.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "cleaning/RunningAppsGate.h"
#include "modules/privacy/PrivacyScanner.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/BrowserStandIn.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/TreeFingerprint.h"

using namespace sorvanto;
using namespace sorvanto::testsupport;

namespace privacy_running_browser_tests {

namespace Decisions = RunningAppsGate::Decisions;

// The quit sheet as the test plays it: records each request, then answers.
struct Sheet {
    std::vector<RunningAppsGate::Request> requests;
    RunningAppsGate::Decision answer = Decisions::Cancel{};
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
        PrivacyScanner::Runtime runtime;
        runtime.roots = BrowserRoots::live;
        runtime.wifi = [] { return WiFiNetworks::Reading{}; };
        runtime.appLookup = [](const std::string&) { return std::optional<AppLookup::App>(); };
        ScanContext context;
        context.home = tree.home();
        for (const auto& category : PrivacyScanner(runtime).scan(context, {})) {
            for (const auto& item : category.allItems()) {
                if (item.id == "privacy:" + profile + ":" + kind) return item;
            }
        }
        throw std::runtime_error("no " + kind + " item for " + profile);
    }

    // The clean as the application runs it: the live process table and the live gate.
    std::int64_t clean(const CleanItem& item, Sheet& sheet) const {
        const auto action = PrivacyScanner::parseActionID(std::get<ItemActions::Custom>(item.action).actionID);
        PerformOptions options;
        options.home = tree.home();
        PrivacyScanner::CleanServices services;
        services.presenter = sheet.presenter();
        return PrivacyScanner::clean(item, action->bundleID, action->mode, options, CleanupPreflight::Runtime{},
                                     services);
    }

    FakeLinux tree;
    ScopedEnvironment environment{tree.environment()};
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
    PrivacyScanner::Runtime runtime;
    runtime.wifi = [] { return WiFiNetworks::Reading{}; };
    runtime.appLookup = [](const std::string&) { return std::optional<AppLookup::App>(); };
    ScanContext context;
    context.home = fresh.home();
    std::vector<std::string> ids;
    for (const auto& category : PrivacyScanner(runtime).scan(context, {})) {
        for (const auto& item : category.allItems()) ids.push_back(item.id);
    }
    EXPECT_NE(std::find(ids.begin(), ids.end(), "privacy:" + profile + ":cookies"), ids.end());
}

}  // namespace privacy_running_browser_tests
