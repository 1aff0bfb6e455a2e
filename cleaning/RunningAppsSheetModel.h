#pragma once
// The state behind the running-apps sheet: one row per application or process group that must
// be closed before an action, with quit, force quit and skip per row. The model decides by
// itself: as soon as every row is closed or skipped it answers proceed with the skipped row
// ids. The only other answer it gives is cancel.
//
// Threading: the model's state is guarded by one lock, taken for each step between calls into
// the runtime and never while the runtime, the clock or an observer runs, so that operations
// started from several threads (button presses while `run` waits) interleave only between
// those steps. Observers are called on the thread that made the change, after the lock is
// released, and only for a property whose value changed. The owner keeps the model alive while
// any of its operations runs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/RunningAppsGate.h"

namespace sorvanto {

class RunningAppsSheetModel {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    struct Row {
        enum class Phase {
            running,   // still open, no request sent
            quitting,  // a quit or force quit was sent
            stopped,   // no longer blocking
            skipped,   // the user chose to leave it open
        };

        std::string id;  // the group's, equal to its requirement's id
        std::string name;
        std::optional<std::string> iconPath;
        std::vector<RunningProcess> processes;  // replaced on every refresh
        Phase phase = Phase::running;
        std::optional<TimePoint> quitRequested;  // the last normal quit request
        // The last answer of the responsiveness probe for the first application process;
        // nothing when never probed or unknown.
        std::optional<bool> responding;
        // An error line shown instead of the status.
        std::optional<std::string> message;

        // Whether one of the processes a quit addresses is the user's.
        bool quitTargetsOwnedByUser() const;
        // The count line of a running row: "Running", "N instances", "N processes" or
        // "N background processes".
        std::string instanceSummary() const;

        bool operator==(const Row&) const = default;
    };

    enum class Property { rows, forceQuitCandidate, decision };
    using Observer = std::function<void(Property)>;
    using ObserverToken = std::uint64_t;

    using Now = std::function<TimePoint()>;
    // One pause of the run loop, about half a second; returns early when the calling task is
    // cancelled.
    using Pause = std::function<void()>;

    // `forceQuitDelay`: seconds after a quit request after which force quit is offered for an
    // application that responds (the sheet passes 5).
    RunningAppsSheetModel(RunningAppsGate::Request request, RunningAppsGate::Runtime runtime, double forceQuitDelay,
                          Now now = defaultNow(), Pause pause = defaultPause());

    RunningAppsSheetModel(const RunningAppsSheetModel&) = delete;
    RunningAppsSheetModel& operator=(const RunningAppsSheetModel&) = delete;

    const std::string& title() const { return title_; }
    const std::string& reason() const { return reason_; }
    const std::vector<RunningAppsRequirement>& requirements() const { return requirements_; }
    double forceQuitDelay() const { return forceQuitDelay_; }

    // Observed state (copies).
    std::vector<Row> rows() const;
    std::optional<std::string> forceQuitCandidate() const;
    std::optional<RunningAppsGate::Decision> decision() const;

    ObserverToken observe(Observer observer);
    void removeObserver(ObserverToken token);

    // Refreshes at once and then every pause until decided; the decision. A cancelled calling
    // task decides cancel.
    RunningAppsGate::Decision run();
    // Re-reads which rows still block; nothing once decided.
    void refresh();
    // A polite quit of one running row with a quit target of the user's.
    void quit(const std::string& rowID);
    // quit for every such row, one after the other.
    void quitAll();
    // Asks for confirmation of a force quit, when one is offered for the row.
    void requestForceQuit(const std::string& rowID);
    // Force-quits every process of the user's in the row awaiting confirmation.
    void confirmForceQuit();
    // The confirmation was dismissed: no row awaits it any more.
    void clearForceQuitCandidate();
    // Leaves one row open.
    void skip(const std::string& rowID);
    // The sheet's Cancel: decides cancel unless already decided.
    void cancel();

    // Whether Force Quit is offered for the row now.
    bool canForceQuit(const Row& row) const;

    static Now defaultNow();
    static Pause defaultPause();

private:
    struct State {
        std::vector<Row> rows;
        std::optional<std::string> forceQuitCandidate;
        std::optional<RunningAppsGate::Decision> decision;
    };

    // Runs `change` on the state under the lock, then tells observers what changed.
    template <typename Fn>
    auto mutate(Fn change);
    void notify(const State& before, const State& after);

    bool canForceQuitAt(const Row& row, TimePoint now) const;
    Row* findRow(State& state, const std::string& id) const;
    void finishIfResolved(State& state) const;

    std::string title_;
    std::string reason_;
    std::vector<RunningAppsRequirement> requirements_;
    RunningAppsGate::Runtime runtime_;
    double forceQuitDelay_;
    Now now_;
    Pause pause_;

    mutable std::mutex mutex_;
    State state_;

    mutable std::mutex observerMutex_;
    std::map<ObserverToken, Observer> observers_;
    ObserverToken nextToken_ = 1;
};

}  // namespace sorvanto
