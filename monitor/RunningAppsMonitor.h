#pragma once
// The running applications that need the user's attention now: those that do not respond, and
// those that use much processor time or memory. Clients (the menu-bar panel while it is shown,
// the health alerts while hung-application alerts are on) start and stop it, counted; while at
// least one has it started it samples at once and then every 5 s.
//
// Each tick lists the regular applications of the user (not this process, not the system's own
// shell applications), reads the processes and asks the responsiveness probe off the main
// thread, and back on the main thread feeds the activity tracker, drops what the user ignores
// for now ("monitor.ignoredApps": application key to the end of the ignore, seconds since 1970)
// and publishes the concerns: not-responding ones first, then by name. A tick that finds the
// previous one still reading is skipped, never queued.
//
// Quit and force quit reach an application only while it is still the process the tick saw:
// the same pid, the same bundle identifier (or name), and the same start time; the signal goes
// through a process descriptor opened before the start time is compared.
//
// Every public member is called on the main thread (the executor's thread).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "monitor/AppActivityTracker.h"
#include "monitor/ProcessUsage.h"
#include "platform/Dates.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/MainExecutor.h"

namespace sorvanto::monitor {

class RunningAppsMonitor {
public:
    static constexpr const char* kIgnoredAppsKey = "monitor.ignoredApps";
    static constexpr std::chrono::milliseconds kInterval{5000};

    struct Concern {
        std::string id;  // the application's key
        pid_t pid = 0;
        // The start time of that process (microseconds since 1970), when the tick read it.
        std::optional<std::uint64_t> startTime;
        std::string name;
        std::optional<std::string> bundleIdentifier;
        std::optional<std::string> bundlePath;
        std::optional<Date> notRespondingSince;
        std::optional<double> cpuFraction;
        std::optional<std::uint64_t> footprint;

        bool isNotResponding() const { return notRespondingSince.has_value(); }
        bool operator==(const Concern&) const = default;
    };

    // One running application as the system lists it.
    struct RunningApplication {
        pid_t pid = 0;
        std::optional<std::uint64_t> startTime;  // microseconds since 1970, as the process table gives it
        std::optional<std::string> localizedName;
        std::optional<std::string> bundleIdentifier;
        std::optional<std::string> bundlePath;
        bool isRegular = true;  // an ordinary application, not an agent or background-only one
        bool isTerminated = false;

        bool operator==(const RunningApplication&) const = default;
    };

    // What the monitor needs of the system. live() reads the real machine.
    struct Environment {
        const concurrency::Clock* clock = nullptr;
        // Calls `tick` every `interval` on the main thread until the returned stopper is called.
        std::function<std::function<void()>(std::chrono::milliseconds interval, std::function<void()> tick)> startTimer;
        // Runs `work` off the main thread, to completion.
        std::function<void(std::function<void()> work)> launch;
        std::function<std::vector<RunningApplication>()> runningApplications;
        // The current user's processes (off the main thread).
        std::function<std::vector<ProcessUsage::Reading>()> readProcesses;
        // The responsiveness probe (off the main thread): true hung, false responding, nothing unknown.
        std::function<std::optional<bool>(pid_t)> isUnresponsive;
        std::function<bool()> canDetect;
        std::function<std::uint64_t()> physicalMemory;
        pid_t ownPID = 0;
        // The polite quit request and the forced one; true when the system accepted it.
        std::function<bool(const RunningApplication&)> terminate;
        std::function<bool(const RunningApplication&)> forceTerminate;
        platform::UserDefaults* defaults = nullptr;

        static Environment live(concurrency::MainExecutor& main, platform::UserDefaults& defaults);
    };

    RunningAppsMonitor(concurrency::MainExecutor& main, Environment environment);
    ~RunningAppsMonitor();
    RunningAppsMonitor(const RunningAppsMonitor&) = delete;
    RunningAppsMonitor& operator=(const RunningAppsMonitor&) = delete;

    // The process-wide monitor, made on first use with the live environment and the standard
    // user defaults.
    static RunningAppsMonitor& shared(concurrency::MainExecutor& main);

    // Adds a subscriber; the first one samples at once and starts the timer.
    void start();
    // Removes a subscriber (never below 0); the last one stops the timer, drops a tick in flight,
    // forgets all tracking and empties the concerns.
    void stop();
    // One tick.
    void sample();

    // Hides the application for `seconds` from now, at once and across restarts.
    void ignore(const Concern& concern, double seconds);
    // Asks the application to quit; it may decline. The list changes only at a later tick.
    void quit(const Concern& concern);
    // Forces the application to quit; on success its concerns leave at once.
    bool forceQuit(const Concern& concern);

    const std::vector<Concern>& concerns() const { return concerns_; }
    bool canDetectHungApps() const { return canDetectHungApps_; }
    int subscribers() const { return subscribers_; }
    bool isSampling() const { return static_cast<bool>(stopTimer_); }

    // Called on the main thread after every real change of concerns() or canDetectHungApps().
    int onChange(std::function<void()> observer);
    void removeObserver(int token);

    // The user's running applications on the live machine: every process of the user whose
    // executable lies directly in X.app/Contents/MacOS/, described by the bundle's Info.plist.
    static std::vector<RunningApplication> liveApplications();
    // The live forced quit: SIGKILL through a process descriptor, only to a process that still
    // has the application's start time (none without one).
    static bool liveForceTerminate(const RunningApplication& application);

    // The key of an application: its bundle identifier, else its name, else "pid:" and the pid.
    static std::string keyOf(const RunningApplication& application);
    // Applications of the system's own shell that are never watched (lower-case keys).
    static const std::set<std::string>& systemIgnoreList();
    // The live ignore entries: a stored map of key to end time that converts as a whole, with
    // the entries that end after `now`; empty otherwise.
    static std::map<std::string, double> ignoredApps(const platform::UserDefaults& defaults, Date now);
    // Not-responding concerns first, then by name in plain byte order; stable.
    static void sortConcerns(std::vector<Concern>& concerns);

private:
    struct Candidate {
        std::string key;
        pid_t pid = 0;
        std::string name;
        std::optional<std::string> bundleIdentifier;
        std::optional<std::string> bundlePath;
        std::optional<std::uint64_t> startTime;
    };

    void apply(std::uint64_t generation, const std::vector<Candidate>& candidates,
               const std::vector<AppActivityTracker::AppSample>& samples);
    void publish(std::vector<Concern> concerns);
    void setCanDetect(bool value);
    void notify();
    void removeConcerns(const std::string& id);
    std::optional<RunningApplication> runningApp(const Concern& concern) const;

    concurrency::MainExecutor& main_;
    Environment env_;
    std::shared_ptr<RunningAppsMonitor*> alive_;
    std::vector<Concern> concerns_;
    bool canDetectHungApps_ = false;
    std::function<void()> stopTimer_;
    int subscribers_ = 0;
    AppActivityTracker tracker_;
    bool samplingInFlight_ = false;
    // Bumped by every stop(), so that a tick started before it is dropped when it comes back.
    std::uint64_t generation_ = 0;
    // The start time of every candidate of the last applied tick, by pid.
    std::map<pid_t, std::optional<std::uint64_t>> startTimes_;
    std::map<int, std::function<void()>> observers_;
    int nextToken_ = 1;
};

}  // namespace sorvanto::monitor
