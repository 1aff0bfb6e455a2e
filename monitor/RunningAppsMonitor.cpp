/*
 * Turns the user's running applications into a sorted list of concerns about hangs and heavy use.
 * A tick has three stages: sample() picks candidates on the main thread, a launched closure groups
 * process readings and probes each pid, and apply(), posted back to the main executor, feeds the
 * tracker and builds the concerns. The closure works on copies, so the tracker, start times and
 * concerns stay on the main thread and need no lock. A weak pointer and a generation number decide
 * whether a late result still counts. Quit and force quit first look the application up again in a
 * fresh listing.
 */
#include "monitor/RunningAppsMonitor.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "cleaning/ProcessTable.h"
#include "monitor/ThreadTimer.h"
#include "platform/AsciiText.h"
#include "platform/PathText.h"

namespace sorvanto::monitor {

namespace {}  // namespace

std::vector<RunningAppsMonitor::RunningApplication> RunningAppsMonitor::liveApplications() {
    std::vector<RunningAppsMonitor::RunningApplication> applications;
    const auto listed = ProcessTable::runningApplications();
    // A listing that could not be made and a listing without applications look the same to the
    // caller: both give an empty vector.
    if (!listed) return applications;
    const uid_t user = ::getuid();
    for (const auto& application : *listed) {
        const auto info = ProcessTable::info(application.pid);
        // The start time kept below comes from the same info that passed the owner check; an entry
        // without info is left out.
        if (!info || !ProcessTable::isOwnedBy(*info, user)) continue;
        const auto bundle = ProcessTable::describe(application);
        RunningAppsMonitor::RunningApplication running;
        running.pid = application.pid;
        running.startTime = info->startTime;
        running.bundleIdentifier = bundle.bundleID;
        running.bundlePath = application.bundlePath;
        if (bundle.name) {
            running.localizedName = bundle.name;
        } else {
            // The bundle's file name without ".app", as the system shows an application with
            // no name of its own.
            const std::string file = platform::PathText::lastComponent(application.bundlePath);
            // "Notes.app" has 9 characters and gives "Notes". A file name of four characters or
            // fewer leaves localizedName unset, so keyOf() goes on to the pid if there is no
            // bundle identifier either.
            if (file.size() > 4) running.localizedName = file.substr(0, file.size() - 4);
        }
        // isTerminated keeps its default of false here, so on the live list that part of the
        // filter in sample() has no effect.
        running.isRegular = bundle.isForeground;
        applications.push_back(std::move(running));
    }
    return applications;
}

namespace {

// The name a concern shows: the localized name, else the key.
std::string nameOf(const RunningAppsMonitor::RunningApplication& application) {
    // An empty name counts as missing. Without a name, an application with no bundle identifier
    // and pid 812 is shown as "pid:812".
    if (application.localizedName && !application.localizedName->empty()) return *application.localizedName;
    return RunningAppsMonitor::keyOf(application);
}

// Shared by the polite and the forced path, which differ only in the signal. False means that
// nothing was sent or that the send did not succeed.
bool signalApplication(const RunningAppsMonitor::RunningApplication& application, int signal) {
    // Only the instance recorded: without a start time there is nothing to check the pid by.
    if (!application.startTime) return false;
    return ProcessTable::sendSignal(application.pid, application.startTime, signal);
}

}  // namespace

// ---- the live environment ----

bool RunningAppsMonitor::liveForceTerminate(const RunningApplication& application) {
    // SIGKILL cannot be caught or ignored, so the application gets no chance to save its work.
    return signalApplication(application, SIGKILL);
}

RunningAppsMonitor::Environment RunningAppsMonitor::Environment::live(concurrency::MainExecutor& main,
                                                                      platform::UserDefaults& defaults) {
    Environment env;
    env.clock = &concurrency::SystemClock::shared();
    // The executor is captured by reference and must outlive every timer started through this
    // environment.
    env.startTimer = [&main](std::chrono::milliseconds interval, std::function<void()> tick) {
        return startThreadTimer(main, interval, std::move(tick));
    };
    // The readings run to completion even when the monitor stops meanwhile; their result is then
    // dropped on the main thread.
    env.launch = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    env.runningApplications = RunningAppsMonitor::liveApplications;
    env.readProcesses = [] { return ProcessUsage::readAll(::getuid()); };
    env.isUnresponsive = [](pid_t pid) { return AppResponsiveness::isUnresponsive(pid); };
    env.canDetect = AppResponsiveness::canDetect;
    env.physicalMemory = physicalMemorySize;
    env.ownPID = ::getpid();
    // SIGTERM can be handled or ignored by the application, so acceptance here says only that the
    // signal was sent, not that the process will end.
    env.terminate = [](const RunningApplication& application) { return signalApplication(application, SIGTERM); };
    env.forceTerminate = liveForceTerminate;
    env.defaults = &defaults;
    return env;
}

RunningAppsMonitor& RunningAppsMonitor::shared(concurrency::MainExecutor& main) {
    // Allocated once and not deleted, so no destructor runs during static teardown. The executor
    // of the first call is the one kept; a different one passed later has no effect.
    static RunningAppsMonitor* monitor =
        new RunningAppsMonitor(main, Environment::live(main, platform::UserDefaults::standard()));
    return *monitor;
}

// ---- the monitor ----

RunningAppsMonitor::RunningAppsMonitor(concurrency::MainExecutor& main, Environment environment)
    : main_(main), env_(std::move(environment)), alive_(std::make_shared<RunningAppsMonitor*>(this)) {
    // With both pointers filled in here, the other members can dereference clock and defaults
    // without a check. The function members may stay empty and are tested where they are used,
    // except launch and startTimer, which must be set.
    if (!env_.clock) env_.clock = &concurrency::SystemClock::shared();
    if (!env_.defaults) env_.defaults = &platform::UserDefaults::standard();
    // Set directly rather than through setCanDetect(), as nobody can be observing yet. start()
    // asks again.
    canDetectHungApps_ = env_.canDetect && env_.canDetect();
}

RunningAppsMonitor::~RunningAppsMonitor() {
    // Dropped before the timer is stopped: from here on, a tick or posted result that is still on
    // its way cannot lock its weak pointer and does nothing.
    alive_.reset();
    if (stopTimer_) stopTimer_();
}

std::string RunningAppsMonitor::keyOf(const RunningApplication& application) {
    // The key joins the tracker, the ignore list and the concern's id, so two processes of one
    // bundle share a concern. A pid key is the weakest: an ignore stored under it does not follow
    // the application to a new pid.
    if (application.bundleIdentifier && !application.bundleIdentifier->empty()) return *application.bundleIdentifier;
    if (application.localizedName && !application.localizedName->empty()) return *application.localizedName;
    return "pid:" + std::to_string(application.pid);
}

const std::set<std::string>& RunningAppsMonitor::systemIgnoreList() {
    // A new entry must be in lower case, because sample() lowers the key before it looks here.
    static const std::set<std::string> list = {
        "com.apple.loginwindow",          "com.apple.dock",
        "com.apple.systemuiserver",       "com.apple.controlcenter",
        "com.apple.notificationcenterui", "com.apple.windowmanager",
        "com.apple.windowserver",         "com.apple.spotlight",
    };
    return list;
}

std::map<std::string, double> RunningAppsMonitor::ignoredApps(const platform::UserDefaults& defaults, Date now) {
    auto stored = defaults.doubleDictionary(kIgnoredAppsKey).value_or(std::map<std::string, double>{});
    const double t = secondsSince1970(now);
    // Written as a negated "greater than" so that a NaN end time is erased too. At t = 1000 an
    // entry ending at 1000 goes and one ending at 1000.5 stays. Only this copy is pruned; the
    // stored map changes when ignore() writes it back.
    std::erase_if(stored, [t](const auto& entry) { return !(entry.second > t); });
    return stored;
}

void RunningAppsMonitor::sortConcerns(std::vector<Concern>& concerns) {
    std::stable_sort(concerns.begin(), concerns.end(), [](const Concern& a, const Concern& b) {
        // Hanging is compared first, and the name decides only within the same group. Byte order
        // puts "Zed" before "apple".
        if (a.isNotResponding() != b.isNotResponding()) return a.isNotResponding();
        return a.name < b.name;
    });
}

void RunningAppsMonitor::start() {
    ++subscribers_;
    // stopTimer_ doubles as the running flag, so startTimer must return a callable stopper; with
    // an empty one, each further start() would begin another timer.
    if (stopTimer_) return;
    // Asked again each time sampling begins, since the answer may have changed since construction.
    setCanDetect(env_.canDetect && env_.canDetect());
    sample();
    std::weak_ptr<RunningAppsMonitor*> weak = alive_;
    stopTimer_ = env_.startTimer(kInterval, [weak] {
        if (auto alive = weak.lock()) (*alive)->sample();
    });
}

void RunningAppsMonitor::stop() {
    subscribers_ = std::max(subscribers_ - 1, 0);
    if (subscribers_ > 0) return;
    if (stopTimer_) {
        // Moved out and set to null before the call, so isSampling() is already false while the
        // stopper runs. The explicit null is needed because a moved-from std::function has no
        // specified state.
        auto stopper = std::move(stopTimer_);
        stopTimer_ = nullptr;
        stopper();
    }
    ++generation_;
    // Must be cleared here: apply() returns early for an old generation without touching the flag,
    // and sample() would then skip every tick after the next start().
    samplingInFlight_ = false;
    // A fresh tracker keeps readings from before the pause out of the next run's findings.
    tracker_ = AppActivityTracker();
    startTimes_.clear();
    publish({});
}

void RunningAppsMonitor::sample() {
    if (samplingInFlight_) return;
    std::vector<Candidate> candidates;
    const auto applications = env_.runningApplications ? env_.runningApplications() : std::vector<RunningApplication>{};
    for (const auto& application : applications) {
        // The executor's own process is left out by pid, so the monitor does not report, or offer
        // to quit, itself.
        if (!application.isRegular || application.isTerminated || application.pid == env_.ownPID) continue;
        Candidate candidate;
        candidate.key = keyOf(application);
        // Lowered for the lookup only; the candidate keeps the original spelling as its key.
        if (systemIgnoreList().count(platform::AsciiText::lowercased(candidate.key))) continue;
        candidate.pid = application.pid;
        candidate.name = nameOf(application);
        candidate.bundleIdentifier = application.bundleIdentifier;
        candidate.bundlePath = application.bundlePath;
        candidate.startTime = application.startTime;
        candidates.push_back(std::move(candidate));
    }

    // Set before the launch: if an environment runs the work and the post inline, apply() clears
    // the flag within launch(), and setting it afterwards would leave it stuck.
    samplingInFlight_ = true;
    const std::uint64_t generation = generation_;
    std::weak_ptr<RunningAppsMonitor*> weak = alive_;
    auto readProcesses = env_.readProcesses;
    auto probe = env_.isUnresponsive;
    auto& main = main_;
    // Nothing here touches the monitor itself, which may be destroyed meanwhile. The executor is
    // held by reference and must outlive the work. The lambda is mutable so that the candidates
    // can be moved on into the posted closure.
    env_.launch([weak, generation, candidates = std::move(candidates), readProcesses, probe, &main]() mutable {
        std::set<pid_t> pids;
        for (const auto& candidate : candidates) pids.insert(candidate.pid);
        const auto grouped =
            AppActivityTracker::group(readProcesses ? readProcesses() : std::vector<ProcessUsage::Reading>{}, pids);
        std::vector<AppActivityTracker::AppSample> samples;
        samples.reserve(candidates.size());
        for (const auto& candidate : candidates) {
            AppActivityTracker::AppSample sample;
            sample.key = candidate.key;
            sample.pid = candidate.pid;
            // An empty optional means unknown, which is what a missing probe gives; it is not the
            // same as false, which means responding.
            sample.unresponsive = probe ? probe(candidate.pid) : std::nullopt;
            if (const auto found = grouped.find(candidate.pid); found != grouped.end())
                sample.processes = found->second;
            samples.push_back(std::move(sample));
        }
        main.post([weak, generation, candidates = std::move(candidates), samples = std::move(samples)] {
            if (auto alive = weak.lock()) (*alive)->apply(generation, candidates, samples);
        });
    });
}

void RunningAppsMonitor::apply(std::uint64_t generation, const std::vector<Candidate>& candidates,
                               const std::vector<AppActivityTracker::AppSample>& samples) {
    if (generation != generation_) return;  // stopped meanwhile: the late result is dropped
    // Cleared only after the generation check, since the flag may by now belong to a newer tick
    // begun after a restart.
    samplingInFlight_ = false;
    const Date now = env_.clock->now();
    const std::uint64_t memory = env_.physicalMemory ? env_.physicalMemory() : 0;
    // The tracker is fed every sample, ignored applications included. Ignoring only filters the
    // findings below, so tracking goes on and is up to date when the ignore ends.
    const auto findings = tracker_.update(samples, now, memory);
    const auto ignored = ignoredApps(*env_.defaults, now);
    const double t = secondsSince1970(now);

    // The map points into candidates, which outlives it as the caller's argument.
    std::map<std::string, const Candidate*> byKey;
    startTimes_.clear();
    for (const auto& candidate : candidates) {
        byKey.emplace(candidate.key, &candidate);  // the first instance of a key wins
        // Recorded per pid, not per key, so that two instances of one application each keep their
        // own start time.
        startTimes_[candidate.pid] = candidate.startTime;
    }
    std::vector<Concern> concerns;
    std::set<std::string> published;
    for (const auto& finding : findings) {
        const auto candidate = byKey.find(finding.key);
        if (candidate == byKey.end()) continue;
        if (const auto entry = ignored.find(finding.key); entry != ignored.end() && entry->second > t) continue;
        // One concern per application, even should the tracker ever report a key twice.
        if (!published.insert(finding.key).second) continue;
        Concern concern;
        concern.id = finding.key;
        concern.pid = finding.pid;
        // Looked up by the finding's pid: the finding may concern a second instance, while byKey
        // holds the first.
        if (const auto started = startTimes_.find(finding.pid); started != startTimes_.end())
            concern.startTime = started->second;
        concern.name = candidate->second->name;
        concern.bundleIdentifier = candidate->second->bundleIdentifier;
        concern.bundlePath = candidate->second->bundlePath;
        concern.notRespondingSince = finding.notRespondingSince;
        concern.cpuFraction = finding.cpuFraction;
        concern.footprint = finding.footprint;
        concerns.push_back(std::move(concern));
    }
    sortConcerns(concerns);
    publish(std::move(concerns));
}

void RunningAppsMonitor::publish(std::vector<Concern> concerns) {
    // Every field takes part in the comparison, so a changed processor share alone is enough to
    // tell the observers, while an identical tick stays silent.
    if (concerns == concerns_) return;
    concerns_ = std::move(concerns);
    notify();
}

void RunningAppsMonitor::setCanDetect(bool value) {
    if (value == canDetectHungApps_) return;
    canDetectHungApps_ = value;
    notify();
}

void RunningAppsMonitor::notify() {
    // A copy: an observer may add or remove observers.
    const auto observers = observers_;
    // The round goes on over the copy: an observer removed by an earlier one is still called this
    // time, and one added now waits for the next change.
    for (const auto& [token, observer] : observers) observer();
}

int RunningAppsMonitor::onChange(std::function<void()> observer) {
    // Tokens only count up, so a removed observer's token is not handed out again. The observer is
    // not called on registration.
    const int token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void RunningAppsMonitor::removeObserver(int token) { observers_.erase(token); }

void RunningAppsMonitor::removeConcerns(const std::string& id) {
    auto concerns = concerns_;
    std::erase_if(concerns, [&](const Concern& concern) { return concern.id == id; });
    publish(std::move(concerns));
}

void RunningAppsMonitor::ignore(const Concern& concern, double seconds) {
    const Date now = env_.clock->now();
    // Starting from the pruned map means that writing it back also clears expired entries from the
    // store.
    auto ignored = ignoredApps(*env_.defaults, now);
    // Replaces an earlier end time rather than adding to it: at 1000 with 3600 seconds the entry
    // ends at 4600.
    ignored[concern.id] = secondsSince1970(now) + seconds;
    env_.defaults->setDoubleDictionary(kIgnoredAppsKey, ignored);
    removeConcerns(concern.id);
}

std::optional<RunningAppsMonitor::RunningApplication> RunningAppsMonitor::runningApp(const Concern& concern) const {
    if (!env_.runningApplications) return std::nullopt;
    for (const auto& application : env_.runningApplications()) {
        // The list is read afresh, since the concern may be one tick old or more. The first entry
        // with this pid settles the matter either way.
        if (application.pid != concern.pid) continue;
        if (application.isTerminated) return std::nullopt;
        if (concern.bundleIdentifier) {
            if (application.bundleIdentifier != concern.bundleIdentifier) return std::nullopt;
        } else if (nameOf(application) != concern.name) {
            return std::nullopt;
        }
        // The instance the tick saw, not a later process that took its pid.
        const auto seen = startTimes_.find(concern.pid);
        // Compared only if the last applied tick recorded a start time. An application listed now
        // without one then counts as different, because an empty optional is unequal to a value.
        if (seen != startTimes_.end() && seen->second && application.startTime != seen->second) return std::nullopt;
        return application;
    }
    return std::nullopt;
}

void RunningAppsMonitor::quit(const Concern& concern) {
    if (const auto application = runningApp(concern); application && env_.terminate) env_.terminate(*application);
}

bool RunningAppsMonitor::forceQuit(const Concern& concern) {
    const auto application = runningApp(concern);
    // The concern goes only once the signal was accepted; after any failure it stays in the list,
    // so the user can see it and try again.
    if (!application || !env_.forceTerminate || !env_.forceTerminate(*application)) return false;
    removeConcerns(concern.id);
    return true;
}

}  // namespace sorvanto::monitor
