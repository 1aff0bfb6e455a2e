// A browser asked to quit from the sheet ends in steps: its application goes first, its last
// processes and its profile's lock a little later. A privacy clean over a Linux-shaped home
// waits for all of it (bounded, in virtual time here), says so in the run's progress, and cleans
// afterwards; a browser still running after the wait fails one item, not every item it has.

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "cleaning/CleanupPerformer.h"
#include "cleaning/RunningAppsGate.h"
#include "modules/privacy/PrivacyScanner.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/Clock.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/TreeFingerprint.h"

using namespace sorvanto;
using namespace sorvanto::testsupport;

namespace privacy_quit_wait_tests {

namespace Decisions = RunningAppsGate::Decisions;

constexpr pid_t kBrowser = 4100;
constexpr pid_t kHelper = 4101;

// A Chromium that, once asked to quit, leaves the application listing at once while a helper
// of it runs on (listed as the browser by the preflight, as an orphaned helper is) for
// `lingeringLooks` pauses of the wait; forever when that is negative.
struct ScriptedBrowser {
    std::string bundleID;
    std::string executable = "/usr/lib/chromium/chromium";
    int lingeringLooks = 3;
    // The helper leaves the listings with the application and holds only the profile's lock.
    bool lockOnly = false;
    bool quitRequested = false;
    int looksSinceQuit = 0;
    int sheets = 0;
    concurrency::ManualClock clock{std::chrono::system_clock::time_point{} + std::chrono::hours(1000)};

    bool helperRuns() const { return lingeringLooks < 0 || looksSinceQuit < lingeringLooks; }

    CleanupPreflight::Runtime preflight() {
        CleanupPreflight::Runtime runtime;
        runtime.applications = [this] {
            std::vector<CleanupPreflight::RunningApplication> listed;
            const pid_t pid = !quitRequested ? kBrowser : helperRuns() && !lockOnly ? kHelper : 0;
            if (pid != 0) {
                listed.push_back({bundleID, std::string("/usr/share/applications/chromium.desktop"), executable,
                                  std::string("Chromium"), pid, true});
            }
            return listed;
        };
        runtime.processExecutables = [] { return std::vector<std::string>{}; };
        runtime.processCommands = [] { return std::vector<std::string>{}; };
        runtime.reopenApplications = [](const auto&) {};
        runtime.profileHolder =
            [this](const std::string& folder) -> std::optional<platform::BrowserProfileLock::Holder> {
            if (folder.size() < 9 || folder.compare(folder.size() - 9, 9, "/chromium") != 0) return std::nullopt;
            if (quitRequested && !helperRuns()) return std::nullopt;
            return platform::BrowserProfileLock::Holder{folder + "/SingletonLock", quitRequested ? kHelper : kBrowser};
        };
        return runtime;
    }

    RunningAppsGate::Runtime gate() {
        RunningAppsGate::Runtime runtime;
        runtime.applications = [this] {
            std::vector<RunningProcess> listed;
            if (!quitRequested) {
                RunningProcess browser;
                browser.pid = kBrowser;
                browser.startTime = 1;
                browser.name = "Chromium";
                browser.bundleIdentifier = bundleID;
                browser.executablePath = executable;
                browser.isApplication = true;
                browser.isOwnedByUser = true;
                listed.push_back(browser);
            }
            return listed;
        };
        runtime.processes = [] { return std::vector<RunningProcess>{}; };
        runtime.terminate = [this](const RunningProcess& process) {
            EXPECT_EQ(process.pid, kBrowser);
            quitRequested = true;
            return true;
        };
        runtime.forceTerminate = [](const RunningProcess&) { return false; };
        runtime.isRunning = [](const RunningProcess&) { return false; };
        runtime.isResponding = [](const RunningProcess&) { return std::optional<bool>(); };
        return runtime;
    }

    // The sheet as its model ends when the user presses Quit: the quit is sent, and the
    // application is no longer listed, so the sheet goes on.
    RunningAppsGate::Presenter sheet() {
        return {[this](const RunningAppsGate::Request& request, const RunningAppsGate::Runtime& runtime) {
            ++sheets;
            for (const auto& group : request.groups) {
                for (const auto& process : group.quitTargets()) runtime.terminate(process);
            }
            return RunningAppsGate::Decision{Decisions::Proceed{}};
        }};
    }

    PrivacyScanner::CleanServices services() {
        PrivacyScanner::CleanServices services;
        services.presenter = sheet();
        services.gate = gate();
        services.clock = &clock;
        services.pause = [this] {
            clock.advance(std::chrono::milliseconds(250));
            if (quitRequested) ++looksSinceQuit;
        };
        return services;
    }
};

class PrivacyQuitWaitTest : public testing::Test {
protected:
    void SetUp() override {
        platform::SystemPaths::setCurrent({tree.root()});
        tree.chromiumProfile();
        tree.chromiumProfile("chromium", "Profile 1");
        PrivacyScanner::Runtime runtime;
        runtime.roots = BrowserRoots::live;
        runtime.wifi = [] { return WiFiNetworks::Reading{}; };
        runtime.appLookup = [](const std::string&) { return std::optional<AppLookup::App>(); };
        ScanContext context;
        context.home = tree.home();
        for (const auto& category : PrivacyScanner(runtime).scan(context, {})) {
            for (const auto& made : category.allItems()) {
                const auto kind = made.id.substr(made.id.rfind(':') + 1);
                // The items cleaned by removing their files.
                if (kind == "cookies" || kind == "session" || kind == "passwords") items.push_back(made);
            }
        }
        ASSERT_EQ(items.size(), 6u);
        browser.bundleID =
            PrivacyScanner::parseActionID(std::get<ItemActions::Custom>(items.front().action).actionID)->bundleID;
    }
    void TearDown() override { platform::SystemPaths::setCurrent({}); }

    CleanReport run() {
        const auto services = browser.services();
        const auto preflight = browser.preflight();
        const CleanupPerformer::CustomHandler custom = [&](const CleanItem& made, const PerformOptions& options) {
            const auto action = PrivacyScanner::parseActionID(std::get<ItemActions::Custom>(made.action).actionID);
            return PrivacyScanner::clean(made, action->bundleID, action->mode, options, preflight, services);
        };
        PerformOptions options;
        options.home = tree.home();
        return CleanupPerformer::perform(items, options, custom, preflight, std::nullopt, SystemHelper::Client{},
                                         [this](const ProgressUpdate& update) {
                                             if (update.detail) details.push_back(*update.detail);
                                         });
    }

    FakeLinux tree;
    ScopedEnvironment environment{tree.environment()};
    std::vector<CleanItem> items;
    ScriptedBrowser browser;
    std::vector<std::string> details;
};

TEST_F(PrivacyQuitWaitTest, AfterQuitTheRunWaitsForTheBrowsersLastProcessesAndThenCleansEveryItem) {
    const auto started = browser.clock.now();
    const auto report = run();

    EXPECT_EQ(browser.sheets, 1);
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().path << ": " << report.failures.front().reason;
    std::set<std::string> ids;
    for (const auto& made : items) ids.insert(made.id);
    EXPECT_EQ(report.processedItemIDs, ids);
    EXPECT_TRUE(report.deferredItemIDs.empty());
    for (const auto& made : items) {
        for (const auto& path : made.paths) EXPECT_FALSE(entryExists(path)) << path;
    }
    // The wait was shown, and took the browser's own time, not the bound.
    const auto waiting = std::find(details.begin(), details.end(), "Waiting for Chromium to quit…");
    ASSERT_NE(waiting, details.end());
    EXPECT_EQ(std::count(waiting, details.end(), *waiting), 1);
    // Then the run names the item it cleans again.
    ASSERT_NE(waiting + 1, details.end());
    EXPECT_EQ(*(waiting + 1), items.front().name);
    EXPECT_EQ(browser.clock.now() - started, std::chrono::milliseconds(750));
}

// The browser's last helper is listed as the browser, or holds the profile's lock alone.
class PrivacyQuitWaitLingeringTest : public PrivacyQuitWaitTest, public testing::WithParamInterface<bool> {};

TEST_P(PrivacyQuitWaitLingeringTest, ABrowserStillRunningAfterTheWaitFailsOnceAndItsOtherItemsWait) {
    browser.lingeringLooks = -1;
    browser.lockOnly = GetParam();
    const auto before = treeFingerprint(tree.configHome());
    const auto started = browser.clock.now();
    const auto report = run();

    EXPECT_EQ(browser.sheets, 1);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].path, items.front().name);
    EXPECT_EQ(report.failures[0].reason, "Chromium is still running. Quit it, then try again.");
    EXPECT_TRUE(report.processedItemIDs.empty());
    std::set<std::string> later;
    for (std::size_t i = 1; i < items.size(); ++i) later.insert(items[i].id);
    EXPECT_EQ(report.deferredItemIDs, later);
    EXPECT_EQ(report.log.back(), "Skipped " + items.back().name + " because Chromium is still open.");
    EXPECT_EQ(treeFingerprint(tree.configHome()), before);
    // Waited once, for the whole bound and no longer.
    const auto waited = browser.clock.now() - started;
    EXPECT_GE(waited, std::chrono::seconds(20));
    EXPECT_LT(waited, std::chrono::seconds(21));
}

INSTANTIATE_TEST_SUITE_P(HelperOrLock, PrivacyQuitWaitLingeringTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "LockAlone" : "Listed"; });

}  // namespace privacy_quit_wait_tests
