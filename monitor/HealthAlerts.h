#pragma once
// The health alerts: for as long as the application runs, a slow check every 300 s (low free
// space on the startup volume, a large Trash, nearly full external disks; the first one 60 s
// after start) and a fast check every 10 s (hung applications, sustained memory pressure) turn
// what they find into notifications, after the user's snoozes and the rate limit.
//
// Every check is gated by the master switch "alerts.enabled" and by one switch per kind, read
// afresh at each check. The expensive readings (the Trash walk, the volumes, every process of
// the user) run off the main thread, at most one slow and one memory check at a time; a tick
// that finds its check still running is skipped, not queued.
//
// An alert counts as sent (toward the rate limit) only once it was delivered: with no
// notification service nothing is recorded, and the issue is tried again at the next check.
//
// Every public member is called on the main thread (the executor's thread).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/VolumeInfo.h"
#include "monitor/HealthRules.h"
#include "monitor/ProcessUsage.h"
#include "monitor/RunningAppsMonitor.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/MainExecutor.h"

namespace sorvanto::monitor {

class HealthAlerts {
public:
    static constexpr const char* kEnabledKey = "alerts.enabled";
    static constexpr const char* kLowDiskGBKey = "alerts.lowDiskGB";
    static constexpr const char* kTrashGBKey = "alerts.trashGB";
    static constexpr std::chrono::milliseconds kSlowInterval{300'000};
    static constexpr std::chrono::milliseconds kFastInterval{10'000};
    static constexpr std::chrono::milliseconds kFirstSlowCheck{60'000};

    // What the slow check reads: thresholds of 0 and `external` false for checks that are off.
    struct SlowInputs {
        std::int64_t lowDiskGB = 0;
        std::int64_t trashGB = 0;
        bool external = false;
        bool operator==(const SlowInputs&) const = default;
    };

    struct Environment {
        const concurrency::Clock* clock = nullptr;
        platform::UserDefaults* defaults = nullptr;
        // A repeating timer that calls `tick` on the main thread until the stopper is called,
        // and a single call of `work` on the main thread after `delay`.
        std::function<std::function<void()>(std::chrono::milliseconds interval, std::function<void()> tick)> startTimer;
        std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> after;
        // Runs `work` off the main thread, to completion.
        std::function<void(std::function<void()> work)> launch;
        // The readings (off the main thread, but the startup volume also at start).
        std::function<std::optional<VolumeInfo>()> startupVolume;
        std::function<std::optional<std::int64_t>()> trashSize;
        std::function<std::vector<HealthRules::ExternalVolume>()> externalVolumes;
        std::function<int()> pressureLevel;  // 1 normal, 2 warning, 4 critical
        std::function<std::vector<RunningAppsMonitor::RunningApplication>()> runningApplications;
        std::function<std::vector<ProcessUsage::Reading>()> readProcesses;
        std::function<std::uint64_t()> physicalMemory;
        // The running-apps monitor this object subscribes to while hung-app alerts are on.
        RunningAppsMonitor* monitor = nullptr;
        // Registers the notification actions; and shows one issue, true once it was delivered.
        std::function<void()> configureNotifications;
        std::function<bool(const HealthIssue&)> deliver;

        // The live machine. The notifications are not wired here: `deliver` answers false (not
        // delivered) until a notification service is given.
        static Environment live(concurrency::MainExecutor& main, platform::UserDefaults& defaults,
                                RunningAppsMonitor& monitor);
    };

    HealthAlerts(concurrency::MainExecutor& main, Environment environment);
    ~HealthAlerts();
    HealthAlerts(const HealthAlerts&) = delete;
    HealthAlerts& operator=(const HealthAlerts&) = delete;

    // Registers the thresholds (the low-space one from the startup volume's capacity in bytes)
    // and turns every kind's switch on, except memory pressure's, which the application's
    // settings register with the master switch.
    static void registerDefaults(platform::UserDefaults& defaults, std::optional<std::int64_t> capacity);

    // Registers the defaults and the notification actions, then starts the timers; a second
    // call repeats the first two steps only.
    void start();

    // The slow issues for the inputs, in order: low disk, Trash, external disks.
    static std::vector<HealthIssue> collectSlow(const SlowInputs& inputs, const Environment& environment);

    // Delivers each issue that is not snoozed and that the rate limit allows, in order.
    void post(const std::vector<HealthIssue>& issues);

    // Whether the kind is switched on: the master switch and the kind's own.
    bool isOn(HealthIssueKind kind) const;

    bool isWatchingApps() const { return watchingApps_; }
    const std::vector<int>& pressureLevels() const { return pressureLevels_; }

private:
    void checkSlow();
    void checkFast();
    void checkMemory();
    bool enabled() const;

    concurrency::MainExecutor& main_;
    Environment env_;
    std::shared_ptr<HealthAlerts*> alive_;
    std::function<void()> stopSlowTimer_;
    std::function<void()> stopFastTimer_;
    bool slowCheck_ = false;
    bool memoryCheck_ = false;
    std::vector<int> pressureLevels_;
    bool watchingApps_ = false;
};

}  // namespace sorvanto::monitor
