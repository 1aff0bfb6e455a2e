/*
 * Exercises SystemMonitor from the outside, with its surroundings replaced by parts that the test
 * moves by hand. A Harness supplies them: readings come from files in a fixture tree, time from a
 * manual clock, timer ticks from calling tick(), and background work from a queue. A background
 * result needs two steps to arrive, first the job and then the task it posted to the main
 * executor. runJob() performs both, while the tests about late or orphaned results take them
 * apart. Hooks that a test overrides are set in env before make() builds the monitor.
 */
#include <gtest/gtest.h>

#include <deque>

#include "monitor/PanelContent.h"
#include "monitor/SystemMonitor.h"
#include "monitor/tests/MonitorFixture.h"

namespace sorvanto::monitor {
namespace system_monitor_tests {

using fixture::SystemTree;
using namespace std::chrono_literals;

// Runs the monitor over a fixture tree with a hand-driven timer, clock and workers: work
// "launched" off the main thread waits in `jobs` until the test runs it.
class Harness {
public:
    struct Job {
        std::function<void(const SystemMonitor::CancelTest&)> work;
        // Shared with the JobWorker handed to the monitor, so a test can still read the flag here
        // after the monitor has cancelled and let go of its worker.
        std::shared_ptr<bool> cancelled;
    };
    class JobWorker : public SystemMonitor::Worker {
    public:
        explicit JobWorker(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
        // Only raises the flag. The job stays in the queue and still runs when the test calls it,
        // like real work that has not yet looked at its cancel test.
        void cancel() override { *cancelled_ = true; }

    private:
        std::shared_ptr<bool> cancelled_;
    };

    // The clock starts 100 s after the boot time written to the tree, so the first uptime is 100.
    // The hooks capture this, so a Harness must stay at the address where it was built.
    Harness() : clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'100))) {
        tree.stat("cpu  0 0 0 0 0 0 0 0", 1'700'000'000);
        tree.interface("eth0", 0, 0);
        env.roots = tree.roots;
        env.clock = &clock;
        env.startTimer = [this](std::chrono::milliseconds interval, std::function<void()> tick) {
            timerInterval = interval;
            this->tick = std::move(tick);
            ++timersStarted;
            // Emptying tick makes a stopped timer visible to the test as a false tick. Calling
            // h.tick() after that would throw std::bad_function_call.
            return std::function<void()>([this] { this->tick = nullptr; });
        };
        env.launch = [this](std::function<void(const SystemMonitor::CancelTest&)> work) {
            auto cancelled = std::make_shared<bool>(false);
            jobs.push_back(Job{std::move(work), cancelled});
            return std::unique_ptr<SystemMonitor::Worker>(new JobWorker(cancelled));
        };
        env.watchNetworkPath = [this](std::function<void(NetworkConnectionKind)> changed) {
            pathChanged = std::move(changed);
            ++watchesStarted;
            auto token = std::make_shared<int>(0);
            // Only a weak reference is kept here, so the token expires as soon as the monitor
            // releases the pointer it was given.
            watchToken = token;
            return std::shared_ptr<void>(token);
        };
        env.gatherDetails = [this](const SystemMonitor::CancelTest&) {
            ++detailsGathered;
            // Copied at the moment of the call, so a job that has waited delivers what the test
            // set last, not what was there at its launch.
            return details;
        };
        env.readExternalVolumes = [this] { return remainingVolumes; };
        env.readTrashSize = [this] { return trashAfter; };
    }

    // Runs the oldest waiting job, then what it posted to the main thread.
    void runJob() {
        // A failed ASSERT leaves only this helper: the test is marked as failed but goes on with
        // its next line.
        ASSERT_FALSE(jobs.empty());
        // The job leaves the queue before it runs, because the work it triggers may launch another
        // one. After an eject, for example, the follow-up details run is then the job left
        // waiting.
        Job job = std::move(jobs.front());
        jobs.pop_front();
        job.work([cancelled = job.cancelled] { return *cancelled; });
        main.runAll();
    }

    SystemMonitor& make() {
        monitor = std::make_unique<SystemMonitor>(main, env);
        return *monitor;
    }

    SystemTree tree;
    concurrency::ManualClock clock;
    concurrency::ManualExecutor main;
    SystemMonitor::Environment env;
    std::function<void()> tick;
    std::chrono::milliseconds timerInterval{0};
    int timersStarted = 0;
    std::function<void(NetworkConnectionKind)> pathChanged;
    std::weak_ptr<int> watchToken;
    int watchesStarted = 0;
    std::deque<Job> jobs;
    SystemMonitor::Details details;
    int detailsGathered = 0;
    std::vector<VolumeInfo> remainingVolumes;
    // Empty stands for a Trash whose size cannot be measured, which is not the same as a measured
    // 0.
    std::optional<std::int64_t> trashAfter;
    // Declared last so that it is destroyed first, while the executor, the clock and the members
    // reached by the hooks still exist.
    std::unique_ptr<SystemMonitor> monitor;
};

// The name is the part after the last slash, so "/media/u/Stick" is named "Stick". A path without
// a slash keeps its whole text, since npos + 1 is 0. The available figure fills both of the last
// two fields.
VolumeInfo volume(const std::string& path, std::int64_t total = 1000, std::int64_t available = 400) {
    return VolumeInfo{path, path.substr(path.rfind('/') + 1), total, available, available};
}

TEST(SystemMonitorSubscription, CountedStartsAndStops) {
    Harness h;
    auto& monitor = h.make();
    monitor.stop();  // without a start: stays at 0
    EXPECT_EQ(monitor.subscribers(), 0);
    EXPECT_FALSE(monitor.isSampling());

    monitor.start();
    EXPECT_TRUE(monitor.isSampling());
    EXPECT_EQ(h.timerInterval, 2000ms);
    EXPECT_EQ(monitor.cpuHistory().size(), 1u) << "start samples once";
    EXPECT_EQ(h.jobs.size(), 1u) << "and starts a details run";

    monitor.start();
    EXPECT_EQ(monitor.cpuHistory().size(), 1u) << "a second subscriber takes no sample";
    EXPECT_EQ(h.timersStarted, 1);

    // Two starts need two stops: after this one a subscriber is left, so the timer must go on.
    monitor.stop();
    EXPECT_TRUE(monitor.isSampling());
    ASSERT_TRUE(h.tick);
    monitor.stop();
    EXPECT_FALSE(monitor.isSampling());
    EXPECT_FALSE(h.tick) << "the timer was stopped";
    EXPECT_TRUE(h.watchToken.expired()) << "the path watch was dropped";
    EXPECT_EQ(monitor.subscribers(), 0);
}

TEST(SystemMonitorSampling, LoadHistoryAndUptime) {
    Harness h;
    auto& monitor = h.make();
    monitor.start();
    EXPECT_EQ(monitor.cpuLoad(), 0.0) << "no baseline yet";
    EXPECT_EQ(monitor.uptime(), 100.0);

    h.tree.stat("cpu  30 10 10 50 0 0 0 0", 1'700'000'000);
    h.clock.advance(2s);
    h.tick();
    // Against the zero ticks read at start, 30 + 10 + 10 busy ticks and 50 idle ones give 50 / 100
    // = 0.5.
    EXPECT_DOUBLE_EQ(monitor.cpuLoad(), 0.5);
    EXPECT_EQ(monitor.uptime(), 102.0);

    // Identical ticks: no time passed, load 0.
    h.tick();
    EXPECT_EQ(monitor.cpuLoad(), 0.0);

    // Unreadable statistics: the load keeps its value and is appended again.
    h.tree.stat("cpu  60 20 20 100 0 0 0 0", 1'700'000'000);
    // The counters grew by 30, 10, 10 and 50, so the load is 0.5 again and the failed read that
    // follows has a value other than 0 to keep.
    h.tick();
    ASSERT_DOUBLE_EQ(monitor.cpuLoad(), 0.5);
    h.tree.remove("proc/stat");
    h.tick();
    EXPECT_DOUBLE_EQ(monitor.cpuLoad(), 0.5);
    EXPECT_EQ(monitor.uptime(), 0.0) << "no boot time";
    EXPECT_DOUBLE_EQ(monitor.cpuHistory().back(), 0.5);

    // The start and four ticks have left 5 entries, and 45 more would make 50, so the size only
    // matches if the history is cut at kHistoryLength.
    for (int i = 0; i < 45; ++i) h.tick();
    EXPECT_EQ(monitor.cpuHistory().size(), SystemMonitor::kHistoryLength);

    // After a stop and a start the first load is 0 again.
    h.tree.stat("cpu  90 30 30 150 0 0 0 0", 1'700'000'000);
    // Measured against the last good reading, the new counters would give 50 / 100 = 0.5. A load
    // of 0 after the restart therefore shows that the old baseline was dropped.
    monitor.stop();
    monitor.start();
    EXPECT_EQ(monitor.cpuLoad(), 0.0);
}

TEST(SystemMonitorSampling, NetworkRatesFromSixtyFourBitCounters) {
    Harness h;
    auto& monitor = h.make();
    // Starts 1000 bytes below 2^32, so the growth crosses the 32-bit limit. Cut to 32 bits, the 5
    // GiB that follow would look like 1 GiB.
    const std::uint64_t base = (1ull << 32) - 1000;
    h.tree.interface("eth0", base, 0);
    monitor.start();
    EXPECT_EQ(monitor.downloadRate(), 0.0);

    // 5 GiB in one second on a fast link: the whole 64-bit growth counts.
    h.tree.interface("eth0", base + 5 * (1ull << 30), 3000);
    h.clock.advance(1s);
    h.tick();
    EXPECT_DOUBLE_EQ(monitor.downloadRate(), 5.0 * (1ull << 30));
    EXPECT_DOUBLE_EQ(monitor.uploadRate(), 3000.0);

    // A sum that went down (an interface went away) gives 0, and the next sample measures anew.
    h.tree.interface("eth0", 100, 3000);
    h.clock.advance(2s);
    h.tick();
    EXPECT_EQ(monitor.downloadRate(), 0.0);
    h.tree.interface("eth0", 700, 3000);
    h.clock.advance(2s);
    h.tick();
    // 700 - 100 = 600 bytes over 2 s. The baseline is the lowered sum of 100, not the high reading
    // before it.
    EXPECT_DOUBLE_EQ(monitor.downloadRate(), 300.0);

    // A clock set back leaves the rates as they were.
    h.tree.interface("eth0", 900000, 3000);
    h.clock.advance(-5s);
    h.tick();
    EXPECT_DOUBLE_EQ(monitor.downloadRate(), 300.0);

    // Virtual interfaces never add to the rates.
    h.clock.advance(10s);
    // Takes up the growth of eth0 from the step with the clock set back, so the next interval
    // holds nothing but virtual traffic.
    h.tick();
    h.tree.interface("docker0", 50'000'000, 0, false);
    h.tree.interface("lo", 50'000'000, 0, false, "772");
    h.clock.advance(1s);
    h.tick();
    EXPECT_EQ(monitor.downloadRate(), 0.0);
}

// The ten seconds count from the start of a run, not from its end. The first run starts at 0 s and
// is finished at 12 s, and the tick at 14 s already starts the next one.
TEST(SystemMonitorDetails, OneRunAtATimeEveryTenSeconds) {
    Harness h;
    h.details.trashSize = 4096;
    h.details.externalVolumes = {volume("/media/u/Stick")};
    h.details.processes = {{7, "busy one", 150.0}};
    auto& monitor = h.make();
    int notified = 0;
    monitor.onChange([&] { ++notified; });
    monitor.start();
    ASSERT_EQ(h.jobs.size(), 1u);
    EXPECT_TRUE(monitor.isDetailsRunInFlight());

    // In flight: even a full sample starts no second run.
    monitor.sample(true);
    // By time alone a run would be due at 12 s; the one still waiting in the queue is what holds
    // it back.
    h.clock.advance(12s);
    h.tick();
    EXPECT_EQ(h.jobs.size(), 1u);

    // The start and the samples may have notified already, so counting begins again to see the
    // single notification for the published details.
    notified = 0;
    h.runJob();
    EXPECT_EQ(monitor.trashSize(), 4096);
    EXPECT_EQ(monitor.externalVolumes().size(), 1u);
    EXPECT_EQ(monitor.topProcesses().size(), 1u);
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(monitor.isDetailsRunInFlight());

    // The first run started 14 s ago: due now.
    h.clock.advance(2s);
    h.tick();
    EXPECT_EQ(h.jobs.size(), 1u) << "due 10 s after the last run started";
    h.runJob();
    notified = 0;
    h.clock.advance(2s);
    h.tick();
    EXPECT_TRUE(h.jobs.empty()) << "2 s after the last run: not due";
}

TEST(SystemMonitorDetails, AStoppedRunPublishesNothing) {
    Harness h;
    h.details.trashSize = 1;
    auto& monitor = h.make();
    monitor.start();
    ASSERT_EQ(h.jobs.size(), 1u);
    monitor.stop();
    EXPECT_TRUE(*h.jobs.front().cancelled);
    monitor.start();  // a new run starts at once
    ASSERT_EQ(h.jobs.size(), 2u);
    // Both waiting runs would now gather 2, so a late result that slipped through would show up as
    // a set trash size below.
    h.details.trashSize = 2;
    // The old run finishes late (it did not notice its cancellation): dropped.
    Harness::Job old = std::move(h.jobs.front());
    h.jobs.pop_front();
    // Called by hand because runJob() would pass on the real flag, which is already raised. This
    // cancel test says false, so the run goes through to the end and its result has to be refused
    // on arrival.
    old.work([] { return false; });
    h.main.runAll();
    EXPECT_FALSE(monitor.trashSize());
    EXPECT_TRUE(monitor.isDetailsRunInFlight()) << "the new run is not disturbed";
    h.runJob();
    EXPECT_EQ(monitor.trashSize(), 2);
}

TEST(SystemMonitorDetails, UnchangedReadingsNotifyNobody) {
    Harness h;
    auto& monitor = h.make();
    monitor.start();
    h.runJob();
    int notified = 0;
    monitor.onChange([&] { ++notified; });
    // Exactly 10 s counts as due; otherwise the runJob() below would fail on an empty queue.
    h.clock.advance(10s);
    h.tick();  // the uptime moved; a details run starts
    // The tick itself may notify because of the uptime, so the details are judged by what is added
    // after this point.
    const int afterTick = notified;
    h.runJob();  // identical details
    EXPECT_EQ(notified, afterTick);
}

TEST(SystemMonitorPath, ConnectionFromTheWatcher) {
    Harness h;
    auto& monitor = h.make();
    EXPECT_FALSE(monitor.connection());
    monitor.start();
    ASSERT_TRUE(h.pathChanged);
    // The watcher's call only posts the new kind. The reading stays empty until the main executor
    // runs, which keeps changes to the monitor on one thread.
    h.pathChanged(NetworkConnectionKind::wifi);
    EXPECT_FALSE(monitor.connection()) << "delivered on the main thread";
    h.main.runAll();
    EXPECT_EQ(monitor.connection(), NetworkConnectionKind::wifi);
    monitor.stop();
    EXPECT_EQ(monitor.connection(), NetworkConnectionKind::wifi) << "readings stay after stop";
}

TEST(SystemMonitorActions, EmptyTrashRunsOnceAtATime) {
    Harness h;
    int emptied = 0;
    h.env.emptyTrash = [&] { ++emptied; };
    h.trashAfter = 0;
    // The monitor is not started in this test, so no details run gets into the queue and its size
    // counts the emptiers alone.
    auto& monitor = h.make();
    monitor.emptyTrash();
    EXPECT_TRUE(monitor.isEmptyingTrash());
    monitor.emptyTrash();
    monitor.emptyTrash();
    ASSERT_EQ(h.jobs.size(), 1u) << "presses while one runs start no second emptier";
    h.runJob();
    EXPECT_EQ(emptied, 1);
    EXPECT_EQ(monitor.trashSize(), 0);
    EXPECT_FALSE(monitor.isEmptyingTrash());

    // Afterwards a press empties again, and a Trash that cannot be measured reads as unknown.
    h.trashAfter.reset();
    monitor.emptyTrash();
    h.runJob();
    EXPECT_EQ(emptied, 2);
    EXPECT_FALSE(monitor.trashSize());
}

TEST(SystemMonitorActions, EjectAllRunsOffTheMainThread) {
    Harness h;
    const auto stick = volume("/media/u/Stick"), busy = volume("/media/u/Busy"), card = volume("/media/u/Card");
    h.details.externalVolumes = {stick, busy, card};
    std::vector<std::string> tried;
    h.env.eject = [&](const VolumeInfo& v) {
        tried.push_back(v.url);
        // A refused eject must not end the loop: Card comes after Busy and is still expected in
        // tried.
        return v.url != busy.url;
    };
    h.remainingVolumes = {busy};
    auto& monitor = h.make();
    monitor.start();
    h.runJob();
    ASSERT_EQ(monitor.externalVolumes().size(), 3u);

    monitor.ejectAll();
    EXPECT_TRUE(tried.empty()) << "nothing is ejected on the main thread";
    EXPECT_TRUE(monitor.isEjecting());
    monitor.ejectAll();
    ASSERT_EQ(h.jobs.size(), 1u);
    h.runJob();
    EXPECT_EQ(tried, (std::vector<std::string>{stick.url, busy.url, card.url}));
    // The list comes from reading the volumes again after the attempts, which is why it equals
    // remainingVolumes.
    EXPECT_EQ(monitor.externalVolumes(), std::vector<VolumeInfo>{busy});
    EXPECT_FALSE(monitor.isEjecting());

    // With no volumes nothing is tried and the list is read again.
    h.remainingVolumes = {};
    tried.clear();
    h.details.externalVolumes = {};
    // Ten seconds make a details run due, and its empty result clears Busy from the list before
    // the next press.
    h.clock.advance(10s);
    h.tick();
    h.runJob();
    // Even with an empty list a job is launched, since runJob() needs one to run.
    monitor.ejectAll();
    h.runJob();
    EXPECT_TRUE(tried.empty());
    EXPECT_TRUE(monitor.externalVolumes().empty());
}

TEST(SystemMonitorActions, EjectOneThenSampleAgain) {
    Harness h;
    const auto stick = volume("/media/u/Stick");
    h.details.externalVolumes = {stick};
    std::vector<std::string> tried;
    h.env.eject = [&](const VolumeInfo& v) {
        tried.push_back(v.url);
        return true;
    };
    auto& monitor = h.make();
    monitor.start();
    h.runJob();
    h.details.externalVolumes = {};
    monitor.eject(stick);
    EXPECT_TRUE(tried.empty());
    h.runJob();  // the eject, then a full sample
    EXPECT_EQ(tried, std::vector<std::string>{stick.url});
    // The clock has not moved since the start, so the ten second interval would not allow this
    // run. The full sample after an eject starts it regardless.
    h.runJob();  // the details run it started
    EXPECT_TRUE(monitor.externalVolumes().empty());
}

TEST(SystemMonitorActions, FreeUpMemoryReadsMemoryAgainWhateverHappened) {
    Harness h;
    h.tree.write("proc/meminfo", "MemTotal: 1000 kB\nActive: 600 kB\n");
    int purges = 0;
    std::optional<std::string> problem;
    // An empty result means success and a text is the problem to show. The lambda reads problem by
    // reference, so assigning to it later changes what the next attempt returns.
    h.env.purgeMemory = [&] {
        ++purges;
        h.tree.write("proc/meminfo", "MemTotal: 1000 kB\nActive: 200 kB\n");
        return problem;
    };
    auto& monitor = h.make();
    monitor.freeUpMemory();
    monitor.freeUpMemory();
    EXPECT_TRUE(monitor.isFreeingMemory());
    ASSERT_EQ(h.jobs.size(), 1u);
    h.runJob();
    EXPECT_EQ(purges, 1);
    // 200 kB in the file become 204800 bytes. The 600 kB from before the purge would show that
    // memory was not read again.
    EXPECT_EQ(monitor.memory().active, 200u * 1024);
    EXPECT_FALSE(monitor.isFreeingMemory());
    EXPECT_EQ(monitor.memoryProblem(), std::nullopt);

    // No password prompt could be shown: the memory page says so until the next attempt.
    problem = "No password prompt could be shown.";
    monitor.freeUpMemory();
    h.runJob();
    EXPECT_EQ(monitor.memoryProblem(), problem);
    const auto page = PanelContent::page("memory", monitor);
    ASSERT_TRUE(page);
    ASSERT_FALSE(page->items.empty());
    // The panel is expected to put the problem text after its other items, as the last one.
    EXPECT_EQ(page->items.back().label, *problem);
    problem = std::nullopt;
    monitor.freeUpMemory();
    EXPECT_EQ(monitor.memoryProblem(), std::nullopt) << "cleared as the next one starts";
    h.runJob();
}

TEST(SystemMonitorActions, ResultsAfterTheMonitorIsGoneAreDropped) {
    Harness h;
    h.trashAfter = 5;
    auto& monitor = h.make();
    monitor.emptyTrash();
    Harness::Job job = std::move(h.jobs.front());
    h.jobs.clear();
    // The job was moved out of the queue and outlives the monitor. The reference named monitor
    // dangles from here on and must not be used.
    h.monitor.reset();
    job.work([] { return false; });
    EXPECT_EQ(h.main.runAll(), 1u);  // runs and finds no monitor
}

}  // namespace system_monitor_tests
}  // namespace sorvanto::monitor
