#pragma once
// The running-app monitor over the live process table, where the fixture applications under the
// harness's folder (tests/support/FixtureApplications.h) are the only applications it sees, with
// a hand-driven timer, clock and readings thread and an injected responsiveness probe. Change
// `env` as a test needs, then make() the monitor.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "monitor/RunningAppsMonitor.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/MainExecutor.h"
#include "tests/support/FakeMac.h"

namespace sorvanto::monitor::fixture {

class RunningAppsHarness {
public:
    RunningAppsHarness()
        : clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))),
          defaults(folder / "prefs.plist") {
        env = RunningAppsMonitor::Environment::live(main, defaults);
        env.clock = &clock;
        env.startTimer = [this](std::chrono::milliseconds interval, std::function<void()> tick) {
            timerInterval = interval;
            this->tick = std::move(tick);
            ++timersStarted;
            return std::function<void()>([this] { this->tick = nullptr; });
        };
        env.launch = [this](std::function<void()> work) { jobs.push_back(std::move(work)); };
        const std::string root = folder.path() + "/";
        auto listAll = env.runningApplications;
        env.runningApplications = [listAll, root] {
            auto apps = listAll();
            std::erase_if(apps, [&](const RunningAppsMonitor::RunningApplication& app) {
                return app.bundlePath->rfind(root, 0) != 0;
            });
            return apps;
        };
        env.isUnresponsive = [this](pid_t pid) -> std::optional<bool> {
            const auto found = hung.find(pid);
            if (found == hung.end()) return std::nullopt;
            return found->second;
        };
        env.physicalMemory = [this] { return physicalMemory; };
        env.canDetect = [this] { return detectable; };
    }

    RunningAppsMonitor& make() {
        monitor = std::make_unique<RunningAppsMonitor>(main, env);
        return *monitor;
    }

    // Runs the oldest waiting readings, then what they posted to the main thread.
    void runJob() {
        ASSERT_FALSE(jobs.empty());
        auto job = std::move(jobs.front());
        jobs.pop_front();
        job();
        main.runAll();
    }

    // One timer tick 5 s later, with its readings.
    void tickAndRead() {
        clock.advance(std::chrono::seconds(5));
        ASSERT_TRUE(tick);
        tick();
        runJob();
    }

    testsupport::TemporaryFolder folder{"running-apps"};
    concurrency::ManualClock clock;
    concurrency::ManualExecutor main;
    platform::UserDefaults defaults;
    RunningAppsMonitor::Environment env;
    std::function<void()> tick;
    std::chrono::milliseconds timerInterval{0};
    int timersStarted = 0;
    std::deque<std::function<void()>> jobs;
    std::map<pid_t, bool> hung;
    std::uint64_t physicalMemory = std::uint64_t{1} << 40;  // far above any fixture
    bool detectable = true;
    std::unique_ptr<RunningAppsMonitor> monitor;
};

}  // namespace sorvanto::monitor::fixture
