#include <gtest/gtest.h>

#include <deque>

#include "monitor/HealthAlerts.h"
#include "tests/support/FakeMac.h"

namespace sorvanto::monitor {
namespace health_alerts_tests {

using namespace std::chrono_literals;
constexpr std::int64_t kGB = 1'000'000'000;

// The health alerts with hand-driven timers, clock and readings thread, fake readings, a
// running-apps monitor over a fixed application list, and a notification service that records
// what it shows (and can refuse).
class Harness {
public:
    Harness() : clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))) {
        RunningAppsMonitor::Environment apps;
        apps.clock = &clock;
        apps.defaults = &defaults;
        apps.startTimer = [](std::chrono::milliseconds, std::function<void()>) { return std::function<void()>([] {}); };
        apps.launch = [](std::function<void()>) {};  // the monitor's own readings never come back here
        apps.runningApplications = [this] { return applications; };
        monitor = std::make_unique<RunningAppsMonitor>(main, apps);

        env.clock = &clock;
        env.defaults = &defaults;
        env.startTimer = [this](std::chrono::milliseconds interval, std::function<void()> tick) {
            timers[interval] = std::move(tick);
            return std::function<void()>([] {});
        };
        env.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            delayed.emplace_back(delay, std::move(work));
        };
        env.launch = [this](std::function<void()> work) { jobs.push_back(std::move(work)); };
        env.startupVolume = [this] { return volume; };
        env.trashSize = [this] { return trash; };
        env.externalVolumes = [] { return std::vector<HealthRules::ExternalVolume>{}; };
        env.pressureLevel = [this] {
            if (levels.empty()) return 1;
            const int level = levels.front();
            levels.pop_front();
            return level;
        };
        env.runningApplications = [this] { return applications; };
        env.readProcesses = [this] { return readings; };
        env.physicalMemory = [] { return std::uint64_t{16 * kGB}; };
        env.monitor = monitor.get();
        env.configureNotifications = [this] { ++configured; };
        env.deliver = [this](const HealthIssue& issue) {
            if (!serviceUp) return false;
            shown.push_back(issue.id());
            return true;
        };
        alerts = std::make_unique<HealthAlerts>(main, env);
    }

    void fastTick() {
        clock.advance(10s);
        timers.at(HealthAlerts::kFastInterval)();
    }
    void slowTick() { timers.at(HealthAlerts::kSlowInterval)(); }
    void runJobs() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
        main.runAll();
    }

    testsupport::TemporaryFolder folder{"health-alerts"};
    platform::UserDefaults defaults{folder / "prefs.plist"};
    concurrency::ManualClock clock;
    concurrency::ManualExecutor main;
    HealthAlerts::Environment env;
    std::map<std::chrono::milliseconds, std::function<void()>> timers;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
    std::deque<std::function<void()>> jobs;
    std::optional<VolumeInfo> volume = VolumeInfo{"/", "Disk", 256 * kGB, 100 * kGB, 100 * kGB};
    std::optional<std::int64_t> trash = 0;
    std::deque<int> levels;
    std::vector<RunningAppsMonitor::RunningApplication> applications;
    std::vector<ProcessUsage::Reading> readings;
    int configured = 0;
    bool serviceUp = true;
    std::vector<std::string> shown;
    std::unique_ptr<RunningAppsMonitor> monitor;
    std::unique_ptr<HealthAlerts> alerts;
};

HealthIssue issue(HealthIssueKind kind, const std::string& discriminator) {
    HealthIssue made;
    made.kind = kind;
    made.discriminator = discriminator;
    return made;
}

TEST(HealthAlerts, StartRegistersConfiguresAndSchedulesOnce) {
    Harness h;
    h.alerts->start();
    EXPECT_EQ(h.defaults.intValue("alerts.lowDiskGB"), 30) << "from the startup volume's 256 GB";
    EXPECT_EQ(h.configured, 1);
    EXPECT_EQ(h.timers.size(), 2u);
    EXPECT_TRUE(h.timers.count(300'000ms) && h.timers.count(10'000ms));
    ASSERT_EQ(h.delayed.size(), 1u);
    EXPECT_EQ(h.delayed[0].first, 60'000ms);

    h.timers.clear();
    h.volume.reset();
    h.alerts->start();
    EXPECT_EQ(h.configured, 2);
    EXPECT_EQ(h.defaults.intValue("alerts.lowDiskGB"), 100) << "registered again, for an unknown capacity";
    EXPECT_TRUE(h.timers.empty());
    EXPECT_EQ(h.delayed.size(), 1u);
}

TEST(HealthAlerts, AnAlertCountsAsSentOnlyOnceItWasDelivered) {
    Harness h;
    const auto lowDisk = issue(HealthIssueKind::lowDisk, "startup");
    h.serviceUp = false;
    h.alerts->post({lowDisk});
    EXPECT_TRUE(h.shown.empty());
    EXPECT_EQ(h.defaults.object("alerts.sent"), std::nullopt) << "nothing delivered, nothing recorded";
    h.serviceUp = true;
    h.clock.advance(300s);
    h.alerts->post({lowDisk});
    EXPECT_EQ(h.shown, (std::vector<std::string>{"lowDisk|startup"})) << "tried again at the next check";
    h.alerts->post({lowDisk});
    EXPECT_EQ(h.shown.size(), 1u) << "once a day";
}

TEST(HealthAlerts, PostSkipsSnoozedIssuesWithoutTakingAnHourlyPlace) {
    Harness h;
    h.defaults.setDoubleDictionary("alerts.snoozed", {{"trashSize|trash", 1e10}});
    h.alerts->post({issue(HealthIssueKind::trashSize, "trash"), issue(HealthIssueKind::externalDisk, "a"),
                    issue(HealthIssueKind::externalDisk, "b"), issue(HealthIssueKind::externalDisk, "c"),
                    issue(HealthIssueKind::externalDisk, "d")});
    EXPECT_EQ(h.shown, (std::vector<std::string>{"externalDisk|a", "externalDisk|b", "externalDisk|c"}));
}

TEST(HealthAlerts, HungAppWatchingFollowsTheSwitchesOneSubscriptionAtATime) {
    Harness h;
    h.alerts->start();
    struct Step {
        bool enabled;
        bool hungApps;
        int subscribers;
    } steps[] = {
        {false, true, 0}, {true, true, 1}, {true, true, 1},  {true, false, 0},
        {true, false, 0}, {true, true, 1}, {false, true, 0}, {false, true, 0},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        h.defaults.setBool("alerts.enabled", steps[i].enabled);
        h.defaults.setBool("alerts.hungApps.enabled", steps[i].hungApps);
        h.fastTick();
        EXPECT_EQ(h.monitor->subscribers(), steps[i].subscribers) << "tick " << i;
        EXPECT_EQ(h.alerts->isWatchingApps(), steps[i].subscribers == 1) << "tick " << i;
    }
    EXPECT_TRUE(h.alerts->pressureLevels().empty()) << "emptied while the master switch is off";
}

TEST(HealthAlerts, MemoryCheckNeedsPressureAtTwoTicksInARow) {
    struct Case {
        std::vector<int> levels;
        std::vector<bool> checkAfterTick;
    } cases[] = {
        {{1, 2, 2}, {false, false, true}},
        {{2, 1, 2, 2}, {false, false, false, true}},
        {{4, 2}, {false, true}},
        {{2, 1, 2, 1}, {false, false, false, false}},
    };
    for (const auto& c : cases) {
        Harness h;
        h.alerts->start();
        h.defaults.setBool("alerts.enabled", true);
        h.defaults.setBool("alerts.hungApps.enabled", false);
        h.levels.assign(c.levels.begin(), c.levels.end());
        for (std::size_t i = 0; i < c.checkAfterTick.size(); ++i) {
            h.fastTick();
            EXPECT_EQ(h.jobs.size(), c.checkAfterTick[i] ? 1u : 0u) << c.levels.size() << " tick " << i;
            h.runJobs();
        }
    }
}

TEST(HealthAlerts, MemoryCheckChargesEachApplicationAndSkipsWhileSnoozedOrRunning) {
    Harness h;
    h.alerts->start();
    h.defaults.setBool("alerts.enabled", true);
    h.defaults.setBool("alerts.hungApps.enabled", false);
    h.applications = {RunningAppsMonitor::RunningApplication{10, 1, std::string("Big"), {}, {}, true, false},
                      RunningAppsMonitor::RunningApplication{11, 1, {}, {}, {}, true, false},
                      RunningAppsMonitor::RunningApplication{12, 1, std::string("Agent"), {}, {}, false, false}};
    h.readings = {{10, 1, 0, 1 * kGB, {}}, {20, 1, 0, 1 * kGB, 10}, {11, 1, 0, 2 * kGB, {}}, {12, 1, 0, 9 * kGB, {}}};
    h.levels = {2, 2, 2, 2};
    h.fastTick();
    h.fastTick();
    ASSERT_EQ(h.jobs.size(), 1u);
    h.fastTick();
    EXPECT_EQ(h.jobs.size(), 1u) << "one memory check at a time";
    h.runJobs();
    EXPECT_EQ(h.shown, (std::vector<std::string>{"heavyMemory|memory"}));

    // Snoozed: no process is read at all.
    h.defaults.setDoubleDictionary("alerts.snoozed", {{"heavyMemory|memory", 1e10}});
    h.fastTick();
    EXPECT_TRUE(h.jobs.empty());
}

TEST(HealthAlerts, SlowCheckRunsOneAtATimeAndHonoursTheSwitches) {
    Harness h;
    h.alerts->start();
    h.defaults.setBool("alerts.enabled", true);
    h.defaults.setInt("alerts.lowDiskGB", 200);  // 100 GB free is below it
    h.trash = 5 * kGB;                           // above the default 2 GB
    h.slowTick();
    ASSERT_EQ(h.jobs.size(), 1u);
    h.slowTick();
    EXPECT_EQ(h.jobs.size(), 1u) << "a tick while the check runs does nothing";
    h.defaults.setBool("alerts.trash.enabled", false);  // turned off while the check ran
    h.runJobs();
    EXPECT_EQ(h.shown, (std::vector<std::string>{"lowDisk|startup"}));

    // A threshold of 0 turns its check off; with the master switch off nothing is read.
    h.shown.clear();
    h.clock.advance(std::chrono::hours(25));
    h.defaults.setInt("alerts.lowDiskGB", 0);
    h.delayed[0].second();
    h.runJobs();
    EXPECT_TRUE(h.shown.empty());
    h.defaults.setBool("alerts.enabled", false);
    h.slowTick();
    EXPECT_TRUE(h.jobs.empty());
}

}  // namespace health_alerts_tests
}  // namespace sorvanto::monitor
