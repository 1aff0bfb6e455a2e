/*
 * Drives HealthAlerts through start, post, handle and the timers it registers, while a harness
 * stands in for the system around it. The harness keeps the timer callbacks, delayed work and
 * background jobs in its own containers, so nothing happens until a test fires them. A tick just
 * queues a job; the check itself, and what it hands to the main executor, run in runJobs. Settings
 * go through a preferences file in a temporary folder: tests steer the alerts by writing keys and
 * judge them by reading keys back. The force-quit test differs in that it launches real processes
 * and kills them.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <deque>

#include "monitor/HealthAlerts.h"
#include "tests/support/FakeMac.h"
#include "tests/support/FixtureApplications.h"

namespace sorvanto::monitor {
namespace health_alerts_tests {

using namespace std::chrono_literals;
// Decimal gigabytes rather than 2^30 bytes, so that a size such as 5 * kGB compares directly with
// a threshold of 2 GB.
constexpr std::int64_t kGB = 1'000'000'000;

// The health alerts with hand-driven timers, clock and readings thread, fake readings, a
// running-apps monitor over a fixed application list, and a notification service that records
// what it shows (and can refuse).
class Harness {
public:
    // The wall clock starts at a fixed second, which lets tests write snooze ends as exact
    // numbers. The lambdas below capture `this` and read the members when they are called, so a
    // test can change a reading after construction; for the same reason a Harness must stay where
    // it was built.
    Harness() : clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))) {
        RunningAppsMonitor::Environment apps;
        apps.clock = &clock;
        apps.defaults = &defaults;
        // The monitor's timer never ticks. The tests look at how many subscribers it has, not at
        // what it measures.
        apps.startTimer = [](std::chrono::milliseconds, std::function<void()>) { return std::function<void()>([] {}); };
        apps.launch = [](std::function<void()>) {};  // the monitor's own readings never come back here
        apps.runningApplications = [this] { return applications; };
        monitor = std::make_unique<RunningAppsMonitor>(main, apps);

        env.clock = &clock;
        env.defaults = &defaults;
        // Callbacks are filed by interval, so the two timers can be told apart just as long as
        // their intervals differ. The returned stop function does nothing: a stopped timer would
        // stay in the map.
        env.startTimer = [this](std::chrono::milliseconds interval, std::function<void()> tick) {
            timers[interval] = std::move(tick);
            return std::function<void()>([] {});
        };
        // Keeps the delay for inspection. The work runs when a test calls it, however far the
        // clock is moved.
        env.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            delayed.emplace_back(delay, std::move(work));
        };
        env.launch = [this](std::function<void()> work) { jobs.push_back(std::move(work)); };
        env.startupVolume = [this] { return volume; };
        env.trashSize = [this] { return trash; };
        // With no external volumes, a disk check here cannot raise an external-disk alert; tests
        // that need one post it themselves.
        env.externalVolumes = [] { return std::vector<HealthRules::ExternalVolume>{}; };
        // Each reading uses up one queued level. Once the queue is empty the level is 1, which the
        // memory check treats as no pressure, so tests that set no levels get no memory checks.
        env.pressureLevel = [this] {
            if (levels.empty()) return 1;
            const int level = levels.front();
            levels.pop_front();
            return level;
        };
        env.runningApplications = [this] { return applications; };
        env.readProcesses = [this] { return readings; };
        // The braces accept the signed product because it is a constant that fits; a variable here
        // would be a narrowing error. A tenth of this, 1.6 GB, is what an application must exceed
        // to count as heavy.
        env.physicalMemory = [] { return std::uint64_t{16 * kGB}; };
        env.monitor = monitor.get();
        env.configureNotifications = [this] { ++configured; };
        // Answers in one of two ways. Normally `done` is called before deliver returns, so post
        // has its answer at once; with answerAtOnce off the callback is parked and the delivery
        // stays open.
        env.deliver = [this](const HealthIssue& issue, std::function<void(bool)> done) {
            if (!answerAtOnce) {
                waiting.emplace_back(issue.id(), std::move(done));
                return;
            }
            if (serviceUp) shown.push_back(issue.id());
            done(serviceUp);
        };
        env.activate = [this] { ++activations; };
        env.confirmForceQuit = [this](const std::string& name) {
            asked.push_back(name);
            return confirm;
        };
        // Built last, when every entry of env that the harness provides has been filled in.
        alerts = std::make_unique<HealthAlerts>(main, env);
    }

    // Moves the clock by the fast interval before the tick, so time passes as it would with a real
    // timer. The lookup throws if start has not registered the timers yet.
    void fastTick() {
        clock.advance(10s);
        timers.at(HealthAlerts::kFastInterval)();
    }
    // Leaves the clock alone; a test that needs time to pass between slow checks advances it
    // itself.
    void slowTick() { timers.at(HealthAlerts::kSlowInterval)(); }
    // Takes each job off the queue before running it, so a job may launch another and the loop
    // picks that up too. The main executor is drained last because the jobs' results are handed
    // over there.
    void runJobs() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
        main.runAll();
    }

    // Members are destroyed in reverse order, so the order here matters: the alerts go before the
    // monitor they point to, and both go before the executor, clock and preferences they use. The
    // folder comes first because the preferences path is made from it.
    testsupport::TemporaryFolder folder{"health-alerts"};
    platform::UserDefaults defaults{folder / "prefs.plist"};
    concurrency::ManualClock clock;
    concurrency::ManualExecutor main;
    HealthAlerts::Environment env;
    std::map<std::chrono::milliseconds, std::function<void()>> timers;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
    std::deque<std::function<void()>> jobs;
    // A 256 GB volume with 100 GB free: start derives a threshold of 30 GB from it, so by default
    // this disk is not low.
    std::optional<VolumeInfo> volume = VolumeInfo{"/", "Disk", 256 * kGB, 100 * kGB, 100 * kGB};
    std::optional<std::int64_t> trash = 0;
    std::deque<int> levels;
    std::vector<RunningAppsMonitor::RunningApplication> applications;
    std::vector<ProcessUsage::Reading> readings;
    int configured = 0;
    bool serviceUp = true;
    // When false, deliveries wait in `waiting` until a test answers them.
    bool answerAtOnce = true;
    // Pairs an issue's id with the callback that settles its delivery, in the order posted.
    std::vector<std::pair<std::string, std::function<void(bool)>>> waiting;
    std::vector<std::string> shown;
    int activations = 0;
    std::vector<std::string> asked;
    bool confirm = true;
    std::unique_ptr<RunningAppsMonitor> monitor;
    std::unique_ptr<HealthAlerts> alerts;
};

// An issue's id joins the two parts, as in "lowDisk|startup". Title and text stay empty, since the
// tests that post these compare ids alone.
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
    // The slow timer runs every 300 seconds and the fast one every 10.
    EXPECT_EQ(h.timers.size(), 2u);
    EXPECT_TRUE(h.timers.count(300'000ms) && h.timers.count(10'000ms));
    ASSERT_EQ(h.delayed.size(), 1u);
    // The first check waits a minute after start instead of a full slow interval.
    EXPECT_EQ(h.delayed[0].first, 60'000ms);

    // Emptying the map makes a second registration visible, because timers set again would
    // reappear in it. The delayed work is kept, so its count must stay at 1.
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
    // One slow interval, far less than a day: the retry goes through because the refused delivery
    // left no record, not because the daily limit ran out.
    h.clock.advance(300s);
    h.alerts->post({lowDisk});
    EXPECT_EQ(h.shown, (std::vector<std::string>{"lowDisk|startup"})) << "tried again at the next check";
    h.alerts->post({lowDisk});
    EXPECT_EQ(h.shown.size(), 1u) << "once a day";
}

TEST(HealthAlerts, ADeliveryOnItsWayHoldsItsPlaceAndIsRecordedOnlyIfItArrives) {
    Harness h;
    // Deliveries now stay open, which separates an alert that has been posted from one that has
    // arrived.
    h.answerAtOnce = false;
    const auto a = issue(HealthIssueKind::externalDisk, "a");
    const auto b = issue(HealthIssueKind::externalDisk, "b");
    const auto c = issue(HealthIssueKind::externalDisk, "c");
    const auto d = issue(HealthIssueKind::externalDisk, "d");
    h.alerts->post({a, b});
    ASSERT_EQ(h.waiting.size(), 2u);
    // The next check, before the service answered: a and b are not posted again, and with c
    // they fill the hour, so d waits.
    h.clock.advance(10s);
    // At most three alerts fit in an hour. The open deliveries a and b hold two places and c takes
    // the third, so a count of sent alerts alone would wrongly let d through.
    h.alerts->post({a, b, c, d});
    ASSERT_EQ(h.waiting.size(), 3u);
    EXPECT_EQ(h.waiting[2].first, "externalDisk|c");
    EXPECT_EQ(h.defaults.object("alerts.sent"), std::nullopt) << "nothing recorded before an answer";

    // a arrives, b is refused, c arrives.
    h.waiting[0].second(true);
    h.waiting[1].second(false);
    h.waiting[2].second(true);
    // The fallback to an empty map turns a missing record into a failed size check instead of a
    // bad access.
    const auto sent = h.defaults.doubleDictionary("alerts.sent").value_or(std::map<std::string, double>{});
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent.count("externalDisk|a") && sent.count("externalDisk|c"));
    // b was never seen: it is tried again and takes the last hourly place before d.
    h.waiting.clear();
    // Still within the same hour: a and c arrived and use two places, so one is left. The refused
    // b gets it because it comes before d in the list.
    h.alerts->post({a, b, c, d});
    ASSERT_EQ(h.waiting.size(), 1u);
    EXPECT_EQ(h.waiting[0].first, "externalDisk|b");
}

TEST(HealthAlerts, PostSkipsSnoozedIssuesWithoutTakingAnHourlyPlace) {
    Harness h;
    // Snooze ends are seconds since 1970. 1e10 lies well beyond the harness clock's 1.8e9, so this
    // snooze is still running. If the skipped issue took a place, just a and b would be shown.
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
    // The switches are changed in the store and take effect at the next fast tick. Repeated rows
    // matter: a second tick with both switches on must not subscribe again, and a second one with
    // either off must not unsubscribe twice.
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
    // Each case gets its own harness, so levels gathered in one cannot count towards the next. In
    // {2, 1, 2, 2} the 1 breaks the run and the check comes at the fourth tick; in {4, 2} two
    // different levels above 1 make a run.
    for (const auto& c : cases) {
        Harness h;
        h.alerts->start();
        h.defaults.setBool("alerts.enabled", true);
        h.defaults.setBool("alerts.hungApps.enabled", false);
        h.levels.assign(c.levels.begin(), c.levels.end());
        for (std::size_t i = 0; i < c.checkAfterTick.size(); ++i) {
            h.fastTick();
            EXPECT_EQ(h.jobs.size(), c.checkAfterTick[i] ? 1u : 0u) << c.levels.size() << " tick " << i;
            // Finishes the check and empties the queue, so the next tick's count includes no older
            // job and no check is still running to hold it back.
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
    // Process 20 names application 10 in its last field. Neither holds more than 1 GB, below the
    // limit of 1.6 GB, but charged together they come to 2 GB.
    h.readings = {{10, 1, 0, 1 * kGB, {}}, {20, 1, 0, 1 * kGB, 10}, {11, 1, 0, 2 * kGB, {}}, {12, 1, 0, 9 * kGB, {}}};
    // One level for each of the four ticks below, so pressure still holds at the last one and its
    // empty queue is not due to memory having recovered.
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
    // The default for this volume would be 30 GB, and 100 GB free would raise nothing.
    h.defaults.setInt("alerts.lowDiskGB", 200);  // 100 GB free is below it
    h.trash = 5 * kGB;                           // above the default 2 GB
    h.slowTick();
    ASSERT_EQ(h.jobs.size(), 1u);
    h.slowTick();
    EXPECT_EQ(h.jobs.size(), 1u) << "a tick while the check runs does nothing";
    // The switch is read again when the results come back: 5 GB of Trash was over the limit when
    // the check began, yet no alert may follow.
    h.defaults.setBool("alerts.trash.enabled", false);  // turned off while the check ran
    h.runJobs();
    EXPECT_EQ(h.shown, (std::vector<std::string>{"lowDisk|startup"}));

    // A threshold of 0 turns its check off; with the master switch off nothing is read.
    h.shown.clear();
    // Moves past the once-a-day limit, so that the silence that follows comes from the threshold
    // of 0 and not from the alert already sent.
    h.clock.advance(std::chrono::hours(25));
    h.defaults.setInt("alerts.lowDiskGB", 0);
    // Fires the work that start put off by a minute, in place of a slow tick.
    h.delayed[0].second();
    h.runJobs();
    EXPECT_TRUE(h.shown.empty());
    h.defaults.setBool("alerts.enabled", false);
    h.slowTick();
    EXPECT_TRUE(h.jobs.empty());
}

TEST(HealthAlerts, ResponsesSnoozeOrBringTheApplicationForward) {
    using Response = HealthAlerts::Response;
    // A response either stores a snooze and leaves the application where it is, or stores nothing
    // and brings it forward. `stored` is empty in the second case.
    struct Case {
        const char* name;
        Response response;
        std::optional<double> stored;  // the snooze end stored for "trashSize|trash"
        int activations;
    };
    // 1,800,000,000 s after 1970 is a Friday, 08:00 UTC.
    const double now = 1'800'000'000;
    const std::optional<std::string> trash = "trashSize|trash";
    // Snoozes of a set length are counted from the clock: three days is 3 * 86,400 = 259,200
    // seconds. The endless one is a fixed end that does not depend on now.
    const std::vector<Case> cases = {
        {"three days", {"snooze.threeDays", trash}, now + 259'200, 0},
        {"a week", {"snooze.oneWeek", trash}, now + 604'800, 0},
        {"a day, stored though not offered", {"snooze.oneDay", trash}, now + 86'400, 0},
        {"don't remind me", {"snooze.forever", trash}, 64'092'211'200.0, 0},
        {"snooze without an issue", {"snooze.oneWeek", std::nullopt}, std::nullopt, 1},
        {"snooze of an unknown length", {"snooze.fortnight", trash}, std::nullopt, 1},
        {"a click", {"default", trash}, std::nullopt, 1},
        {"an unknown action", {"archive", trash}, std::nullopt, 1},
        {"force quit without a process", {"forceQuit", trash}, std::nullopt, 1},
    };
    // A new harness per case starts with an empty store, so the table found afterwards holds what
    // this response wrote and nothing else. Responses are handled without start having been
    // called.
    for (const auto& c : cases) {
        Harness h;
        h.alerts->handle(c.response);
        const auto table = h.defaults.doubleDictionary("alerts.snoozed");
        if (c.stored) {
            ASSERT_TRUE(table) << c.name;
            EXPECT_EQ(*table, (std::map<std::string, double>{{*trash, *c.stored}})) << c.name;
        } else {
            EXPECT_FALSE(table) << c.name;
        }
        EXPECT_EQ(h.activations, c.activations) << c.name;
        EXPECT_TRUE(h.asked.empty()) << c.name;
    }

    // A snooze replaces the issue's earlier one and drops expired entries from the store.
    Harness h;
    // Trace: "old" ended a second ago and is dropped, the Trash entry is overwritten, and "other"
    // has 99 seconds left and stays, which leaves two entries.
    h.defaults.setDoubleDictionary("alerts.snoozed", {{"old", now - 1}, {*trash, now + 10}, {"other", now + 99}});
    h.alerts->handle({"snooze.untilTomorrow", trash});
    const auto table = h.defaults.doubleDictionary("alerts.snoozed").value();
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at("other"), now + 99);
    EXPECT_GT(table.at(*trash), now);
    // A range, because the moment tomorrow begins depends on the time zone. The extra 3,600
    // seconds allow for a day of 25 hours when clocks go back.
    EXPECT_LE(table.at(*trash), now + 86'400 + 3'600);
    h.alerts->post({issue(HealthIssueKind::trashSize, "trash")});
    EXPECT_TRUE(h.shown.empty()) << "snoozed";
}

// A force quit from a notification reaches a fixture application only while it is still the
// process the alert was about, and only once the user agreed.
TEST(HealthAlerts, ForceQuitFromANotificationChecksTheProcessItWasAbout) {
    Harness h;
    testsupport::FixtureApp alpha(h.folder, "Alpha", testsupport::fixturePlist("com.example.alpha", "Alpha"));
    // Has neither a bundle identifier nor a name, so its process can be matched by pid and start
    // time alone.
    testsupport::FixtureApp nameless(h.folder, "Nameless", testsupport::fixturePlist("", ""));
    const pid_t alphaPID = alpha.launch();
    const pid_t namelessPID = nameless.launch();
    ASSERT_TRUE(alphaPID > 0 && namelessPID > 0);
    // The closing slash keeps a folder whose name merely begins with this one from matching.
    const std::string root = h.folder.path() + "/";
    // Narrows the live list to applications inside the temporary folder, so a force quit in this
    // test cannot pick one of the machine's own. The path is captured by value and does not depend
    // on the local variable.
    h.env.runningApplications = [root] {
        auto apps = RunningAppsMonitor::liveApplications();
        std::erase_if(apps, [&](const RunningAppsMonitor::RunningApplication& app) {
            return app.bundlePath->rfind(root, 0) != 0;
        });
        return apps;
    };
    h.env.forceTerminate = RunningAppsMonitor::liveForceTerminate;
    // Replaces the harness's instance, which was built before the two entries above were changed.
    h.alerts = std::make_unique<HealthAlerts>(h.main, h.env);
    std::map<pid_t, std::uint64_t> started;
    // Real start times, taken from the same list that handle consults. The count of two below
    // confirms that both fixtures are visible before any refusal is tested; otherwise each would
    // be refused for not being found.
    for (const auto& app : h.env.runningApplications()) started[app.pid] = app.startTime.value();
    ASSERT_EQ(started.size(), 2u);

    using Response = HealthAlerts::Response;
    const auto forceQuit = [](pid_t pid, std::optional<std::string> bundle, std::optional<std::uint64_t> start) {
        return Response{"forceQuit", "hungApp|x", pid, std::move(bundle), start};
    };
    struct Refused {
        const char* name;
        Response response;
        bool asks;
    };
    // Each request is wrong in one respect and must be turned down before the user is asked. The
    // last pid is above the highest number Linux gives out, so it cannot belong to a process.
    const std::vector<Refused> refused = {
        // The pid was given to a later process: its start time differs.
        {"another start time", forceQuit(namelessPID, std::nullopt, started[namelessPID] + 1), false},
        {"no start time", forceQuit(namelessPID, std::nullopt, std::nullopt), false},
        {"another bundle identifier", forceQuit(alphaPID, "com.example.other", started[alphaPID]), false},
        {"no such process", forceQuit(999'999'999, std::nullopt, started[alphaPID]), false},
    };
    for (const auto& c : refused) {
        h.asked.clear();
        h.alerts->handle(c.response);
        EXPECT_TRUE(h.asked.empty()) << c.name;
        EXPECT_TRUE(alpha.isRunning(alphaPID) && nameless.isRunning(namelessPID)) << c.name;
    }
    EXPECT_EQ(h.activations, 4) << "the action brings the application forward each time";

    // Declined: asked by name, nothing happens.
    h.confirm = false;
    h.alerts->handle(forceQuit(alphaPID, "com.example.alpha", started[alphaPID]));
    // The question names the application as it is listed, not by anything in the response.
    EXPECT_EQ(h.asked, (std::vector<std::string>{"Alpha"}));
    EXPECT_TRUE(alpha.isRunning(alphaPID));

    // Agreed: the process it was about is killed, an application without a bundle identifier
    // included (named by its bundle's file name).
    h.confirm = true;
    h.asked.clear();
    h.alerts->handle(forceQuit(namelessPID, std::nullopt, started[namelessPID]));
    EXPECT_EQ(h.asked, (std::vector<std::string>{"Nameless"}));
    // A process cannot catch SIGKILL, so this ending tells a force quit from an ordinary request
    // to quit.
    EXPECT_EQ(nameless.waitForEnd(namelessPID), SIGKILL);
    h.alerts->handle(forceQuit(alphaPID, "com.example.alpha", started[alphaPID]));
    EXPECT_EQ(alpha.waitForEnd(alphaPID), SIGKILL);
}

}  // namespace health_alerts_tests
}  // namespace sorvanto::monitor
