// The monitor over a fake runtime: a manual main thread, timers fired by hand, a stream whose
// handler the test calls, background work run when the test says. Real collectors and engine.

#include <filesystem>

#include "modules/protection/collectors/tests/CollectorsFixture.h"
#include "modules/protection/evidence/ThreatEvidence.h"
#include "modules/protection/realtime/ProtectionMonitor.h"

namespace {

using collectors_fixture::CollectorsTest;
using sorvanto::ProtectionMonitor;
using Paths = std::vector<std::string>;

class FakeTimer : public ProtectionMonitor::Timer {
public:
    explicit FakeTimer(std::shared_ptr<bool> live) : live_(std::move(live)) {}
    ~FakeTimer() override { *live_ = false; }

private:
    std::shared_ptr<bool> live_;
};

class FakeStream : public ProtectionMonitor::Stream {
public:
    bool limited() const override { return false; }
};

class MonitorTest : public CollectorsTest {
protected:
    struct TimerRecord {
        std::chrono::milliseconds delay;
        bool repeating;
        std::function<void()> work;
        std::shared_ptr<bool> live;
    };

    void SetUp() override {
        CollectorsTest::SetUp();
        downloads = mac.folder(mac.inHome("Downloads"));
        ProtectionMonitor::Runtime runtime;
        runtime.main = main;
        runtime.background = [this](std::function<void()> work) { background.push_back(std::move(work)); };
        runtime.timer = [this](std::chrono::milliseconds delay, bool repeating, std::function<void()> work) {
            auto live = std::make_shared<bool>(true);
            timers.push_back({delay, repeating, std::move(work), live});
            return std::make_unique<FakeTimer>(live);
        };
        runtime.watch = [this](const Paths& paths, std::function<void(Paths)> handler) {
            watched.push_back(paths);
            handlers.push_back(std::move(handler));
            return std::make_unique<FakeStream>();
        };
        runtime.home = [this] { return mac.home(); };
        runtime.fullDiskAccess = [] { return true; };
        runtime.processes = [this] { return processes; };
        runtime.engine = [this](const std::string&, bool) { return engine(); };
        runtime.ignoreList = [] { return sorvanto::IgnoreList{}; };
        runtime.exceptions = [](const std::string& home) { return sorvanto::ThreatExceptions::entries(home); };
        runtime.notify = [this] { return notify; };
        runtime.post = [this](const ProtectionMonitor::Detection& detection) { posted.push_back(detection); };
        runtime.now = [] { return sorvanto::dateFromUnixSeconds(1'800'000'000); };
        runtime.uuid = [this] { return "UUID-" + std::to_string(++uuids); };
        monitor = std::make_unique<ProtectionMonitor>(runtime);
    }
    void TearDown() override {
        monitor.reset();
        CollectorsTest::TearDown();
    }

    // Runs the background work and the main thread until both are idle.
    void settle() {
        while (!background.empty() || main->pending() > 0) {
            auto jobs = std::move(background);
            background.clear();
            for (auto& job : jobs) job();
            main->runAll();
        }
    }
    // Fires the live one-shot timers (the debounce); the checks they start wait in `background`.
    void startDebouncedCheck() {
        auto fired = timers;
        for (auto& timer : fired) {
            if (*timer.live && !timer.repeating) timer.work();
        }
    }
    void fireDebounce() {
        startDebouncedCheck();
        settle();
    }
    void fireRepeating(std::chrono::milliseconds delay) {
        auto fired = timers;
        for (auto& timer : fired) {
            if (*timer.live && timer.repeating && timer.delay == delay) timer.work();
        }
        settle();
    }
    std::size_t liveOneShots() const {
        return std::count_if(timers.begin(), timers.end(), [](const auto& t) { return *t.live && !t.repeating; });
    }
    void events(const Paths& paths, std::size_t stream = SIZE_MAX) {
        handlers.at(stream == SIZE_MAX ? handlers.size() - 1 : stream)(paths);
        main->runAll();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& detection : monitor->detections()) out.push_back(detection.name);
        return out;
    }

    std::shared_ptr<sorvanto::concurrency::ManualExecutor> main =
        std::make_shared<sorvanto::concurrency::ManualExecutor>();
    std::vector<std::function<void()>> background;
    std::vector<TimerRecord> timers;
    std::vector<Paths> watched;
    std::vector<std::function<void(Paths)>> handlers;
    std::vector<sorvanto::ThreatProcesses::Process> processes;
    bool notify = false;
    std::vector<ProtectionMonitor::Detection> posted;
    int uuids = 0;
    std::string downloads;
    std::unique_ptr<ProtectionMonitor> monitor;
};

TEST_F(MonitorTest, UnderTestsStartDoesNothing) {
    ProtectionMonitor::runningUnderTests() = true;
    monitor->start();
    ProtectionMonitor::runningUnderTests() = false;
    EXPECT_FALSE(monitor->isRunning());
    EXPECT_TRUE(watched.empty());
    EXPECT_TRUE(timers.empty());
}

TEST_F(MonitorTest, BatchesWithinTheDebounceAreCheckedTogetherAndReportedOnce) {
    monitor->start();
    settle();
    ASSERT_TRUE(monitor->isRunning());
    ASSERT_EQ(watched.size(), 1u);
    EXPECT_EQ(watched[0].back(), downloads);
    EXPECT_EQ(timers.size(), 2u);  // programs and refresh

    const std::string first = marked(downloads + "/first.sh");
    const std::string second = marked(downloads + "/second.sh");
    events({first});
    events({second + "/", downloads + "/x.crdownload"});
    EXPECT_EQ(liveOneShots(), 1u);
    EXPECT_TRUE(monitor->lastEvent());
    fireDebounce();
    // One batch, checked in path order; the last one reported comes first.
    EXPECT_EQ(names(), (std::vector<std::string>{"second.sh", "first.sh"}));
    EXPECT_EQ(monitor->detections()[0].id, "threat:" + second + "@UUID-2");
    EXPECT_EQ(monitor->detections()[0].detail, "Matches built-in threat signature Marker.Yara");
    EXPECT_TRUE(posted.empty());  // notifications off

    // The same files again: nothing new. Rewritten: a new detection, announced this time.
    events({first});
    fireDebounce();
    EXPECT_EQ(monitor->detections().size(), 2u);
    notify = true;
    mac.file(first, "#!/bin/sh\n# " + collectors_fixture::kMarker + " again\n", 0755);
    events({first});
    fireDebounce();
    EXPECT_EQ(names(), (std::vector<std::string>{"first.sh", "second.sh", "first.sh"}));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], monitor->detections()[0]);

    // A batch that names nothing leaves the last event as it was and schedules nothing.
    const auto last = monitor->lastEvent();
    events({mac.inHome("Documents/x.sh"), downloads + "/.hidden"});
    EXPECT_EQ(liveOneShots(), 0u);
    EXPECT_EQ(monitor->lastEvent(), last);
}

TEST_F(MonitorTest, ExceptionsAndTheDetectionLimit) {
    monitor->start();
    settle();
    const std::string excepted = marked(downloads + "/excepted.sh");
    events({excepted});
    // Excepted before the check: its evidence is what the check will capture.
    sorvanto::CleanItem item;
    item.paths = {excepted};
    item.threatEvidence = sorvanto::ThreatEvidence::capture({excepted}, "r", std::nullopt, std::nullopt);
    sorvanto::ThreatExceptions::add(item, mac.home());
    fireDebounce();
    EXPECT_TRUE(monitor->detections().empty());

    for (int i = 0; i < 21; ++i) events({marked(downloads + "/tool" + std::to_string(100 + i) + ".sh")});
    fireDebounce();
    ASSERT_EQ(monitor->detections().size(), ProtectionMonitor::kDetectionLimit);
    EXPECT_EQ(monitor->detections().front().name, "tool120.sh");
    EXPECT_EQ(monitor->detections().back().name, "tool101.sh");
}

TEST_F(MonitorTest, AnOldStreamsBatchAndAnOldChecksResultNeverReachANewRun) {
    monitor->start();
    settle();
    const std::string threat = marked(downloads + "/late.sh");

    // A check under way when protection stops and starts again.
    events({threat}, 0);
    startDebouncedCheck();
    ASSERT_EQ(background.size(), 1u);
    monitor->stop();
    EXPECT_TRUE(monitor->detections().empty());
    monitor->start();
    EXPECT_EQ(handlers.size(), 2u);
    settle();  // the old check finishes now
    EXPECT_TRUE(monitor->detections().empty());

    // A batch of the first stream, delivered after the restart, is dropped.
    events({threat}, 0);
    EXPECT_EQ(liveOneShots(), 0u);
    EXPECT_TRUE(monitor->detections().empty());

    // The new stream's batch is checked as usual.
    events({threat}, 1);
    fireDebounce();
    EXPECT_EQ(names(), (std::vector<std::string>{"late.sh"}));
}

TEST_F(MonitorTest, RefreshKeepsTheStreamWhileTheRootsStayAndNewProgramsAreChecked) {
    const std::string old = marked(mac.inHome(".cache/.old"));
    processes = {{10, std::nullopt, old}};
    monitor->start();
    settle();
    monitor->start();
    EXPECT_EQ(watched.size(), 1u);
    EXPECT_EQ(timers.size(), 2u);

    // Running when protection started: never reported.
    fireRepeating(ProtectionMonitor::kProgramInterval);
    EXPECT_TRUE(monitor->detections().empty());
    // Started later: reported once.
    const std::string fresh = marked(mac.inHome(".cache/.fresh"));
    processes.push_back({11, std::nullopt, fresh});
    fireRepeating(ProtectionMonitor::kProgramInterval);
    EXPECT_EQ(names(), (std::vector<std::string>{".fresh"}));
    fireRepeating(ProtectionMonitor::kProgramInterval);
    EXPECT_EQ(monitor->detections().size(), 1u);

    // A new folder among the roots replaces the stream at the next refresh.
    std::filesystem::remove_all(mac.system("/Library/LaunchAgents"));
    fireRepeating(ProtectionMonitor::kRefreshInterval);
    EXPECT_EQ(watched.size(), 2u);
    monitor->stop();
    EXPECT_FALSE(monitor->isRunning());
    EXPECT_TRUE(monitor->roots().empty());

    // Going away while running tells its observers nothing (they may be going away too).
    monitor->start();
    int heard = 0;
    monitor->setOnChange([&] { ++heard; });
    monitor.reset();
    EXPECT_EQ(heard, 0);
}

}  // namespace
