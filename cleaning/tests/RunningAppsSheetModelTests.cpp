// The running-apps sheet model driven through a scripted world of processes and a virtual
// clock: quit, force quit after the delay, skip, refresh, and the decision it returns.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "cleaning/RunningAppsSheetModel.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/OnceResult.h"
#include "platform/concurrency/Task.h"

using namespace sorvanto;
using namespace std::chrono_literals;
using Phase = RunningAppsSheetModel::Row::Phase;
using Property = RunningAppsSheetModel::Property;
namespace Decisions = RunningAppsGate::Decisions;

namespace {

// Scripted processes go into a World, whose runtime callbacks answer listings and quits from that
// map and log the calls they get. Sheet turns the groups blocking at that moment into a model,
// with a hand-driven clock and pauses that run a test's step. Tests then act on the model and
// compare its rows, its decision and the drained call log. The order matters: processes are
// started before the sheet is opened, and the log is drained just before the step under test.
// Tests that need a call to hang run the model in a detached task and steer it with OnceResult
// gates.
RunningProcess process(pid_t pid, bool isApplication, std::string bundleID, bool owned = true) {
    RunningProcess p;
    p.pid = pid;
    // Derived from the pid, so pid 11 starts at 5011 each time. A process run again under the same
    // pid is therefore identical to the one that ended.
    p.startTime = 5000 + pid;
    p.name = bundleID;
    // A helper has no bundle identifier. What places it in its application's group is the
    // executable path below, which lies in the same /Applications folder that requirementFor
    // names.
    p.bundleIdentifier = isApplication ? std::optional<std::string>(bundleID) : std::nullopt;
    p.executablePath = "/Applications/" + bundleID + ".app/Contents/MacOS/" + std::to_string(pid);
    p.isApplication = isApplication;
    p.isOwnedByUser = owned;
    return p;
}

// What runs, per bundle id; terminate and force terminate act on it as configured.
class World {
public:
    void run(const RunningProcess& p) {
        std::lock_guard lock(mutex_);
        // Assignment, not insertion: running a pid again replaces the earlier process.
        running_[p.pid] = p;
    }
    void end(pid_t pid) {
        std::lock_guard lock(mutex_);
        // Ending a pid that is not in the map does nothing, so a hook and a terminate may both end
        // the same process.
        running_.erase(pid);
    }
    bool isRunning(pid_t pid) const {
        std::lock_guard lock(mutex_);
        return running_.count(pid) > 0;
    }

    // Bundle ids whose processes refuse a polite quit, and the probe's answer per pid.
    std::set<std::string> refusesQuit;
    // A pid without an entry and an entry holding nullopt give the same answer, "not known"; true
    // and false are the probe's definite answers.
    std::map<pid_t, std::optional<bool>> responding;
    // Makes only the process listing throw; the application listing goes on answering.
    bool listingFails = false;
    std::vector<std::string> calls;
    // Runs after the terminate call is logged and before the process ends, with the mutex free.
    // The hook may therefore call end() itself, or block while another thread uses the world.
    std::function<void(const RunningProcess&)> duringTerminate;

    // The callbacks hold a pointer to this World, so it must outlive every model built on them.
    // They read the settings above at call time, which is why a test can change refusesQuit or
    // listingFails after the sheet is open.
    RunningAppsGate::Runtime runtime() {
        RunningAppsGate::Runtime r;
        r.applications = [this] { return list(true); };
        r.processes = [this] {
            // Thrown before list() runs, so a failed listing leaves no "list processes" in the
            // log.
            if (listingFails) throw std::runtime_error("no process table");
            return list(false);
        };
        r.terminate = [this](const RunningProcess& p) {
            record("terminate " + std::to_string(p.pid));
            if (duringTerminate) duringTerminate(p);
            // Looked up by process name, which process() sets to the bundle id. Giving one process
            // another name lets two instances of the same bundle answer differently. A refused
            // call has already been logged by then.
            if (refusesQuit.count(p.name)) return false;
            end(p.pid);
            return true;
        };
        // Succeeds whatever refusesQuit says: a forced end cannot be declined.
        r.forceTerminate = [this](const RunningProcess& p) {
            record("force " + std::to_string(p.pid));
            end(p.pid);
            return true;
        };
        r.isRunning = [this](const RunningProcess& p) { return isRunning(p.pid); };
        r.isResponding = [this](const RunningProcess& p) {
            record("probe " + std::to_string(p.pid));
            const auto answer = responding.find(p.pid);
            return answer == responding.end() ? std::optional<bool>() : answer->second;
        };
        return r;
    }

    // Hands over the log and leaves it empty, so each call returns what happened since the last
    // one. Tests also call it just to drop entries from their setup.
    std::vector<std::string> takeCalls() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls, {});
    }

private:
    std::vector<RunningProcess> list(bool applications) {
        // Has to come before the lock: record() takes the same mutex, which is not recursive, so
        // logging while holding it would hang.
        record(applications ? "list applications" : "list processes");
        std::lock_guard lock(mutex_);
        std::vector<RunningProcess> result;
        // The map is ordered by pid, so processes are listed in ascending pid order. Expectations
        // such as "force 11" before "force 12" rest on that.
        for (const auto& [pid, p] : running_) {
            if (p.isApplication == applications) result.push_back(p);
        }
        return result;
    }
    void record(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls.push_back(call);
    }

    mutable std::mutex mutex_;
    std::map<pid_t, RunningProcess> running_;
};

// The bundle id doubles as the requirement's id, so tests can address a row by it. The folder in
// the path list matches the one process() puts executables in.
RunningAppsRequirement requirementFor(const std::string& bundleID) {
    return RunningAppsRequirement{
        bundleID, bundleID + " name", {bundleID}, {"/Applications/" + bundleID + ".app"}, true};
}

// A sheet over the world's current blocking groups, with a virtual clock and pauses that run
// a scripted step instead of waiting.
struct Sheet {
    // Declared before the model and so destroyed after it; the model's callbacks reach into the
    // world, the clock and the pause step of this struct.
    World world;
    // Stands still until a test advances it, so times can be compared for equality and the delay
    // tested to the millisecond.
    concurrency::ManualClock clock{std::chrono::system_clock::time_point{} + 1000h};
    std::vector<std::string> ids;
    int pauses = 0;
    std::function<void()> onPause;
    std::unique_ptr<RunningAppsSheetModel> model;
    std::vector<Property> notifications;

    // Reads the world once to find the blocking groups, so processes that should have a row must
    // be running by now. The runtime is a parameter so that a test can wrap one of its callbacks
    // first.
    void open(std::vector<std::string> bundleIDs, RunningAppsGate::Runtime runtime) {
        ids = std::move(bundleIDs);
        std::vector<RunningAppsRequirement> requirements;
        for (const auto& id : ids) requirements.push_back(requirementFor(id));
        RunningAppsGate::Request request{"Quit Applications to Continue", "Because.", requirements,
                                         RunningAppsGate::blocking(requirements, runtime)};
        // Drops the listings made by blocking() above, so the log starts with the model's own
        // calls.
        world.takeCalls();
        // The 5.0 is the force-quit delay in seconds. Tests that advance the clock by 4999ms plus
        // 1ms, or by 5s, depend on it.
        model = std::make_unique<RunningAppsSheetModel>(
            request, runtime, 5.0, [this] { return clock.now(); },
            [this] {
                // Counted before the step runs, so onPause sees its own number: during the second
                // pause, pauses is 2.
                ++pauses;
                if (onPause) onPause();
            });
        // Attached once the model is built, so the list holds only changes that come after
        // opening.
        model->observe([this](Property property) { notifications.push_back(property); });
    }
    void open(std::vector<std::string> bundleIDs) { open(std::move(bundleIDs), world.runtime()); }

    // Returns a copy, which does not follow later changes; tests fetch the row again after each
    // action. An unknown id throws, and so fails the test instead of comparing an empty row.
    RunningAppsSheetModel::Row row(const std::string& id) const {
        for (const auto& r : model->rows()) {
            if (r.id == id) return r;
        }
        throw std::runtime_error("no row " + id);
    }
};

}  // namespace

TEST(RunningAppsSheetModel, RowsFollowTheRequestsGroups) {
    Sheet sheet;
    sheet.world.run(process(11, true, "com.example.a"));
    sheet.world.run(process(12, false, "com.example.a"));
    sheet.world.run(process(21, true, "com.example.b"));
    // The idle requirement has no process and sits between the other two. It counts among the
    // three requirements but gets no row, so com.example.b moves up to index 1.
    sheet.open({"com.example.a", "com.example.idle", "com.example.b"});

    EXPECT_EQ(sheet.model->title(), "Quit Applications to Continue");
    EXPECT_EQ(sheet.model->reason(), "Because.");
    EXPECT_EQ(sheet.model->requirements().size(), 3u);
    const auto rows = sheet.model->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "com.example.a");
    EXPECT_EQ(rows[0].name, "com.example.a name");
    EXPECT_EQ(rows[0].iconPath, "/Applications/com.example.a.app");
    EXPECT_EQ(rows[0].processes.size(), 2u);
    EXPECT_EQ(rows[0].phase, Phase::running);
    EXPECT_EQ(rows[0].quitRequested, std::nullopt);
    EXPECT_EQ(rows[0].responding, std::nullopt);
    EXPECT_EQ(rows[0].message, std::nullopt);
    EXPECT_EQ(rows[1].id, "com.example.b");
    EXPECT_EQ(sheet.model->decision(), std::nullopt);
    EXPECT_EQ(sheet.model->forceQuitCandidate(), std::nullopt);
}

// Builds rows by hand, as the text depends on the row's processes alone. Applications by
// themselves count as instances, helpers by themselves as background processes, and a mix is given
// as one total: 1 application and 2 helpers make "3 processes".
TEST(RunningAppsSheetModel, CountLines) {
    struct Case {
        int applications;
        int others;
        const char* text;
    };
    const Case cases[] = {
        {0, 1, "1 background process"},
        {0, 2, "2 background processes"},
        {1, 0, "Running"},
        {1, 2, "3 processes"},
        {2, 0, "2 instances"},
        {2, 1, "3 processes"},
    };
    for (const auto& c : cases) {
        RunningAppsSheetModel::Row row;
        pid_t pid = 1;
        for (int i = 0; i < c.applications; ++i) row.processes.push_back(process(pid++, true, "x"));
        for (int i = 0; i < c.others; ++i) row.processes.push_back(process(pid++, false, "x"));
        EXPECT_EQ(row.instanceSummary(), c.text);
    }
}

TEST(RunningAppsSheetModel, QuitClosesARowAndTheSheetDecidesByItself) {
    Sheet sheet;
    sheet.world.run(process(11, true, "com.example.a"));
    sheet.world.run(process(12, false, "com.example.a"));  // a helper that ends with its application
    sheet.open({"com.example.a"});
    // The helper is not asked to quit, so the hook ends it while its application is being
    // terminated. Were 12 still listed afterwards, the row would not close and no decision would
    // follow.
    sheet.world.duringTerminate = [&](const RunningProcess&) { sheet.world.end(12); };

    sheet.model->quit("com.example.a");
    // Only the application is asked, then the listing shows the row gone.
    EXPECT_EQ(sheet.world.takeCalls(),
              (std::vector<std::string>{"terminate 11", "list applications", "list processes"}));
    EXPECT_EQ(sheet.row("com.example.a").phase, Phase::stopped);
    EXPECT_EQ(sheet.model->decision(), RunningAppsGate::Decision{Decisions::Proceed{}});
    // The decision is announced last, after the row changes that led to it, so an observer that
    // reacts to it already finds the final rows.
    EXPECT_EQ(sheet.notifications, (std::vector<Property>{Property::rows, Property::rows, Property::decision}));

    // Once decided nothing is listed any more, and the decision stays.
    sheet.model->refresh();
    sheet.model->cancel();
    EXPECT_TRUE(sheet.world.takeCalls().empty());
    EXPECT_EQ(sheet.model->decision(), RunningAppsGate::Decision{Decisions::Proceed{}});
}

TEST(RunningAppsSheetModel, ForceQuitIsOfferedExactlyAfterTheDelayForARespondingApplication) {
    Sheet sheet;
    sheet.world.run(process(11, true, "com.example.stubborn"));
    sheet.world.run(process(12, false, "com.example.stubborn"));
    sheet.world.refusesQuit = {"com.example.stubborn"};
    // A definite "responding" keeps the other route to force quit shut, so only the elapsed time
    // can open it.
    sheet.world.responding[11] = true;
    sheet.open({"com.example.stubborn"});
    const std::string id = "com.example.stubborn";

    EXPECT_FALSE(sheet.model->canForceQuit(sheet.row(id)));
    // The clock does not move during quit(), so the recorded request time must equal this value
    // exactly.
    const auto requested = sheet.clock.now();
    sheet.model->quit(id);
    auto row = sheet.row(id);
    EXPECT_EQ(row.phase, Phase::quitting);
    EXPECT_EQ(row.quitRequested, requested);
    EXPECT_EQ(row.message, "It did not accept the quit request.");
    EXPECT_EQ(row.responding, true);

    // One millisecond short of the delay. The next step adds the missing 1ms, and at exactly
    // 5000ms force quit is offered: the limit itself counts as elapsed.
    sheet.clock.advance(4999ms);
    EXPECT_FALSE(sheet.model->canForceQuit(sheet.row(id)));
    // Asking too early is ignored and names no candidate, so the model enforces the delay even if
    // its caller does not check canForceQuit.
    sheet.model->requestForceQuit(id);
    EXPECT_EQ(sheet.model->forceQuitCandidate(), std::nullopt);
    sheet.clock.advance(1ms);
    EXPECT_TRUE(sheet.model->canForceQuit(sheet.row(id)));
    sheet.model->requestForceQuit(id);
    EXPECT_EQ(sheet.model->forceQuitCandidate(), id);

    // A second polite quit is not sent while the row is quitting.
    sheet.world.takeCalls();
    sheet.model->quit(id);
    EXPECT_TRUE(sheet.world.takeCalls().empty());

    // Every own process of the row is force-quit, not only the application.
    sheet.model->confirmForceQuit();
    const auto calls = sheet.world.takeCalls();
    // Compares just the first two calls, since the closing refresh adds its listings after them.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 2),
              (std::vector<std::string>{"force 11", "force 12"}));
    EXPECT_EQ(sheet.model->forceQuitCandidate(), std::nullopt);
    EXPECT_EQ(sheet.row(id).phase, Phase::stopped);
    EXPECT_EQ(sheet.row(id).message, std::nullopt);
    EXPECT_EQ(sheet.model->decision(), RunningAppsGate::Decision{Decisions::Proceed{}});
}

TEST(RunningAppsSheetModel, AnUnresponsiveApplicationMayBeForceQuitAtOnce) {
    Sheet sheet;
    sheet.world.run(process(11, true, "com.example.hung"));
    sheet.world.responding[11] = false;
    sheet.open({"com.example.hung"});
    const std::string id = "com.example.hung";
    // Known only after a refresh has probed it.
    EXPECT_FALSE(sheet.model->canForceQuit(sheet.row(id)));
    sheet.model->refresh();
    EXPECT_EQ(sheet.row(id).responding, false);
    EXPECT_EQ(sheet.row(id).phase, Phase::running);
    EXPECT_TRUE(sheet.model->canForceQuit(sheet.row(id)));
    sheet.model->requestForceQuit(id);
    sheet.model->confirmForceQuit();
    EXPECT_EQ(sheet.row(id).phase, Phase::stopped);

    // An unknown answer counts as responding.
    Sheet unknown;
    unknown.world.run(process(11, true, "com.example.quiet"));
    unknown.open({"com.example.quiet"});
    unknown.model->refresh();
    EXPECT_EQ(unknown.row("com.example.quiet").responding, std::nullopt);
    EXPECT_FALSE(unknown.model->canForceQuit(unknown.row("com.example.quiet")));
}

TEST(RunningAppsSheetModel, ForceQuitOfAnAppImageLeavesItsRuntimeToUnmount) {
    // Inside the requirement's folder, so that the runtime alone still belongs to the row.
    const std::string image = "/Applications/com.example.writer.app/Writer-x86_64.AppImage";
    const auto fromImage = [&](pid_t pid, bool application, std::string executable) {
        auto made = process(pid, application, "com.example.writer");
        // The program and its helper run from a mount under /tmp, outside the requirement's
        // folder. The runtime is the process whose executable is the image file itself, also when
        // the path carries " (deleted)".
        made.executablePath = std::move(executable);
        made.appImage = image;
        return made;
    };
    struct Case {
        const char* name;
        std::vector<RunningProcess> processes;
        std::vector<std::string> calls;
    };
    // Which signal the runtime gets depends on its company. With 11 and 12 present it gets none of
    // its own; alone, 13 gets a polite terminate and no force.
    const Case cases[] = {
        {"the program and its helper are killed, the runtime ends with them",
         {fromImage(11, true, "/tmp/.mount_WriterQ7/usr/bin/writer"),
          fromImage(12, false, "/tmp/.mount_WriterQ7/usr/lib/helper"), fromImage(13, false, image + " (deleted)")},
         {"force 11", "force 12"}},
        {"a runtime left alone is asked to end, so that it unmounts", {fromImage(13, false, image)}, {"terminate 13"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet sheet;
        for (const auto& p : c.processes) sheet.world.run(p);
        // Keeps each process alive through the polite quit, so that there is something left to
        // force. It also applies to the terminate sent on confirmation, which still shows up
        // because calls are logged before they are refused.
        sheet.world.refusesQuit = {"com.example.writer"};
        sheet.open({"com.example.writer"});
        const std::string id = "com.example.writer";
        sheet.model->quit(id);
        sheet.clock.advance(5s);
        ASSERT_TRUE(sheet.model->canForceQuit(sheet.row(id)));
        sheet.model->requestForceQuit(id);
        // Drops the terminates of the polite quit, so the signals below come from the confirmation
        // alone.
        sheet.world.takeCalls();
        sheet.model->confirmForceQuit();
        std::vector<std::string> signals;
        for (const auto& call : sheet.world.takeCalls()) {
            // rfind from position 0 is a prefix test. It leaves out the listings and probes that
            // the refresh mixes in.
            if (call.rfind("force", 0) == 0 || call.rfind("terminate", 0) == 0) signals.push_back(call);
        }
        EXPECT_EQ(signals, c.calls);
    }
}

TEST(RunningAppsSheetModel, ADismissedConfirmationForcesNothing) {
    Sheet sheet;
    sheet.world.run(process(11, true, "com.example.hung"));
    sheet.world.responding[11] = false;
    sheet.open({"com.example.hung"});
    sheet.model->refresh();
    sheet.model->requestForceQuit("com.example.hung");
    ASSERT_EQ(sheet.model->forceQuitCandidate(), "com.example.hung");
    sheet.world.takeCalls();

    sheet.model->clearForceQuitCandidate();
    EXPECT_EQ(sheet.model->forceQuitCandidate(), std::nullopt);
    // With the candidate cleared, confirming has no target: nothing is signalled, nothing is
    // listed, and the row keeps its phase.
    sheet.model->confirmForceQuit();
    EXPECT_TRUE(sheet.world.takeCalls().empty());
    EXPECT_EQ(sheet.row("com.example.hung").phase, Phase::running);
}

TEST(RunningAppsSheetModel, PartlyAcceptedQuitSetsNoMessage) {
    Sheet sheet;
    sheet.world.run(process(11, true, "com.example.pair"));
    auto second = process(13, true, "com.example.pair");
    // Same bundle id, so both share one row, but the other name makes only this instance refuse.
    // One acceptance out of two is enough to leave the row without a message.
    second.name = "refuser";
    sheet.world.run(second);
    sheet.world.refusesQuit = {"refuser"};
    sheet.open({"com.example.pair"});
    sheet.model->quit("com.example.pair");
    const auto calls = sheet.world.takeCalls();
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 2),
              (std::vector<std::string>{"terminate 11", "terminate 13"}));
    const auto row = sheet.row("com.example.pair");
    EXPECT_EQ(row.phase, Phase::quitting);
    EXPECT_EQ(row.message, std::nullopt);
    EXPECT_EQ(row.processes.size(), 1u);  // refreshed: only the refuser is left
}

TEST(RunningAppsSheetModel, ProcessesOfOtherUsersCanOnlyBeSkipped) {
    Sheet sheet;
    sheet.world.run(process(11, true, "com.example.foreign", false));
    sheet.world.run(process(12, false, "com.example.foreign", false));
    // An unresponsive application could otherwise be force-quit at once, so the refusals below
    // come from ownership alone.
    sheet.world.responding[11] = false;
    sheet.open({"com.example.foreign"});
    const std::string id = "com.example.foreign";
    sheet.model->refresh();
    EXPECT_FALSE(sheet.row(id).quitTargetsOwnedByUser());
    EXPECT_FALSE(sheet.model->canForceQuit(sheet.row(id)));
    sheet.world.takeCalls();
    sheet.model->quit(id);
    sheet.model->quitAll();
    sheet.model->requestForceQuit(id);
    sheet.model->confirmForceQuit();
    EXPECT_TRUE(sheet.world.takeCalls().empty());
    EXPECT_EQ(sheet.row(id).phase, Phase::running);

    sheet.model->skip(id);
    EXPECT_EQ(sheet.row(id).phase, Phase::skipped);
    // Skipping is the way out for such a row. The skipped id travels in the Proceed decision,
    // which tells the caller what is still running.
    EXPECT_EQ(sheet.model->decision(), RunningAppsGate::Decision{Decisions::Proceed{{id}}});
}

TEST(RunningAppsSheetModel, SkipDecidesOnlyWhenNothingIsLeftOpen) {
    Sheet sheet;
    sheet.world.run(process(11, true, "com.example.a"));
    sheet.world.run(process(21, true, "com.example.b"));
    sheet.open({"com.example.a", "com.example.b"});
    sheet.model->skip("com.example.a");
    EXPECT_EQ(sheet.model->decision(), std::nullopt);
    // A skipped row is no longer listed, so it stays skipped after its application quits.
    sheet.world.end(11);
    sheet.model->refresh();
    EXPECT_EQ(sheet.row("com.example.a").phase, Phase::skipped);
    // An id without a row is ignored; it neither throws nor ends up in the decision.
    sheet.model->skip("com.example.unknown");
    sheet.model->skip("com.example.b");
    // Kept in a variable because the macro below would split the braced list at its comma.
    // Elsewhere in these tests, parentheses around the list serve the same purpose.
    const RunningAppsGate::Decision both = Decisions::Proceed{{"com.example.a", "com.example.b"}};
    EXPECT_EQ(sheet.model->decision(), both);
}

TEST(RunningAppsSheetModel, AStoppedRowStaysStopped) {
    Sheet sheet;
    sheet.world.run(process(11, true, "com.example.a"));
    // Stays open throughout. Without it the sheet would decide once the first row stopped, and the
    // later refresh would list nothing and prove nothing.
    sheet.world.run(process(21, true, "com.example.b"));
    sheet.open({"com.example.a", "com.example.b"});
    sheet.world.end(11);
    sheet.model->refresh();
    EXPECT_EQ(sheet.row("com.example.a").phase, Phase::stopped);
    sheet.world.run(process(11, true, "com.example.a"));  // started again
    // Skipping applies to open rows only, so a stopped row does not turn into a skipped one.
    sheet.model->skip("com.example.a");
    sheet.model->refresh();
    EXPECT_EQ(sheet.row("com.example.a").phase, Phase::stopped);
    EXPECT_EQ(sheet.model->decision(), std::nullopt);
}

TEST(RunningAppsSheetModel, AListingThatFailsClosesEveryOpenRow) {
    Sheet sheet;
    sheet.world.run(process(11, true, "com.example.a"));
    sheet.world.run(process(21, true, "com.example.b"));
    sheet.open({"com.example.a", "com.example.b"});
    sheet.model->skip("com.example.b");
    // The application listing could still report 11, but one failing half is enough: the listing
    // counts as empty. Row b was skipped beforehand and keeps its phase, so it appears in the
    // decision.
    sheet.world.listingFails = true;
    sheet.model->refresh();
    EXPECT_EQ(sheet.row("com.example.a").phase, Phase::stopped);
    EXPECT_EQ(sheet.row("com.example.b").phase, Phase::skipped);
    EXPECT_EQ(sheet.model->decision(), RunningAppsGate::Decision{Decisions::Proceed{{"com.example.b"}}});
}

TEST(RunningAppsSheetModel, QuitAllQuitsEveryOpenRowInTurn) {
    Sheet sheet;
    sheet.world.run(process(11, true, "com.example.a"));
    sheet.world.run(process(21, true, "com.example.b"));
    // Owned by another user, so quitAll passes over it; it also keeps the sheet undecided to the
    // end.
    sheet.world.run(process(31, true, "com.example.c", false));
    sheet.world.run(process(41, true, "com.example.d"));
    sheet.open({"com.example.a", "com.example.b", "com.example.c", "com.example.d"});
    sheet.model->skip("com.example.b");
    sheet.world.takeCalls();
    sheet.model->quitAll();
    std::vector<std::string> terminated;
    // Each row's quit is followed by its own listing, so the terminates have to be picked out. Of
    // pids 11, 21, 31 and 41, the skipped 21 and the foreign 31 are missing.
    for (const auto& call : sheet.world.takeCalls()) {
        if (call.rfind("terminate", 0) == 0) terminated.push_back(call);
    }
    EXPECT_EQ(terminated, (std::vector<std::string>{"terminate 11", "terminate 41"}));
    EXPECT_EQ(sheet.row("com.example.a").phase, Phase::stopped);
    EXPECT_EQ(sheet.row("com.example.c").phase, Phase::running);
    EXPECT_EQ(sheet.row("com.example.d").phase, Phase::stopped);
}

TEST(RunningAppsSheetModel, RunRefreshesUntilDecided) {
    // Everything closed before the first refresh: no pause at all.
    Sheet closed;
    closed.world.run(process(11, true, "com.example.a"));
    closed.open({"com.example.a"});
    // Ended after opening, so the row exists and the first refresh of run() is what closes it.
    closed.world.end(11);
    EXPECT_EQ(closed.model->run(), RunningAppsGate::Decision{Decisions::Proceed{}});
    EXPECT_EQ(closed.pauses, 0);

    // The user quits the application while the sheet waits.
    Sheet waiting;
    waiting.world.run(process(11, true, "com.example.a"));
    waiting.world.refusesQuit = {"com.example.a"};
    waiting.open({"com.example.a"});
    waiting.onPause = [&] {
        // The loop goes refresh, pause 1, refresh, pause 2, refresh. The process ends in pause 2,
        // so the third refresh decides and the count stays at 2.
        if (waiting.pauses == 2) waiting.world.end(11);  // it quits late, by itself
    };
    EXPECT_EQ(waiting.model->run(), RunningAppsGate::Decision{Decisions::Proceed{}});
    EXPECT_EQ(waiting.pauses, 2);

    // Cancel from the sheet during a pause ends the loop with cancel.
    Sheet cancelled;
    cancelled.world.run(process(11, true, "com.example.a"));
    cancelled.open({"com.example.a"});
    cancelled.onPause = [&] { cancelled.model->cancel(); };
    EXPECT_EQ(cancelled.model->run(), RunningAppsGate::Decision{Decisions::Cancel{}});
    EXPECT_EQ(cancelled.pauses, 1);
}

TEST(RunningAppsSheetModel, AnEmptySheetWaitsUntilItsTaskIsCancelled) {
    World world;
    concurrency::OnceResult<bool> paused;
    concurrency::OnceResult<RunningAppsGate::Decision> decided;
    // The pause waits for the task's cancellation, as the real half-second sleep ends early.
    RunningAppsSheetModel model(RunningAppsGate::Request{"t", "r", {requirementFor("com.example.none")}, {}},
                                world.runtime(), 5.0, RunningAppsSheetModel::defaultNow(), [&] {
                                    paused.set(true);
                                    concurrency::OnceResult<bool> never;
                                    never.wait();
                                });
    // Having no rows is not the same as having closed them all: the model does not proceed on its
    // own here.
    ASSERT_TRUE(model.rows().empty());
    auto task = concurrency::Task::detached([&] { decided.set(model.run()); });
    // An empty stop token can never be triggered, so this wait ends only when the task reaches its
    // pause. The check below therefore looks at a run that has already refreshed once without
    // deciding.
    EXPECT_TRUE(paused.wait(std::stop_token{}));
    EXPECT_FALSE(decided.isSet());
    task.cancel();
    EXPECT_EQ(decided.wait(std::stop_token{}), RunningAppsGate::Decision{Decisions::Cancel{}});
    // The task refers to locals of this test, so it must have finished before they go out of
    // scope.
    task.wait();
}

TEST(RunningAppsSheetModel, ATaskCancelledWhileTheListingIsReadDecidesCancel) {
    Sheet sheet;
    sheet.world.run(process(11, true, "com.example.a"));
    concurrency::OnceResult<bool> listing;
    concurrency::OnceResult<bool> cancelled;
    // Stays false while the sheet opens, because opening lists the applications on this very
    // thread and would wait for a signal that this thread has yet to send.
    bool hold = false;
    auto runtime = sheet.world.runtime();
    // The original callback is copied into the capture before the assignment replaces it, so
    // list() reaches the world and not this wrapper again.
    runtime.applications = [&, list = runtime.applications] {
        if (hold) {
            listing.set(true);
            // Waits with an empty token, so cancelling the task does not cut it short. The listing
            // is held until the test has cancelled the task and then releases it.
            cancelled.wait(std::stop_token{});
        }
        return list();
    };
    sheet.open({"com.example.a"}, runtime);
    hold = true;
    concurrency::OnceResult<RunningAppsGate::Decision> decided;
    auto task = concurrency::Task::detached([&] { decided.set(sheet.model->run()); });
    EXPECT_TRUE(listing.wait(std::stop_token{}));
    // Must come before the release below: the listing then returns into a task that is already
    // cancelled, which is the case under test.
    task.cancel();
    cancelled.set(true);
    // The cancelled listing is not "nothing running": the application still runs.
    EXPECT_EQ(decided.wait(std::stop_token{}), RunningAppsGate::Decision{Decisions::Cancel{}});
    task.wait();
    EXPECT_EQ(sheet.row("com.example.a").phase, Phase::running);
}

TEST(RunningAppsSheetModel, CancelWhileAQuitIsAwaitedWins) {
    Sheet sheet;
    sheet.world.run(process(11, true, "com.example.slow"));
    sheet.open({"com.example.slow"});
    concurrency::OnceResult<bool> entered;
    concurrency::OnceResult<bool> release;
    // Holds the quit halfway, after the terminate is logged and before the process ends. The
    // world's mutex is free meanwhile, so the test thread can go on using the log.
    sheet.world.duringTerminate = [&](const RunningProcess&) {
        entered.set(true);
        release.wait(std::stop_token{});
    };
    concurrency::OnceResult<bool> finished;
    // quit() does not return until the hook lets go, so it needs a thread of its own; on the
    // test's thread, nothing could release it.
    auto task = concurrency::Task::detached([&] {
        sheet.model->quit("com.example.slow");
        finished.set(true);
    });
    entered.wait(std::stop_token{});
    sheet.model->cancel();
    // Drops "terminate 11", logged before the hook blocked. Whatever the quit does after its
    // release would show up in the emptied log.
    sheet.world.takeCalls();
    release.set(true);
    finished.wait(std::stop_token{});
    task.wait();
    EXPECT_EQ(sheet.model->decision(), RunningAppsGate::Decision{Decisions::Cancel{}});
    // The quit went through, but its closing refresh did nothing.
    EXPECT_FALSE(sheet.world.isRunning(11));
    EXPECT_TRUE(sheet.world.takeCalls().empty());
    // Moving on to stopped takes a refresh, and a decided sheet no longer makes one, so the row
    // keeps the phase it had when cancel came.
    EXPECT_EQ(sheet.row("com.example.slow").phase, Phase::quitting);
}

TEST(RunningAppsSheetModel, ObserversHearOnlyOfChanges) {
    Sheet sheet;
    sheet.world.run(process(11, true, "com.example.a"));
    sheet.world.run(process(21, true, "com.example.b"));
    sheet.open({"com.example.a", "com.example.b"});
    sheet.model->refresh();                          // nothing changed
    sheet.model->requestForceQuit("com.example.a");  // not offered
    sheet.model->quit("com.example.missing");
    EXPECT_TRUE(sheet.notifications.empty());
    sheet.model->skip("com.example.a");
    EXPECT_EQ(sheet.notifications, std::vector<Property>{Property::rows});
    sheet.model->skip("com.example.a");  // already skipped
    EXPECT_EQ(sheet.notifications.size(), 1u);
    // Cancelling changes the decision and leaves the rows alone, so exactly one more notification
    // arrives.
    sheet.model->cancel();
    EXPECT_EQ(sheet.notifications, (std::vector<Property>{Property::rows, Property::decision}));
}
