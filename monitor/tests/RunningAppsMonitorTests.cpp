/*
 * Drives the running-app monitor step by step through the harness, where clock, timer and readings
 * move only when a test moves them. The usual path is to set the probe's answers, start the
 * monitor, run the job that start queued, then tick: an application has to be unresponsive on two
 * ticks in a row before it becomes a concern. Some tests launch real processes from fixture
 * bundles and check the signals that end them. Others replace the application list with a local
 * vector and edit it between calls, to stage cases that real processes cannot give on demand.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <deque>

#include "monitor/RunningAppsMonitor.h"
#include "monitor/tests/RunningAppsFixture.h"
#include "tests/support/FakeMac.h"
#include "tests/support/FixtureApplications.h"

namespace sorvanto::monitor {
namespace running_apps_monitor_tests {

using namespace std::chrono_literals;
using Concern = RunningAppsMonitor::Concern;
using App = RunningAppsMonitor::RunningApplication;
using testsupport::FixtureApp;
using testsupport::TemporaryFolder;

std::string plist(const std::string& identifier, const std::string& name, const std::string& extra = {}) {
    return testsupport::fixturePlist(identifier, name, extra);
}

using Harness = fixture::RunningAppsHarness;

// Keeps the list's order, so one comparison checks which concerns exist, how many there are and
// how they are sorted.
std::vector<std::string> ids(const std::vector<Concern>& concerns) {
    std::vector<std::string> out;
    for (const auto& concern : concerns) out.push_back(concern.id);
    return out;
}

TEST(RunningAppsMonitor, WatchesRegularApplicationsOfFixtureProcessesAndMergesInstances) {
    Harness h;
    FixtureApp alpha(h.folder, "Alpha", plist("com.example.alpha", "Alpha"));
    FixtureApp beta(h.folder, "beta", plist("com.example.beta", "beta"));
    // LSUIElement marks an application without a Dock icon, so it is not a regular one.
    FixtureApp agent(h.folder, "Agent", plist("com.example.agent", "Agent", "<key>LSUIElement</key><true/>"));
    // A regular application by its plist, left out only because of its identifier.
    FixtureApp dock(h.folder, "Dock", plist("com.apple.Dock", "Dock"));
    const pid_t alpha1 = alpha.launch();
    const pid_t alpha2 = alpha.launch();
    const pid_t betaPID = beta.launch();
    const pid_t agentPID = agent.launch();
    const pid_t dockPID = dock.launch();
    ASSERT_TRUE(alpha1 > 0 && alpha2 > 0 && betaPID > 0 && agentPID > 0 && dockPID > 0);
    // Every one of them hangs; only regular applications outside the system's list are watched.
    for (pid_t pid : {alpha1, alpha2, betaPID, agentPID, dockPID}) h.hung[pid] = true;

    auto& monitor = h.make();
    int changes = 0;
    monitor.onChange([&] { ++changes; });
    // The clock stands still until the first tickAndRead, so this is also the time of the first
    // sample.
    const Date started = h.clock.now();
    monitor.start();
    EXPECT_EQ(h.timerInterval, 5000ms);
    ASSERT_EQ(h.jobs.size(), 1u) << "start samples at once";
    h.runJob();
    // Two instances of Alpha answering in one tick are one tick of its run, not two.
    EXPECT_TRUE(monitor.concerns().empty());
    // Listeners hear of changes to the list, not of ticks.
    EXPECT_EQ(changes, 0);

    // The second tick: the first instance of Alpha answers again, the second does not.
    h.hung[alpha1] = false;
    // One hung instance is enough to keep the application's run going, so Alpha still reaches its
    // second tick.
    h.tickAndRead();
    ASSERT_EQ(ids(monitor.concerns()), (std::vector<std::string>{"com.example.alpha", "com.example.beta"}))
        << "one concern per application, Alpha before beta";
    const Concern& a = monitor.concerns()[0];
    EXPECT_EQ(a.pid, alpha2) << "the hung instance";
    // Looks the instance up in the live table, to prove that the start time belongs to the same
    // process as the pid and not to the first instance.
    for (const auto& app : RunningAppsMonitor::liveApplications()) {
        if (app.pid == alpha2) {
            EXPECT_EQ(a.startTime, app.startTime) << "and its own start time";
        }
    }
    EXPECT_TRUE(a.startTime);
    EXPECT_EQ(a.name, "Alpha");
    // The run dates from the first unresponsive answer, 5 s before the tick that reported it.
    EXPECT_EQ(a.notRespondingSince, started);
    EXPECT_EQ(a.bundlePath, h.folder / "Applications/Alpha.app");
    EXPECT_EQ(monitor.concerns()[1].pid, betaPID);
    // Two concerns appeared in the same tick, which makes one notification.
    EXPECT_EQ(changes, 1);

    // Memory comes from the live readings: with a tiny physical memory every footprint is above
    // the limit, and Alpha's is the sum of both instances.
    h.physicalMemory = 1;
    // With no entry the probe answers unknown, which ends the runs. What is listed after the next
    // tick is there for its memory alone.
    h.hung.clear();
    h.tickAndRead();
    // A second, independent reading of the same processes, from which the expected sum is built.
    const auto readings = ProcessUsage::readAll(::getuid());
    std::uint64_t alphaFootprint = 0;
    for (const auto& reading : readings) {
        if (reading.pid == alpha1 || reading.pid == alpha2) alphaFootprint += reading.footprint;
    }
    ASSERT_EQ(ids(monitor.concerns()), (std::vector<std::string>{"com.example.alpha", "com.example.beta"}));
    EXPECT_FALSE(monitor.concerns()[0].isNotResponding());
    EXPECT_EQ(monitor.concerns()[0].pid, alpha1) << "no instance hangs: the first one";
    ASSERT_TRUE(monitor.concerns()[0].footprint);
    // The sleeping children's own memory does not move between the two readings.
    EXPECT_EQ(*monitor.concerns()[0].footprint, alphaFootprint);
    // The same two applications are listed, but for another reason and with other values, and that
    // counts as a change.
    EXPECT_EQ(changes, 2);

    monitor.stop();
    // Stopping the last subscriber empties the list at once, without waiting for a tick.
    EXPECT_TRUE(monitor.concerns().empty());
    EXPECT_FALSE(monitor.isSampling());
}

TEST(RunningAppsMonitor, IgnoringHidesUntilTheEndAndTheRunIsKeptMeanwhile) {
    Harness h;
    FixtureApp alpha(h.folder, "Alpha", plist("com.example.alpha", "Alpha"));
    const pid_t pid = alpha.launch();
    ASSERT_GT(pid, 0);
    h.hung[pid] = true;
    // A stale entry and an expired one: rewritten without the expired one at the next ignore.
    const double now = secondsSince1970(h.clock.now());
    h.defaults.setDoubleDictionary(RunningAppsMonitor::kIgnoredAppsKey, {{"old", now - 1}, {"later", now + 100}});

    auto& monitor = h.make();
    const Date started = h.clock.now();
    monitor.start();
    h.runJob();
    h.tickAndRead();
    ASSERT_EQ(monitor.concerns().size(), 1u);

    // A copy, since ignoring takes the entry out of the monitor's list.
    const Concern concern = monitor.concerns()[0];
    monitor.ignore(concern, 86'400);
    EXPECT_TRUE(monitor.concerns().empty()) << "hidden at once";
    // The clock has not moved since the call, so this is the moment the period was counted from.
    const double ignoredAt = secondsSince1970(h.clock.now());
    // The tick moved the clock to now + 5. The entry that ended at now - 1 is gone, while the one
    // ending at now + 100 is still valid and must survive the rewrite.
    EXPECT_EQ(h.defaults.doubleDictionary(RunningAppsMonitor::kIgnoredAppsKey),
              (std::map<std::string, double>{{"com.example.alpha", ignoredAt + 86'400}, {"later", now + 100}}));

    h.tickAndRead();
    EXPECT_TRUE(monitor.concerns().empty());
    // At exactly the end the entry has expired; the run went on meanwhile.
    h.clock.set(dateFromUnixSeconds(ignoredAt + 86'400 - 5));
    h.tickAndRead();
    ASSERT_EQ(monitor.concerns().size(), 1u);
    // Had ignoring ended the run, the date would be later, or the concern would still lack its
    // second tick.
    EXPECT_EQ(monitor.concerns()[0].notRespondingSince, started);

    // An ignore list that does not convert as a whole ignores nothing.
    h.defaults.set(RunningAppsMonitor::kIgnoredAppsKey,
                   platform::UserDefaults::Dictionary{{"com.example.alpha", platform::UserDefaults::Value("x")}});
    EXPECT_TRUE(RunningAppsMonitor::ignoredApps(h.defaults, h.clock.now()).empty());
}

TEST(RunningAppsMonitor, ForceQuitReachesOnlyTheInstanceTheTickSaw) {
    Harness h;
    FixtureApp alpha(h.folder, "Alpha", plist("com.example.alpha", "Alpha"));
    // The empty identifier makes the name serve as the concern's id, which is why the list below
    // holds "Beta".
    FixtureApp beta(h.folder, "Beta", plist("", "Beta"));  // no bundle identifier: known by name
    const pid_t alphaPID = alpha.launch();
    const pid_t betaPID = beta.launch();
    ASSERT_TRUE(alphaPID > 0 && betaPID > 0);
    h.hung[alphaPID] = true;
    h.hung[betaPID] = true;

    auto& monitor = h.make();
    monitor.start();
    h.runJob();
    h.tickAndRead();
    ASSERT_EQ(ids(monitor.concerns()), (std::vector<std::string>{"com.example.alpha", "Beta"}));

    // A concern whose pid now belongs to another application, or whose name no longer matches,
    // reaches nothing.
    Concern other = monitor.concerns()[0];
    other.bundleIdentifier = "com.example.other";
    EXPECT_FALSE(monitor.forceQuit(other));
    Concern renamed = monitor.concerns()[1];
    // This application has no identifier to compare, so its name has to match instead.
    renamed.name = "Gamma";
    EXPECT_FALSE(monitor.forceQuit(renamed));
    // A refused request sends no signal and leaves the list as it was.
    EXPECT_TRUE(alpha.isRunning(alphaPID) && beta.isRunning(betaPID));
    EXPECT_EQ(monitor.concerns().size(), 2u);

    // A polite quit asks (SIGTERM ends sleep) and leaves the list to a later tick.
    monitor.quit(monitor.concerns()[1]);
    EXPECT_EQ(beta.waitForEnd(betaPID), SIGTERM);
    // The process has ended, but a polite quit may be declined, so only a tick that no longer
    // finds the application removes its concern.
    EXPECT_EQ(monitor.concerns().size(), 2u);

    EXPECT_TRUE(monitor.forceQuit(monitor.concerns()[0]));
    // A forced quit cannot be declined, which is why its concern may go without waiting for a
    // tick.
    EXPECT_EQ(alpha.waitForEnd(alphaPID), SIGKILL);
    EXPECT_EQ(ids(monitor.concerns()), (std::vector<std::string>{"Beta"})) << "removed at once";
    h.tickAndRead();
    EXPECT_TRUE(monitor.concerns().empty()) << "Beta has gone";
}

TEST(RunningAppsMonitor, AReplacedProcessUnderTheSamePidIsNotQuit) {
    Harness h;
    // Pid 4242 started at 100, with neither name nor identifier, regular and not terminated.
    std::vector<App> apps = {App{4242, 100, {}, {}, std::nullopt, true, false}};
    // Captured by reference, so the edits below are what the monitor sees the next time it asks
    // for the list.
    h.env.runningApplications = [&apps] { return apps; };
    // Without readings there is no memory or processor figure, so only the probe can raise a
    // concern.
    h.env.readProcesses = [] { return std::vector<ProcessUsage::Reading>{}; };
    int forced = 0;
    // Counts the calls and reports success, so a refusal further down must come from the monitor's
    // own checks.
    h.env.forceTerminate = [&](const App&) { return ++forced > 0; };
    h.hung[4242] = true;
    auto& monitor = h.make();
    monitor.start();
    h.runJob();
    h.tickAndRead();
    ASSERT_EQ(monitor.concerns().size(), 1u);
    // The copy keeps start time 100 while the application list changes underneath it.
    const Concern concern = monitor.concerns()[0];
    // With no identifier and no name, the pid stands in for both id and name.
    EXPECT_EQ(concern.id, "pid:4242");
    EXPECT_EQ(concern.name, "pid:4242");

    apps[0].startTime = 200;  // the pid now names a later process
    EXPECT_FALSE(monitor.forceQuit(concern));
    // The start time is put back first, so that the terminated flag alone causes the next refusal.
    apps[0].startTime = 100;
    apps[0].isTerminated = true;
    EXPECT_FALSE(monitor.forceQuit(concern));
    // Neither refusal got as far as the call that ends a process.
    EXPECT_EQ(forced, 0);
    apps[0].isTerminated = false;
    EXPECT_TRUE(monitor.forceQuit(concern));
    EXPECT_EQ(forced, 1);
}

TEST(RunningAppsMonitor, SubscriptionsAreCountedAndALateTickIsDropped) {
    Harness h;
    // Only Zed should be probed. The others fail one test each: 11 is the monitor's own pid, 12 is
    // not regular, 13 has terminated, and 14 carries a system identifier, matched whatever its
    // letter case.
    std::vector<App> apps = {App{10, 1, std::string("Zed"), std::string("com.example.zed"), {}, true, false},
                             App{11, 1, std::string("Own"), std::string("com.example.own"), {}, true, false},
                             App{12, 1, std::string("Acc"), std::string("com.example.acc"), {}, false, false},
                             App{13, 1, std::string("Gone"), std::string("com.example.gone"), {}, true, true},
                             App{14, 1, std::string("Win"), std::string("COM.APPLE.WINDOWSERVER"), {}, true, false}};
    h.env.runningApplications = [&apps] { return apps; };
    std::vector<std::set<pid_t>> sampled;
    h.env.readProcesses = [] { return std::vector<ProcessUsage::Reading>{}; };
    h.env.isUnresponsive = [&](pid_t pid) -> std::optional<bool> {
        // Groups the probed pids into rounds: asking for a pid already in the current set opens a
        // new one. An application that passed the filter by mistake would show up as an extra
        // member.
        if (sampled.empty() || sampled.back().count(pid)) sampled.emplace_back();
        sampled.back().insert(pid);
        return true;
    };
    h.env.ownPID = 11;
    // Set before the monitor is made, to show that the value can be asked for without a start.
    h.detectable = false;
    auto& monitor = h.make();
    EXPECT_FALSE(monitor.canDetectHungApps());

    h.detectable = true;
    monitor.start();
    EXPECT_TRUE(monitor.canDetectHungApps()) << "decided again by the start that makes the timer";
    monitor.start();
    EXPECT_EQ(h.timersStarted, 1);
    EXPECT_EQ(h.jobs.size(), 1u) << "a second start neither samples nor makes a timer";
    h.tick();  // a tick while the readings are still out is skipped
    // Were it not skipped, slow readings would pile up one job per tick.
    EXPECT_EQ(h.jobs.size(), 1u);
    h.runJob();
    EXPECT_EQ(sampled, (std::vector<std::set<pid_t>>{{10}})) << "only the regular, running, foreign app";

    // The second unresponsive answer in a row, which turns the run into a concern.
    h.tickAndRead();
    ASSERT_EQ(monitor.concerns().size(), 1u);
    // Two starts need two stops: the count goes from 2 to 1, and sampling and concerns stay.
    monitor.stop();
    EXPECT_TRUE(monitor.isSampling()) << "one subscriber is left";
    EXPECT_EQ(monitor.concerns().size(), 1u);

    h.clock.advance(5s);
    h.tick();
    ASSERT_EQ(h.jobs.size(), 1u);
    monitor.stop();  // the last one, while the readings are out
    EXPECT_TRUE(monitor.concerns().empty());
    EXPECT_FALSE(monitor.isSampling());
    // The job still runs after the stop, since it was already queued, but what it hands to the
    // main executor must be ignored.
    h.runJob();
    EXPECT_TRUE(monitor.concerns().empty()) << "the late result never arrives";
    monitor.stop();  // unbalanced: stays at 0
    // If the count fell to -1, the next start would only bring it back to 0 and would not be taken
    // for the first.
    EXPECT_EQ(monitor.subscribers(), 0);

    // A new start samples at once with a fresh tracker: one unresponsive answer is no run yet.
    monitor.start();
    h.runJob();
    EXPECT_TRUE(monitor.concerns().empty());
}

TEST(RunningAppsMonitor, ConcernsSortNotRespondingFirstThenByPlainName) {
    const auto concern = [](const std::string& name, bool hung) {
        // Id and name are the same, so the ids read back below show the order by name.
        Concern c;
        c.id = name;
        c.name = name;
        if (hung)
            c.notRespondingSince = Date{};
        else
            c.cpuFraction = 1.0;
        return c;
    };
    // First, a hung application goes ahead of a busy one whatever the names. Then, among equals,
    // names are compared plainly, so capitals come before small letters: "Beta" precedes "alpha"
    // because B is 66 and a is 97.
    struct Case {
        std::vector<Concern> input;
        std::vector<std::string> order;
    } cases[] = {
        {{concern("Alpha", false), concern("beta", true)}, {"beta", "Alpha"}},
        {{concern("beta", true), concern("Alpha", true)}, {"Alpha", "beta"}},
        {{concern("alpha", true), concern("Beta", true)}, {"Beta", "alpha"}},
    };
    for (auto& c : cases) {
        // Sorts in place, which is why the loop takes its cases by non-const reference.
        RunningAppsMonitor::sortConcerns(c.input);
        EXPECT_EQ(ids(c.input), c.order);
    }
}

}  // namespace running_apps_monitor_tests
}  // namespace sorvanto::monitor
