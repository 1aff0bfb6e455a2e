/*
 * Turns file events and newly started programs into detections. Watched paths are posted to
 * `runtime_.main`, reduced to subjects, gathered for a short delay and checked in the background;
 * a repeating timer checks programs not seen before in the same way. Both routes post their
 * reports back and end in `record`, where the ledger drops repeats and exceptions. Background work
 * uses copies and leaves the monitor's members to the posted tasks, which first test `alive_` and
 * then a generation number, so results from a destroyed monitor or an ended run are not recorded.
 */
#include "modules/protection/realtime/ProtectionMonitor.h"

#include <algorithm>

#include "modules/protection/ProtectionLog.h"
#include "modules/protection/collectors/ThreatCollectors.h"
#include "modules/protection/engine/ThreatPaths.h"

namespace sorvanto {

// ---- Ledger ----

std::string ProtectionMonitorLedger::key(const ProtectionMonitorCheck::Report& report) {
    // Joins the id, a NUL, the file revisions and the subject: id x with revisions r1 and r2 and
    // subject s gives x, NUL, "r1,r2s". A new revision makes a new key, so a changed file is
    // reported again.
    std::string text = report.item.id;
    text += '\0';
    if (const auto& evidence = report.item.threatEvidence) {
        for (std::size_t i = 0; i < evidence->files.size(); ++i) {
            if (i > 0) text += ',';
            text += evidence->files[i].revision;
        }
        if (evidence->subject) text += *evidence->subject;
    }
    return text;
}

std::vector<ProtectionMonitorCheck::Report> ProtectionMonitorLedger::fresh(
    const std::vector<ProtectionMonitorCheck::Report>& reports,
    const std::vector<ThreatExceptions::Entry>& exceptions) {
    std::vector<ProtectionMonitorCheck::Report> result;
    for (const auto& report : reports) {
        if (!report.item.threatEvidence) continue;
        // Skipped before its key is stored, so the item can still be reported once its exception
        // is gone.
        if (ThreatExceptions::contains(*report.item.threatEvidence, exceptions)) continue;
        // Bounds the memory used. At 10,001 keys the set is emptied, after which items reported
        // earlier count as fresh again.
        if (reported.size() > 10'000) reported.clear();
        if (reported.insert(key(report)).second) result.push_back(report);
    }
    return result;
}

// ---- Monitor ----

bool& ProtectionMonitor::runningUnderTests() {
    // Returned by reference so that a caller can set it; while it is true, `start` does nothing.
    static bool flag = false;
    return flag;
}

ProtectionMonitor::ProtectionMonitor(Runtime runtime) : runtime_(std::move(runtime)) {}

ProtectionMonitor::~ProtectionMonitor() {
    // Observers hear nothing from a monitor that is going away.
    onChange_ = nullptr;
    stop();
    alive_.reset();
}

void ProtectionMonitor::changed() {
    if (onChange_) onChange_();
}

// One key per program: its path plus its identity, so a path whose identity changes counts as a
// new program. For privacy-protected paths the identity is not computed and the path alone is the
// key.
std::set<std::string> ProtectionMonitor::programKeys(const std::vector<ThreatProcesses::Process>& processes,
                                                     const std::string& home) {
    std::set<std::string> keys;
    for (const auto& process : processes) {
        if (ThreatPaths::isPrivacyProtected(process.executable, home)) {
            keys.insert(process.executable);
        } else {
            std::string key = process.executable;
            key += '\0';
            key += ThreatEngine::identity(process.executable);
            keys.insert(std::move(key));
        }
    }
    return keys;
}

// Also runs from the refresh timer. With unchanged roots it returns early; with changed roots it
// replaces the stream alone and leaves timers, pending subjects and running checks as they are.
void ProtectionMonitor::start() {
    if (runningUnderTests()) return;
    const std::string home = runtime_.home();
    auto roots = ProtectionMonitorEvents::roots(home, runtime_.fullDiskAccess());
    if (running_ && roots == roots_) return;

    stream_.reset();
    // Raised before the watch is created, so its batches carry the new number and those of the
    // previous stream are refused in `receive`.
    const std::uint64_t generation = ++generation_;
    std::weak_ptr<bool> alive = alive_;
    auto main = runtime_.main;
    stream_ = runtime_.watch(roots.all(), [this, alive, main, generation](std::vector<std::string> paths) {
        main->post([this, alive, generation, paths = std::move(paths)] {
            if (alive.lock()) receive(paths, generation);
        });
    });
    roots_ = std::move(roots);
    changed();
    if (running_) return;

    running_ = true;
    // Stays the same when only the roots change. If the first start is generation 1 and new roots
    // make it 2, batches tagged 1 are dropped, but a check begun in run 1 still records.
    runGeneration_ = generation;
    changed();
    // Holds `checkPrograms` back until the baseline is in; otherwise programs already running
    // would be taken for new ones.
    checkingPrograms_ = true;
    runtime_.background([this, alive, main, home, generation, list = runtime_.processes] {
        std::vector<ThreatProcesses::Process> processes;
        try {
            processes = list();
        } catch (const std::exception& error) {
            logging::debug(logging::protection, "running programs could not be listed: {}", error.what());
            // Counts as no programs: the first check that can list them treats all as new.
        }
        auto keys = programKeys(processes, home);
        main->post([this, alive, generation, keys = std::move(keys)] {
            if (!alive.lock()) return;
            knownPrograms_.insert(keys.begin(), keys.end());
            // A late baseline from an earlier run must not clear the flag that a newer run has
            // set.
            if (generation == runGeneration_) checkingPrograms_ = false;
        });
    });
    timers_.push_back(runtime_.timer(kProgramInterval, true, [this] { checkPrograms(); }));
    timers_.push_back(runtime_.timer(kRefreshInterval, true, [this] { start(); }));
}

// Known programs, the ledger and the detections are kept, so a later start does not report the
// same items again.
void ProtectionMonitor::stop() {
    stream_.reset();
    timers_.clear();
    evaluation_.reset();
    evaluating_ = false;
    checkingPrograms_ = false;
    pending_.clear();
    // Batches already on their way and checks already running belong to the old run.
    ++generation_;
    const bool wasRunning = running_;
    running_ = false;
    const bool hadRoots = !roots_.empty();
    roots_ = {};
    if (wasRunning || hadRoots) changed();
}

void ProtectionMonitor::receive(const std::vector<std::string>& paths, std::uint64_t generation) {
    if (!running_ || generation != generation_) return;
    const auto subjects = ProtectionMonitorEvents::subjects(paths, roots_);
    // Paths that yield no subject leave the time of the last event untouched and notify nobody.
    if (subjects.empty()) return;
    lastEvent_ = runtime_.now();
    pending_.insert(subjects.begin(), subjects.end());
    changed();
    scheduleEvaluation();
}

void ProtectionMonitor::scheduleEvaluation() {
    // One delay or check at a time. Later events do not restart the delay; they join `pending_`,
    // and those arriving during a check wait for the next round.
    if (evaluation_ || evaluating_) return;
    evaluation_ = runtime_.timer(kDebounce, false, [this] {
        if (!running_ || evaluating_) return;
        evaluating_ = true;
        const auto batch = std::move(pending_);
        // A moved-from set has no guaranteed content, so it is emptied explicitly.
        pending_.clear();
        const std::uint64_t run = runGeneration_;
        std::weak_ptr<bool> alive = alive_;
        auto main = runtime_.main;
        runtime_.background([this, alive, main, run, batch, runtime = runtime_] {
            const std::string home = runtime.home();
            const auto engine = runtime.engine(home, runtime.fullDiskAccess());
            auto reports = ProtectionMonitorCheck::reports(batch, engine, runtime.ignoreList());
            main->post([this, alive, run, reports = std::move(reports)] {
                // Returns without touching the flags, since by now they may belong to a newer run.
                if (!alive.lock() || run != runGeneration_ || !running_) return;
                evaluating_ = false;
                // The handle is kept until the result is in, and `scheduleEvaluation` refuses to
                // start while it is set, so it must be released before the call below.
                evaluation_.reset();
                record(reports);
                if (!pending_.empty()) scheduleEvaluation();
            });
        });
    });
}

void ProtectionMonitor::checkPrograms() {
    if (!running_ || checkingPrograms_) return;
    checkingPrograms_ = true;
    const std::uint64_t run = runGeneration_;
    std::weak_ptr<bool> alive = alive_;
    auto main = runtime_.main;
    // The known keys are copied, so the background work does not read the member while posted
    // tasks change it.
    runtime_.background([this, alive, main, run, known = knownPrograms_, runtime = runtime_] {
        const std::string home = runtime.home();
        std::vector<ThreatProcesses::Process> processes;
        try {
            processes = runtime.processes();
        } catch (const std::exception& error) {
            logging::debug(logging::protection, "running programs could not be listed: {}", error.what());
            // Finds nothing and learns no keys.
        }
        std::vector<ThreatProcesses::Process> fresh;
        for (const auto& process : processes) {
            // A single process always gives exactly one key, so `begin` is valid here.
            if (!known.count(*programKeys({process}, home).begin())) fresh.push_back(process);
        }
        auto keys = programKeys(processes, home);
        std::vector<ProtectionMonitorCheck::Report> reports;
        if (!fresh.empty()) {
            const auto engine = runtime.engine(home, runtime.fullDiskAccess());
            reports =
                ProtectionMonitorCheck::reports(ThreatCollectors::processes(fresh, {}, engine, runtime.ignoreList()));
        }
        main->post([this, alive, run, keys = std::move(keys), reports = std::move(reports)] {
            if (!alive.lock()) return;
            knownPrograms_.insert(keys.begin(), keys.end());
            if (run != runGeneration_ || !running_) return;
            checkingPrograms_ = false;
            record(reports);
        });
    });
}

void ProtectionMonitor::record(const std::vector<ProtectionMonitorCheck::Report>& reports) {
    if (!running_ || reports.empty()) return;
    const auto fresh = ledger_.fresh(reports, runtime_.exceptions(runtime_.home()));
    bool any = false;
    for (const auto& report : fresh) {
        Detection detection;
        // The random suffix keeps entries apart when the same item is detected again with new
        // evidence.
        detection.id = report.item.id + "@" + runtime_.uuid();
        detection.date = runtime_.now();
        detection.name = report.finding.name;
        if (const auto primary = report.finding.primary()) {
            detection.detail = primary->reason;
        } else {
            detection.detail = report.item.detail.value_or(std::string());
        }
        detection.severity = report.finding.severity();
        // Newest first, so cutting the list to its limit below removes the oldest entries.
        detections_.insert(detections_.begin(), detection);
        any = true;
        // Either callback may be unset. `notify` is asked again for each detection, so its answer
        // can change within a batch.
        if (runtime_.notify && runtime_.notify() && runtime_.post) runtime_.post(detection);
    }
    if (detections_.size() > kDetectionLimit) detections_.resize(kDetectionLimit);
    if (any) changed();
}

}  // namespace sorvanto
