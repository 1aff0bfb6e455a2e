/*
 * Runs a real RunningAppsMonitor on a made-up environment. The manual clock supplies the time, the
 * monitor's timer callback is caught in tick_, and the constructor alternates advancing the clock
 * and calling tick_ until the history is long enough.
 */
#include "app/AppConcernsDemo.h"

#include <chrono>

namespace sorvanto {

namespace {

using App = monitor::RunningAppsMonitor::RunningApplication;
using namespace std::chrono_literals;

constexpr pid_t kHung = 900001;
constexpr pid_t kBusy = 900002;
constexpr pid_t kLarge = 900003;
constexpr std::uint64_t kStarted = 1'700'000'000'000'000;  // microseconds since 1970
// Samples 5 s apart: enough for a minute of processor history and a three-minute hang.
constexpr int kSamples = 40;

App application(pid_t pid, const char* name, const char* identifier) {
    App app;
    app.pid = pid;
    app.startTime = kStarted;
    app.localizedName = name;
    app.bundleIdentifier = identifier;
    return app;
}

}  // namespace

// The clock starts 40 × 5 = 200 s in the past. The 39 steps below add 195 s, so the samples end 5
// s before the moment of construction and never lie in the future.
AppConcernsDemo::AppConcernsDemo()
    : clock_(std::chrono::system_clock::now() - kSamples * 5s),
      defaults_(
          std::make_unique<platform::UserDefaults>(folder_.filePath(QStringLiteral("prefs.plist")).toStdString())) {
    const auto origin = clock_.now();
    monitor::RunningAppsMonitor::Environment env;
    env.clock = &clock_;
    env.startTimer = [this](std::chrono::milliseconds, std::function<void()> tick) {
        tick_ = std::move(tick);
        return std::function<void()>([] {});
    };
    // The readings are made up on the spot, so each sample completes inside its own call.
    env.launch = [this](std::function<void()> work) {
        // Nothing else drains main_, so whatever the work posts there has to be run here.
        work();
        main_.runAll();
    };
    env.runningApplications = [] {
        return std::vector<App>{application(kHung, "Sketchbook", "com.quendrel.demo.sketchbook"),
                                application(kBusy, "Video Encoder", "com.quendrel.demo.encoder"),
                                application(kLarge, "Notebook", "com.quendrel.demo.notebook")};
    };
    env.readProcesses = [this, origin] {
        const double elapsed = std::chrono::duration<double>(clock_.now() - origin).count();
        const auto reading = [&](pid_t pid, double cpuShare, std::uint64_t footprint) {
            monitor::ProcessUsage::Reading r;
            r.pid = pid;
            r.started = kStarted;
            // Processor time is a running total: a share of 1.42 gives 7.1 s of it after 5 s of
            // clock time, so any two samples differ by 142% of one core.
            r.cpuNanoseconds = static_cast<std::uint64_t>(elapsed * cpuShare * 1e9);
            r.footprint = footprint;
            return r;
        };
        return std::vector<monitor::ProcessUsage::Reading>{
            reading(kHung, 0.02, 310'000'000), reading(kBusy, 1.42, 820'000'000), reading(kLarge, 0.05, 5'240'000'000)};
    };
    env.isUnresponsive = [](pid_t pid) -> std::optional<bool> { return pid == kHung; };
    env.canDetect = [] { return true; };
    env.physicalMemory = [] { return std::uint64_t{17'179'869'184}; };
    env.ownPID = 0;
    env.terminate = [](const App&) { return true; };
    env.forceTerminate = [](const App&) { return true; };
    // A borrowed pointer: defaults_ is declared before monitor_ and therefore outlives it.
    env.defaults = defaults_.get();
    monitor_ = std::make_unique<monitor::RunningAppsMonitor>(main_, std::move(env));

    // Held started for the object's life, so that the panel's own start and stop only count.
    monitor_->start();
    // Stops at once if start() handed over no callback.
    for (int i = 1; i < kSamples && tick_; ++i) {
        clock_.advance(5s);
        tick_();
    }
}

AppConcernsDemo::~AppConcernsDemo() {
    if (monitor_) monitor_->stop();
}

}  // namespace sorvanto
