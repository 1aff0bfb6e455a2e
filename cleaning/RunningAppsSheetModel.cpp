#include "cleaning/RunningAppsSheetModel.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <type_traits>

#include "cleaning/CleaningLog.h"
#include "platform/AppImages.h"
#include "platform/LocalizedText.h"
#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {

namespace {

using Phase = RunningAppsSheetModel::Row::Phase;

bool isOpen(Phase phase) { return phase == Phase::running || phase == Phase::quitting; }

// The process serving an AppImage's mount.
bool isAppImageRuntime(const RunningProcess& process) {
    return process.appImage && process.executablePath &&
           platform::AppImages::isRuntime(*process.executablePath, *process.appImage);
}

RunningAppGroup groupOf(const RunningAppsSheetModel::Row& row, bool withIcon) {
    return RunningAppGroup{row.id, row.name, withIcon ? row.iconPath : std::nullopt, row.processes};
}

}  // namespace

// ---- Row ----

bool RunningAppsSheetModel::Row::quitTargetsOwnedByUser() const {
    const auto targets = groupOf(*this, true).quitTargets();
    return std::any_of(targets.begin(), targets.end(), [](const RunningProcess& p) { return p.isOwnedByUser; });
}

std::string RunningAppsSheetModel::Row::instanceSummary() const {
    const auto applications =
        std::count_if(processes.begin(), processes.end(), [](const RunningProcess& p) { return p.isApplication; });
    const auto all = static_cast<long long>(processes.size());
    const std::string count = std::to_string(all);
    if (applications == 0) return countedText(all, "1 background process", "%lld background processes");
    if (applications == 1) return all == 1 ? tr("Running") : localizedText("%lld processes", {count});
    if (applications == all) return localizedText("%lld instances", {count});
    return localizedText("%lld processes", {count});
}

// ---- model ----

RunningAppsSheetModel::Now RunningAppsSheetModel::defaultNow() {
    return [] { return std::chrono::system_clock::now(); };
}

RunningAppsSheetModel::Pause RunningAppsSheetModel::defaultPause() {
    return [] { concurrency::sleepFor(std::chrono::milliseconds(500)); };
}

RunningAppsSheetModel::RunningAppsSheetModel(RunningAppsGate::Request request, RunningAppsGate::Runtime runtime,
                                             double forceQuitDelay, Now now, Pause pause)
    : title_(std::move(request.title)),
      reason_(std::move(request.reason)),
      requirements_(std::move(request.requirements)),
      runtime_(std::move(runtime)),
      forceQuitDelay_(forceQuitDelay),
      now_(std::move(now)),
      pause_(std::move(pause)) {
    for (auto& group : request.groups) {
        Row row;
        row.id = std::move(group.id);
        row.name = std::move(group.name);
        row.iconPath = std::move(group.iconPath);
        row.processes = std::move(group.processes);
        state_.rows.push_back(std::move(row));
    }
}

std::vector<RunningAppsSheetModel::Row> RunningAppsSheetModel::rows() const {
    std::lock_guard lock(mutex_);
    return state_.rows;
}

std::optional<std::string> RunningAppsSheetModel::forceQuitCandidate() const {
    std::lock_guard lock(mutex_);
    return state_.forceQuitCandidate;
}

std::optional<RunningAppsGate::Decision> RunningAppsSheetModel::decision() const {
    std::lock_guard lock(mutex_);
    return state_.decision;
}

RunningAppsSheetModel::ObserverToken RunningAppsSheetModel::observe(Observer observer) {
    std::lock_guard lock(observerMutex_);
    const ObserverToken token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void RunningAppsSheetModel::removeObserver(ObserverToken token) {
    std::lock_guard lock(observerMutex_);
    observers_.erase(token);
}

template <typename Fn>
auto RunningAppsSheetModel::mutate(Fn change) {
    std::unique_lock lock(mutex_);
    const State before = state_;
    if constexpr (std::is_void_v<std::invoke_result_t<Fn, State&>>) {
        change(state_);
        const State after = state_;
        lock.unlock();
        notify(before, after);
    } else {
        auto result = change(state_);
        const State after = state_;
        lock.unlock();
        notify(before, after);
        return result;
    }
}

void RunningAppsSheetModel::notify(const State& before, const State& after) {
    std::vector<Property> changed;
    if (before.rows != after.rows) changed.push_back(Property::rows);
    if (before.forceQuitCandidate != after.forceQuitCandidate) changed.push_back(Property::forceQuitCandidate);
    if (before.decision != after.decision) changed.push_back(Property::decision);
    if (changed.empty()) return;
    std::vector<Observer> observers;
    {
        std::lock_guard lock(observerMutex_);
        for (const auto& [token, observer] : observers_) observers.push_back(observer);
    }
    for (Property property : changed) {
        for (const auto& observer : observers) observer(property);
    }
}

RunningAppsSheetModel::Row* RunningAppsSheetModel::findRow(State& state, const std::string& id) const {
    const auto row = std::find_if(state.rows.begin(), state.rows.end(), [&](const Row& r) { return r.id == id; });
    return row == state.rows.end() ? nullptr : &*row;
}

void RunningAppsSheetModel::finishIfResolved(State& state) const {
    if (state.decision || state.rows.empty()) return;
    if (std::any_of(state.rows.begin(), state.rows.end(), [](const Row& row) { return isOpen(row.phase); })) return;
    RunningAppsGate::Decisions::Proceed proceed;
    for (const auto& row : state.rows) {
        if (row.phase == Phase::skipped) proceed.skipped.insert(row.id);
    }
    state.decision = proceed;
}

bool RunningAppsSheetModel::canForceQuit(const Row& row) const { return canForceQuitAt(row, now_()); }

bool RunningAppsSheetModel::canForceQuitAt(const Row& row, TimePoint now) const {
    if (!isOpen(row.phase)) return false;
    if (std::none_of(row.processes.begin(), row.processes.end(),
                     [](const RunningProcess& p) { return p.isOwnedByUser; })) {
        return false;
    }
    if (row.responding == false) return true;
    if (!row.quitRequested) return false;
    return std::chrono::duration<double>(now - *row.quitRequested).count() >= forceQuitDelay_;
}

RunningAppsGate::Decision RunningAppsSheetModel::run() {
    for (;;) {
        if (decision()) break;
        if (concurrency::isCancelled()) {
            cancel();
            break;
        }
        refresh();
        if (decision()) break;
        // An interrupted pause is not an error: the next pass sees the cancellation.
        try {
            pause_();
        } catch (const concurrency::CancellationError&) {
        }
    }
    return decision().value_or(RunningAppsGate::Decision{RunningAppsGate::Decisions::Cancel{}});
}

void RunningAppsSheetModel::refresh() {
    const auto open = mutate([&](State& state) -> std::optional<std::vector<RunningAppsRequirement>> {
        if (state.decision) return std::nullopt;
        std::vector<RunningAppsRequirement> listed;
        for (const auto& requirement : requirements_) {
            const Row* row = findRow(state, requirement.id);
            if (row && isOpen(row->phase)) listed.push_back(requirement);
        }
        return listed;
    });
    if (!open) return;

    std::vector<RunningAppGroup> groups;
    try {
        groups = RunningAppsGate::blocking(*open, runtime_);
    } catch (const concurrency::CancellationError&) {
        // A listing cut short by the task's cancellation shows nothing: every row stays as it
        // was, and run() decides cancel on its next pass.
        return;
    } catch (const std::exception& error) {
        // A listing that cannot be read counts as nothing running.
        logging::debug(logging::cleaning, "running applications could not be listed: {}", error.what());
        groups.clear();
    }

    const std::size_t count = rows().size();  // rows are never added or removed
    for (std::size_t index = 0; index < count; ++index) {
        const auto probe = mutate([&](State& state) -> std::optional<RunningProcess> {
            Row& row = state.rows[index];
            if (!isOpen(row.phase)) return std::nullopt;
            const auto group =
                std::find_if(groups.begin(), groups.end(), [&](const RunningAppGroup& g) { return g.id == row.id; });
            if (group == groups.end()) {
                row.phase = Phase::stopped;
                row.message.reset();
                return std::nullopt;
            }
            row.processes = group->processes;
            const auto application = std::find_if(group->processes.begin(), group->processes.end(),
                                                  [](const RunningProcess& p) { return p.isApplication; });
            if (application == group->processes.end()) return std::nullopt;
            return *application;
        });
        if (!probe) continue;
        const auto responding = runtime_.isResponding(*probe);
        mutate([&](State& state) { state.rows[index].responding = responding; });
    }
    mutate([&](State& state) { finishIfResolved(state); });
}

void RunningAppsSheetModel::quit(const std::string& rowID) {
    const TimePoint now = now_();
    const auto targets = mutate([&](State& state) -> std::optional<std::vector<RunningProcess>> {
        Row* row = findRow(state, rowID);
        if (!row || row->phase != Phase::running || !row->quitTargetsOwnedByUser()) return std::nullopt;
        row->phase = Phase::quitting;
        row->quitRequested = now;
        row->message.reset();
        return groupOf(*row, false).quitTargets();
    });
    if (!targets) return;

    bool accepted = false;
    for (const auto& target : *targets) {
        if (runtime_.terminate(target)) accepted = true;
    }
    if (!accepted) {
        mutate([&](State& state) {
            if (Row* row = findRow(state, rowID)) row->message = tr("It did not accept the quit request.");
        });
    }
    refresh();
}

void RunningAppsSheetModel::quitAll() {
    for (const auto& row : rows()) {
        if (row.phase == Phase::running && row.quitTargetsOwnedByUser()) quit(row.id);
    }
}

void RunningAppsSheetModel::requestForceQuit(const std::string& rowID) {
    const TimePoint now = now_();
    mutate([&](State& state) {
        const Row* row = findRow(state, rowID);
        if (row && canForceQuitAt(*row, now)) state.forceQuitCandidate = rowID;
    });
}

void RunningAppsSheetModel::confirmForceQuit() {
    const TimePoint now = now_();
    const auto targets = mutate([&](State& state) -> std::optional<std::vector<RunningProcess>> {
        if (!state.forceQuitCandidate) return std::nullopt;
        const std::string id = *state.forceQuitCandidate;
        state.forceQuitCandidate.reset();
        Row* row = findRow(state, id);
        if (!row || !canForceQuitAt(*row, now)) return std::nullopt;
        row->phase = Phase::quitting;
        std::vector<RunningProcess> own;
        std::copy_if(row->processes.begin(), row->processes.end(), std::back_inserter(own),
                     [](const RunningProcess& p) { return p.isOwnedByUser; });
        return own;
    });
    if (!targets) return;
    // An AppImage's runtime unmounts its image once the program it serves has ended; killed, it
    // would leave a dead mount behind. It is left to end with its program, or, when nothing it
    // serves is among the processes, asked to end so that it unmounts first.
    std::set<std::string> served;
    for (const auto& process : *targets) {
        if (process.appImage && !isAppImageRuntime(process)) served.insert(*process.appImage);
    }
    for (const auto& process : *targets) {
        if (!isAppImageRuntime(process)) {
            runtime_.forceTerminate(process);
        } else if (!served.count(*process.appImage)) {
            logging::info(logging::cleaning, "asking the AppImage runtime {} to end rather than killing it",
                          process.pid);
            runtime_.terminate(process);
        }
    }
    refresh();
}

void RunningAppsSheetModel::clearForceQuitCandidate() {
    mutate([](State& state) { state.forceQuitCandidate.reset(); });
}

void RunningAppsSheetModel::skip(const std::string& rowID) {
    mutate([&](State& state) {
        Row* row = findRow(state, rowID);
        if (!row || row->phase == Phase::stopped) return;
        row->phase = Phase::skipped;
        finishIfResolved(state);
    });
}

void RunningAppsSheetModel::cancel() {
    mutate([&](State& state) {
        if (!state.decision) state.decision = RunningAppsGate::Decisions::Cancel{};
    });
}

}  // namespace sorvanto
