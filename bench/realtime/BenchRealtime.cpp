// Real-time protection over a home whose Downloads holds many folders: the time from a file
// appearing to its detection, and the monitor's processor time while nothing happens.
//
//   bench_realtime [--folders N] [--runs N] [--idle-seconds S]
//       Builds a home with N folders (default 10,000) below Downloads, starts the monitor with
//       its real stream (inotify, latency 1 s) and the 2 s debounce, then N runs (default 5) each
//       drop one file that a family of the rule set names and time it until its detection
//       (target: at most 3 s, median printed). Then it stays idle for S seconds (default 60) and
//       prints the processor time of the whole process as a share of one core (target: below
//       1 %). Exits with 1 when a file is never detected; missed targets are only reported.

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/protection/realtime/ProtectionFileWatcher.h"
#include "modules/protection/realtime/ProtectionMonitor.h"
#include "platform/Uuid.h"
#include "tests/support/FakeMac.h"

using namespace sorvanto;
using Clock = std::chrono::steady_clock;

namespace {

// Both targets only decide whether "MISSED" is printed; a missed one leaves the exit code at 0.
// The idle target is a fraction of one core, so it is multiplied by 100 for the printout.
constexpr double kTargetLatency = 3.0;
constexpr double kTargetIdleShare = 0.01;

// The monitor's main thread: one thread running posted work in order.
class ThreadExecutor final : public concurrency::MainExecutor {
public:
    ThreadExecutor() : thread_([this](std::stop_token stop) { loop(stop); }) {}
    // Asks the loop to stop and wakes it. The join follows when thread_ is destroyed, so a piece
    // of work already running is finished first, while work still in the queue is dropped.
    ~ThreadExecutor() override {
        thread_.request_stop();
        changed_.notify_all();
    }
    // Can be called from several threads and also from inside posted work, because loop() does not
    // hold lock_ while it runs a piece.
    void post(std::function<void()> work) override {
        {
            std::lock_guard guard(lock_);
            queue_.push_back(std::move(work));
        }
        changed_.notify_all();
    }

private:
    void loop(std::stop_token stop) {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock guard(lock_);
                // Returns when there is work or when a stop is requested. The stop is tested first
                // below, so a non-empty queue does not delay the shutdown.
                changed_.wait(guard, stop, [&] { return !queue_.empty(); });
                if (stop.stop_requested()) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            // Runs outside the lock's scope: work that posts more work would otherwise block on
            // lock_, which its own thread would be holding.
            work();
        }
    }
    std::mutex lock_;
    std::condition_variable_any changed_;
    std::deque<std::function<void()>> queue_;
    // Declared last on purpose of order: the thread starts only once the lock, the condition and
    // the queue exist, and it is joined before they are destroyed.
    std::jthread thread_;
};

// A timer with a thread of its own that waits and then posts; the work itself runs on the
// executor. Destroying the timer stops and joins that thread, which is quick because the wait ends
// on a stop. It can be done from the executor's thread too, since the timer thread never waits for
// posted work to run.
class ThreadTimer final : public ProtectionMonitor::Timer {
public:
    ThreadTimer(std::shared_ptr<ThreadExecutor> main, std::chrono::milliseconds delay, bool repeating,
                std::function<void()> work)
        : thread_([main, delay, repeating, work](std::stop_token stop) {
              // Local to the thread, as nobody else signals them: they exist only so that the
              // delay can be cut short by the stop token.
              std::mutex lock;
              std::condition_variable_any wake;
              do {
                  std::unique_lock guard(lock);
                  if (wake.wait_for(guard, stop, delay, [] { return false; })) return;
                  // The wait hands back the predicate's false both when the delay has run out and
                  // when a stop came, so only the token tells whether the work is still wanted.
                  if (stop.stop_requested()) return;
                  // A repeating timer starts its next delay right after posting, without waiting
                  // for the work to run.
                  main->post(work);
              } while (repeating);
          }) {}

private:
    std::jthread thread_;
};

class WatcherStream final : public ProtectionMonitor::Stream {
public:
    explicit WatcherStream(std::function<void(std::vector<std::string>)> handler)
        : watcher_([handler = std::move(handler)](const std::vector<std::string>& paths) { handler(paths); }) {}
    bool start(const std::vector<std::string>& paths) { return watcher_.start(paths, 1.0); }
    bool limited() const override { return watcher_.limited(); }
    std::size_t watches() const { return watcher_.watchCount(); }

private:
    ProtectionFileWatcher watcher_;
};

// User plus system time of all threads of the process, so the executor, the timers and the
// background work are all counted.
double cpuSeconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Moves i on to the value, so that the caller's own ++i lands on the next option. An option
// without a value ends the program with 2.
long argument(int& i, int argc, char** argv) {
    if (i + 1 >= argc) {
        std::fprintf(stderr, "usage: bench_realtime [--folders N] [--runs N] [--idle-seconds S]\n");
        std::exit(2);
    }
    return std::strtol(argv[++i], nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
    long folders = 10000;
    long runs = 5;
    long idleSeconds = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--folders") == 0) {
            folders = argument(i, argc, argv);
        } else if (std::strcmp(argv[i], "--runs") == 0) {
            runs = argument(i, argc, argv);
        } else if (std::strcmp(argv[i], "--idle-seconds") == 0) {
            idleSeconds = argument(i, argc, argv);
        } else {
            std::fprintf(stderr, "usage: bench_realtime [--folders N] [--runs N] [--idle-seconds S]\n");
            return 2;
        }
    }

    testsupport::FakeMac mac;
    const std::string downloads = mac.folder(mac.inHome("Downloads"));
    // A hundred folders go into each group: folder 1234 becomes tree/g12/f1234, and the default
    // 10,000 fill g0 to g99.
    for (long i = 0; i < folders; ++i) {
        mac.folder(downloads + "/tree/g" + std::to_string(i / 100) + "/f" + std::to_string(i));
    }
    // The raw string keeps both backslashes, JSON reduces them to one, and the pattern then
    // matches a literal dot. It has to agree with the file names made in the run loop, such as
    // /bench-threat-0.sh.
    const auto rules = *ThreatRuleSet::parse(
        R"({"families":[{"name":"Bench","kind":"adware","pathPatterns":["/bench-threat-[0-9]+\\.sh$"]}]})");

    auto main = std::make_shared<ThreadExecutor>();
    // Guards detections, which the change callback writes and the run loop reads. The two atomics
    // below are read without it.
    std::mutex lock;
    std::condition_variable changed;
    std::size_t detections = 0;
    std::atomic<std::size_t> watches{0};
    std::atomic<bool> limited{false};
    ProtectionMonitor::Runtime runtime;
    runtime.main = main;
    runtime.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    runtime.timer = [main](std::chrono::milliseconds delay, bool repeating, std::function<void()> work) {
        return std::make_unique<ThreadTimer>(main, delay, repeating, std::move(work));
    };
    runtime.watch =
        [&](const std::vector<std::string>& paths,
            std::function<void(std::vector<std::string>)> handler) -> std::unique_ptr<ProtectionMonitor::Stream> {
        auto stream = std::make_unique<WatcherStream>(std::move(handler));
        if (!stream->start(paths)) return nullptr;
        // Copied while the concrete type is at hand, since the monitor owns the stream afterwards.
        // The printed number is therefore the count at the start of the stream, not a live one.
        watches = stream->watches();
        limited = stream->limited();
        return stream;
    };
    runtime.home = [&] { return mac.home(); };
    runtime.fullDiskAccess = [] { return true; };
    runtime.processes = [] { return std::vector<ThreatProcesses::Process>{}; };
    runtime.engine = [&](const std::string& home, bool fullDiskAccess) {
        return ThreatEngine{rules, XProtectData{}, ScanDepth::balanced, home, fullDiskAccess};
    };
    runtime.ignoreList = [] { return IgnoreList{}; };
    runtime.exceptions = [](const std::string&) { return std::vector<ThreatExceptions::Entry>{}; };
    runtime.notify = [] { return false; };
    runtime.post = [](const ProtectionMonitor::Detection&) {};
    runtime.now = [] { return std::chrono::system_clock::now(); };
    runtime.uuid = [] { return platform::Uuid::make(); };

    std::unique_ptr<ProtectionMonitor> monitor;
    std::promise<void> started;
    // The monitor is created and started on the executor. The promise is fulfilled after start()
    // returns, so no file is dropped before that.
    main->post([&] {
        monitor = std::make_unique<ProtectionMonitor>(runtime);
        monitor->setOnChange([&] {
            std::lock_guard guard(lock);
            // Stores the total instead of adding one, so a change that brings no new detection
            // does not end a run's wait.
            detections = monitor->detections().size();
            changed.notify_all();
        });
        monitor->start();
        started.set_value();
    });
    started.get_future().wait();
    std::printf("watching %zu folders%s\n", watches.load(), limited ? " (watch limit reached: rescanning)" : "");

    std::vector<double> latencies;
    for (long run = 0; run < runs; ++run) {
        std::size_t before;
        {
            std::lock_guard guard(lock);
            // Read before the file exists. If the count goes from 2 to 3 before the wait below
            // begins, its condition already holds and the detection is not lost.
            before = detections;
        }
        const auto begin = Clock::now();
        mac.file(downloads + "/bench-threat-" + std::to_string(run) + ".sh", "#!/bin/sh\n", 0755);
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, std::chrono::seconds(30), [&] { return detections > before; })) {
            std::fprintf(stderr, "run %ld: no detection within 30 s\n", run);
            return 1;
        }
        latencies.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
        std::printf("run %ld: %.2f s\n", run, latencies.back());
        // A quiet period before the next file, as between two downloads.
        guard.unlock();
        // The lock is released before this sleep, or the change callback would block the executor
        // for the whole pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    std::sort(latencies.begin(), latencies.end());
    // The middle of the sorted times: the third of five, and with an even number the upper of the
    // two middle ones.
    const double median = latencies[latencies.size() / 2];
    std::printf("event to detection: median %.2f s (target at most %.1f s)%s\n", median, kTargetLatency,
                median <= kTargetLatency ? "" : "  MISSED");

    const double cpuBefore = cpuSeconds();
    const auto idleBegin = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double wall = std::chrono::duration<double>(Clock::now() - idleBegin).count();
    // For example, 0.3 s of processor time over 60 s is 0.005, printed as 0.500 %. The comparison
    // below is strict, so a share of exactly 0.01 counts as missed.
    const double share = (cpuSeconds() - cpuBefore) / wall;
    std::printf("idle over %.0f s with %zu watched folders: %.3f %% of one core (target below %.0f %%)%s\n", wall,
                watches.load(), share * 100, kTargetIdleShare * 100, share < kTargetIdleShare ? "" : "  MISSED");

    std::promise<void> stopped;
    // Destroyed on the thread it was started on, and main waits for it, so the locals that its
    // callbacks refer to are still alive meanwhile.
    main->post([&] {
        monitor.reset();
        stopped.set_value();
    });
    stopped.get_future().wait();
    return 0;
}
