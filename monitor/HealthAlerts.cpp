/*
 * Checks disks, trash, hung applications and memory pressure on a slow and a fast timer and
 * delivers what it finds as alerts. Slow reads are launched as separate work and their results
 * come back through the main executor; found issues all pass through post, which applies snoozes
 * and the rate limit. Members are used without locks, so ticks, results and delivery answers have
 * to arrive on the main executor. Callbacks hold a weak reference to alive_ and do nothing once
 * the object is gone. The user's answer to an alert enters through handle, which snoozes, force
 * quits or brings the application forward.
 */
#include "monitor/HealthAlerts.h"

#include <unistd.h>

#include <set>
#include <thread>

#include "monitor/HealthAlertLimits.h"
#include "monitor/SystemMonitor.h"
#include "monitor/SystemReadings.h"
#include "monitor/ThreadTimer.h"
#include "platform/Localization.h"
#include "platform/MountedVolumes.h"
#include "platform/Trash.h"
#include "platform/UserHome.h"

namespace sorvanto::monitor {

namespace {

constexpr const char* kHighMemoryKey = "alerts.highMemory";
// Has to equal the id of the issue built by HealthRules::heavyMemory, or the early snooze test in
// checkMemory would look up the wrong entry.
constexpr const char* kMemoryIssueID = "heavyMemory|memory";

// The local removable or ejectable volumes other than the root, with their capacities. A volume
// is known by the file-system UUID of its device (the links of /dev/disk/by-uuid), else by its
// mount point.
std::vector<HealthRules::ExternalVolume> liveExternalVolumes() {
    std::vector<HealthRules::ExternalVolume> volumes;
    for (const auto& mounted : platform::MountedVolumes::list()) {
        if (mounted.isRootFileSystem || !mounted.isBrowsable || !mounted.isLocal) continue;
        if (mounted.isRemovable != true) continue;
        const auto info = VolumeInfo::of(mounted.path);
        // A volume can be unmounted between the listing and this read; one without readable
        // capacities is left out.
        if (!info) continue;
        volumes.push_back(
            HealthRules::ExternalVolume{mounted.path, info->name, info->total, info->available, mounted.isReadOnly});
    }
    return volumes;
}

}  // namespace

void HealthAlerts::registerDefaults(platform::UserDefaults& defaults, std::optional<std::int64_t> capacity) {
    platform::UserDefaults::Dictionary registered;
    registered.emplace(kLowDiskGBKey, platform::UserDefaults::Value(HealthRules::defaultLowDiskGB(capacity)));
    registered.emplace(kTrashGBKey, platform::UserDefaults::Value(2));
    for (auto kind : kHealthIssueKinds) {
        // Memory pressure gets no registered value, so that isOn finds nothing under its key until
        // one is set and its own fallback applies.
        if (kind != HealthIssueKind::heavyMemory)
            registered.emplace(settingKey(kind), platform::UserDefaults::Value(true));
    }
    defaults.registerDefaults(registered);
}

HealthAlerts::Environment HealthAlerts::Environment::live(concurrency::MainExecutor& main,
                                                          platform::UserDefaults& defaults,
                                                          RunningAppsMonitor& monitor) {
    // The closures below keep the executor by reference and the environment keeps the defaults and
    // the monitor by pointer, so all three must outlive every copy of it.
    Environment env;
    env.clock = &concurrency::SystemClock::shared();
    env.defaults = &defaults;
    env.startTimer = [&main](std::chrono::milliseconds interval, std::function<void()> tick) {
        return startThreadTimer(main, interval, std::move(tick));
    };
    env.after = [&main](std::chrono::milliseconds delay, std::function<void()> work) {
        // A timer stopped by its own first tick.
        auto stopper = std::make_shared<std::function<void()>>();
        *stopper = startThreadTimer(main, delay, [stopper, work = std::move(work)] {
            // Empty from the first run on, so a tick that was already queued when the timer
            // stopped does not run the work twice.
            if (!*stopper) return;
            // Taken into a local and cleared before the call, so the stop function is not
            // destroyed while it runs and the shared slot already reads as spent.
            auto stop = std::move(*stopper);
            *stopper = nullptr;
            stop();
            work();
        });
    };
    // Nothing joins the thread, so the work may outlive the object that launched it. It has to
    // carry copies of what it needs and come back through a weak reference.
    env.launch = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    env.startupVolume = [] { return VolumeInfo::of("/"); };
    // Worked out once and captured by value, so the launched work does not look up the user's home
    // at each check.
    const std::string trash = platform::Trash::homeTrash(platform::currentUserHome().value_or("")).folder;
    env.trashSize = [trash] { return SystemMonitor::trashSizeOf(trash); };
    env.externalVolumes = liveExternalVolumes;
    env.pressureLevel = [] { return readPressureLevel(SystemRoots{}); };
    env.runningApplications = RunningAppsMonitor::liveApplications;
    env.readProcesses = [] { return ProcessUsage::readAll(::getuid()); };
    env.physicalMemory = physicalMemorySize;
    env.monitor = &monitor;
    env.configureNotifications = [] {};
    // As set here, delivery answers false, so post records nothing and the issue is tried again at
    // a later check. In the same way the confirmation below answers no, and no process is
    // signalled.
    env.deliver = [](const HealthIssue&, const std::function<void(bool)>& done) { done(false); };
    env.activate = [] {};
    env.confirmForceQuit = [](const std::string&) { return false; };
    env.forceTerminate = RunningAppsMonitor::liveForceTerminate;
    return env;
}

HealthAlerts::HealthAlerts(concurrency::MainExecutor& main, Environment environment)
    : main_(main), env_(std::move(environment)), alive_(std::make_shared<HealthAlerts*>(this)) {
    // Only the clock and the defaults are filled in when left out. Others, such as startTimer,
    // after and launch, are called without a test and must be set by the caller.
    if (!env_.clock) env_.clock = &concurrency::SystemClock::shared();
    if (!env_.defaults) env_.defaults = &platform::UserDefaults::standard();
}

HealthAlerts::~HealthAlerts() {
    // Comes first, so that a callback arriving from here on, even one set off by stopping the
    // timers, finds no object.
    alive_.reset();
    if (stopSlowTimer_) stopSlowTimer_();
    if (stopFastTimer_) stopFastTimer_();
    // Matches the start made in checkFast; a monitor that this object did not start is left
    // running.
    if (watchingApps_ && env_.monitor) env_.monitor->stop();
}

bool HealthAlerts::enabled() const { return env_.defaults->boolValue(kEnabledKey).value_or(false); }

bool HealthAlerts::isOn(HealthIssueKind kind) const {
    // Memory pressure's switch is on unless the user turned it off.
    const bool fallback = kind == HealthIssueKind::heavyMemory;
    // The main switch overrides the switch of every kind. The fallback counts only when no value
    // is found under the kind's key.
    return enabled() && env_.defaults->boolValue(settingKey(kind)).value_or(fallback);
}

void HealthAlerts::start() {
    const auto volume = env_.startupVolume ? env_.startupVolume() : std::nullopt;
    // Registered before any timer starts, because the checks read their limits and switches from
    // these defaults.
    registerDefaults(*env_.defaults, volume ? std::optional<std::int64_t>(volume->total) : std::nullopt);
    if (env_.configureNotifications) env_.configureNotifications();
    // A second call renews the registered defaults and the notification setup but must not start a
    // second pair of timers, whose predecessors could then no longer be stopped.
    if (stopSlowTimer_) return;
    std::weak_ptr<HealthAlerts*> weak = alive_;
    stopSlowTimer_ = env_.startTimer(kSlowInterval, [weak] {
        if (auto alive = weak.lock()) (*alive)->checkSlow();
    });
    stopFastTimer_ = env_.startTimer(kFastInterval, [weak] {
        if (auto alive = weak.lock()) (*alive)->checkFast();
    });
    // One extra slow check with a delay of its own. Should it meet a check still running,
    // slowCheck_ makes it return at once.
    env_.after(kFirstSlowCheck, [weak] {
        if (auto alive = weak.lock()) (*alive)->checkSlow();
    });
}

// Static and fed with copies because it runs in launched work, where the object may already be
// gone. A limit of zero or less skips its probe altogether, so a switched-off trash alert does not
// cost measuring the folder.
std::vector<HealthIssue> HealthAlerts::collectSlow(const SlowInputs& inputs, const Environment& env) {
    std::vector<HealthIssue> issues;
    if (inputs.lowDiskGB >= 1) {
        if (auto issue = HealthRules::lowDisk(env.startupVolume(), inputs.lowDiskGB)) issues.push_back(*issue);
    }
    if (inputs.trashGB > 0) {
        if (auto issue = HealthRules::trash(env.trashSize(), inputs.trashGB)) issues.push_back(*issue);
    }
    if (inputs.external) {
        for (auto& issue : HealthRules::externalDisks(env.externalVolumes())) issues.push_back(std::move(issue));
    }
    return issues;
}

void HealthAlerts::checkSlow() {
    // A tick that finds the previous check still running is dropped, not queued, so slow disks
    // cannot pile up work.
    if (!enabled() || slowCheck_) return;
    SlowInputs inputs;
    if (isOn(HealthIssueKind::lowDisk)) inputs.lowDiskGB = env_.defaults->intValue(kLowDiskGBKey).value_or(0);
    if (isOn(HealthIssueKind::trashSize)) inputs.trashGB = env_.defaults->intValue(kTrashGBKey).value_or(0);
    inputs.external = isOn(HealthIssueKind::externalDisk);
    // Raised before the launch: raised after it, a result that came back at once would be
    // overtaken and the flag would block every later check.
    slowCheck_ = true;
    std::weak_ptr<HealthAlerts*> weak = alive_;
    // The launched work uses the executor directly, since it must not follow the object's pointer
    // outside the main executor.
    auto& main = main_;
    Environment env = env_;
    env_.launch([weak, inputs, env, &main] {
        auto issues = collectSlow(inputs, env);
        main.post([weak, issues = std::move(issues)] {
            const auto alive = weak.lock();
            if (!alive) return;
            HealthAlerts& self = **alive;
            // Lowered before the early return below, or switching alerts off during a check would
            // block the slow checks for good.
            self.slowCheck_ = false;
            if (!self.enabled()) return;
            std::vector<HealthIssue> kept;
            for (const auto& issue : issues) {
                // A switch turned off while the check ran suppresses its kind.
                if (self.isOn(issue.kind)) kept.push_back(issue);
            }
            self.post(kept);
        });
    });
}

void HealthAlerts::checkFast() {
    if (!enabled()) {
        if (watchingApps_) {
            watchingApps_ = false;
            if (env_.monitor) env_.monitor->stop();
        }
        // Forgotten so that a level from before the pause cannot pair with one after it as two in
        // a row.
        pressureLevels_.clear();
        return;
    }
    const bool wanted = isOn(HealthIssueKind::hungApp);
    // Acts only on a change, so the monitor gets one start and one stop for each time the switch
    // is turned, not one per tick.
    if (wanted != watchingApps_) {
        watchingApps_ = wanted;
        if (env_.monitor) {
            if (wanted) {
                env_.monitor->start();
            } else {
                env_.monitor->stop();
            }
        }
    }
    // A hung application is posted again at every tick for as long as it lasts; the limiter in
    // post keeps that from becoming repeated alerts.
    if (watchingApps_ && env_.monitor) post(HealthRules::hungApps(env_.monitor->concerns(), env_.clock->now()));
    checkMemory();
}

void HealthAlerts::checkMemory() {
    if (!isOn(HealthIssueKind::heavyMemory)) {
        pressureLevels_.clear();
        return;
    }
    // Without a probe the level counts as 1, below the 2 that is needed to go on.
    pressureLevels_.push_back(env_.pressureLevel ? env_.pressureLevel() : 1);
    // Keeps the latest three levels. The test below looks at the last two, while the rule in
    // HealthRules receives all that are kept.
    if (pressureLevels_.size() > 3) pressureLevels_.erase(pressureLevels_.begin());
    const std::size_t count = pressureLevels_.size();
    // Both of the latest levels have to be at least 2: the series 1, 2, 2 goes on, while 2, 1, 2
    // stops here.
    if (count < 2 || pressureLevels_[count - 1] < 2 || pressureLevels_[count - 2] < 2) return;
    if (memoryCheck_) return;
    // Asked already here to spare reading all processes for an alert that post would drop anyway.
    if (HealthSnoozes(*env_.defaults, env_.clock->now()).isSnoozed(kMemoryIssueID, env_.clock->now())) return;

    std::vector<std::pair<pid_t, std::string>> applications;
    for (const auto& application : env_.runningApplications ? env_.runningApplications()
                                                            : std::vector<RunningAppsMonitor::RunningApplication>{}) {
        // These get no entry of their own, yet their processes still count toward a listed
        // application that they name as responsible.
        if (!application.isRegular || application.isTerminated) continue;
        applications.emplace_back(application.pid,
                                  application.localizedName.value_or(application.bundleIdentifier.value_or("")));
    }
    memoryCheck_ = true;
    std::weak_ptr<HealthAlerts*> weak = alive_;
    auto& main = main_;
    // Copied because later ticks go on changing the member while the launched work runs.
    const auto levels = pressureLevels_;
    auto readProcesses = env_.readProcesses;
    auto physicalMemory = env_.physicalMemory;
    env_.launch([weak, applications, levels, readProcesses, physicalMemory, &main] {
        std::set<pid_t> pids;
        for (const auto& application : applications) pids.insert(application.first);
        const auto grouped = AppActivityTracker::group(readProcesses(), pids);
        std::vector<std::pair<std::string, std::uint64_t>> footprints;
        for (const auto& [pid, name] : applications) {
            std::uint64_t total = 0;
            // An application with no readings stays in the list with a total of 0.
            if (const auto found = grouped.find(pid); found != grouped.end()) {
                for (const auto& reading : found->second) total += reading.footprint;
            }
            footprints.emplace_back(name, total);
        }
        auto issue = HealthRules::heavyMemory(levels, footprints, physicalMemory());
        main.post([weak, issue = std::move(issue)] {
            const auto alive = weak.lock();
            if (!alive) return;
            HealthAlerts& self = **alive;
            self.memoryCheck_ = false;
            // The switch is asked again, as it may have been turned off while the processes were
            // read.
            if (issue && self.isOn(HealthIssueKind::heavyMemory)) self.post({*issue});
        });
    });
}

void HealthAlerts::post(const std::vector<HealthIssue>& issues) {
    if (issues.empty()) return;
    // One time serves the whole batch, so the snooze test, the limit and the later record agree.
    const Date now = env_.clock->now();
    const HealthSnoozes snoozes(*env_.defaults, now);
    HealthAlertLimiter limiter(*env_.defaults);
    // Deliveries still on their way hold their places.
    for (const auto& [id, posted] : inFlight_) limiter.hold(id, posted);
    for (const auto& issue : issues) {
        const std::string id = issue.id();
        // A snoozed issue takes no place of the rate limit.
        if (snoozes.isSnoozed(id, now)) continue;
        if (!limiter.allows(id, now)) continue;
        if (!env_.deliver) continue;
        // Makes later issues of this batch count the alert toward the hourly limit, and refuses
        // the same id if it comes up twice.
        limiter.hold(id, now);
        // Entered before the delivery starts, since the answer may come before deliver returns.
        // Entered afterwards, the id would never be erased and would go on holding its place.
        inFlight_[id] = now;
        std::weak_ptr<HealthAlerts*> weak = alive_;
        // The answer carries the posting time, so the day and the hour of the limit run from the
        // posting, however late the answer comes.
        env_.deliver(issue, [weak, id, now](bool delivered) {
            const auto alive = weak.lock();
            if (!alive) return;
            HealthAlerts& self = **alive;
            // Erased for either answer, so a failed delivery gives its place back. Without an
            // answer the entry stays, but its hold lapses in the limiter after 24 hours.
            self.inFlight_.erase(id);
            // Recorded only once delivered: an alert nobody saw is tried again at the next check.
            if (delivered) HealthAlertLimiter(*self.env_.defaults).record(id, now);
        });
    }
}

void HealthAlerts::handle(const Response& response) {
    const std::string prefix = kSnoozeActionPrefix;
    if (response.action.rfind(prefix, 0) == 0 && response.issueID) {
        // An unknown duration does not end the handling: the response falls through to the tests
        // below and at least brings the application forward.
        if (const auto duration = HealthSnoozes::durationNamed(response.action.substr(prefix.size()))) {
            const Date now = env_.clock->now();
            HealthSnoozes(*env_.defaults, now).snooze(*env_.defaults, *response.issueID, *duration, now);
            return;
        }
    }
    if (response.action == kForceQuitAction && response.processIdentifier) {
        // The action brings the application forward, as a click does.
        if (env_.activate) env_.activate();
        confirmForceQuit(*response.processIdentifier, response.bundleIdentifier, response.processStartTime);
        return;
    }
    if (env_.activate) env_.activate();
}

void HealthAlerts::confirmForceQuit(pid_t pid, const std::optional<std::string>& bundleIdentifier,
                                    std::optional<std::uint64_t> startTime) {
    // Without the start time the alert was about, a pid alone could name a later process.
    if (!startTime || !env_.runningApplications) return;
    std::optional<RunningAppsMonitor::RunningApplication> found;
    for (const auto& application : env_.runningApplications()) {
        if (application.pid == pid && !application.isTerminated) {
            found = application;
            break;
        }
    }
    // The same pid with another start time belongs to a later process that took over the number,
    // which must not be quit in its place.
    if (!found || found->startTime != startTime) return;
    // Compared only when the response carries an identifier; without one the pid and the start
    // time decide.
    if (bundleIdentifier && found->bundleIdentifier != bundleIdentifier) return;
    std::string name;
    if (found->localizedName && !found->localizedName->empty()) {
        name = *found->localizedName;
    } else if (bundleIdentifier) {
        name = *bundleIdentifier;
    } else {
        name = tr("This app");
    }
    // A missing question counts as a no. The application can end while the question is open, so
    // the match made above is no longer proof once it is answered.
    if (!env_.confirmForceQuit || !env_.confirmForceQuit(name)) return;
    // The signal goes only to the process that still has this start time, through a process
    // descriptor opened before the time is compared.
    if (env_.forceTerminate) env_.forceTerminate(*found);
}

}  // namespace sorvanto::monitor
