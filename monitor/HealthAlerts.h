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
// While a delivery is on its way, its issue is not posted again and holds its hourly place.
//
// The answers to a notification come back through handle(): a snooze, a force quit of a hung
// application, or a plain click that brings the application forward. A force quit reaches the
// application only while it is still the process the alert was about: the same pid, bundle
// identifier and start time, the signal sent through a process descriptor.
//
// Every public member is called on the main thread (the executor's thread).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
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
        // Registers the notification actions; and shows one issue, calling `done` once on the
        // main thread with whether it was delivered.
        std::function<void()> configureNotifications;
        std::function<void(const HealthIssue&, std::function<void(bool delivered)> done)> deliver;
        // Brings this application forward.
        std::function<void()> activate;
        // Asks the user whether to force quit the named application (modal); true to go ahead.
        std::function<bool(const std::string& name)> confirmForceQuit;
        // Forces the application to quit when it is still the instance described (its start
        // time compared through a process descriptor); true when the system accepted it.
        std::function<bool(const RunningAppsMonitor::RunningApplication&)> forceTerminate;

        // The live machine. The notifications and the application's windows are not wired
        // here: `deliver` answers "not delivered", and nothing is activated or confirmed, until
        // the application installs its own.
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

    // The notification action prefixes and names.
    static constexpr const char* kSnoozeActionPrefix = "snooze.";
    static constexpr const char* kForceQuitAction = "forceQuit";
    // The user's answer to a notification: `action` is "snooze." and a snooze duration's name,
    // "forceQuit", or anything else (a click). The other values are what the notification was
    // posted with.
    struct Response {
        std::string action;
        std::optional<std::string> issueID;
        std::optional<pid_t> processIdentifier;
        std::optional<std::string> bundleIdentifier;
        std::optional<std::uint64_t> processStartTime;
    };
    void handle(const Response& response);
    // Asks the user, then forces the application to quit, when the process is still the one the
    // alert was about; nothing otherwise.
    void confirmForceQuit(pid_t pid, const std::optional<std::string>& bundleIdentifier,
                          std::optional<std::uint64_t> startTime);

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
    // Issues whose delivery is on its way, with the time they were posted.
    std::map<std::string, Date> inFlight_;
};

}  // namespace sorvanto::monitor
