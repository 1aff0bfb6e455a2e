// The running-apps sheet's rules: each row's status line, trailing part and buttons, Quit All,
// and the view object over a real model with a scripted runtime and a clock the test moves.

#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "cleaning/RunningAppsSheetModel.h"
#include "ui/sheets/RunningAppRowStatus.h"
#include "ui/sheets/RunningAppsSheetView.h"
#include "ui/sheets/tests/SheetsHarness.h"

namespace sorvanto::testsupport {
namespace {

using Row = RunningAppsSheetModel::Row;
using Phase = Row::Phase;
using Trailing = RunningAppRowStatus::Trailing;
using Button = RunningAppRowStatus::Button;

// Tests the sheet from its pure rules up to the live view object. The first tests feed hand-built
// rows to the functions that turn a row into a status line, a trailing part and a Quit All answer.
// The rest use a fixture where scripted applications become a request, the request a model and the
// model a view. The view hands its work to a queue, and a test drains that queue and moves the
// clock itself, so real time matters only in the one wait for a change made on another thread.
// Each fixture test calls make() before it touches the view.
RunningProcess proc(bool application, bool own) {
    RunningProcess p;
    p.pid = application ? 10 : 20;
    p.name = "p";
    p.isApplication = application;
    p.isOwnedByUser = own;
    return p;
}

// Id and name are fixed, as the tables vary only the phase, the processes, responding and the
// message. An absent responding means that it is not known, which is not the same as false.
Row row(Phase phase, std::vector<RunningProcess> processes, std::optional<bool> responding = std::nullopt,
        std::optional<std::string> message = std::nullopt) {
    Row r;
    r.id = "id";
    r.name = "App";
    r.phase = phase;
    r.processes = std::move(processes);
    r.responding = responding;
    r.message = std::move(message);
    return r;
}

// The table pins the order of the rules. A message comes first, then the phase; within quitting
// and running, not responding is looked at before the rest. So another user's hung application
// reads "Not responding" rather than the line about the other user, while a stopped row with
// responding false still reads "Closed".
TEST(RunningAppRowStatusTest, StatusLineTakesTheFirstRuleThatApplies) {
    const auto own = proc(true, true);
    const auto other = proc(true, false);
    struct Case {
        const char* what;
        Row row;
        std::string status;
    } cases[] = {
        {"a message wins over everything", row(Phase::quitting, {own}, false, "It did not accept the quit request."),
         "It did not accept the quit request."},
        {"quitting, not responding", row(Phase::quitting, {own}, false), "Not responding"},
        {"quitting, responding", row(Phase::quitting, {own}, true), "Quitting…"},
        {"quitting, unknown counts as responding", row(Phase::quitting, {own}), "Quitting…"},
        {"stopped", row(Phase::stopped, {own}, false), "Closed"},
        {"skipped", row(Phase::skipped, {own}, false), "Left open"},
        {"running, not responding", row(Phase::running, {own}, false), "Not responding"},
        {"running, own lone application", row(Phase::running, {own}, true), "Running"},
        {"running, own with a helper", row(Phase::running, {own, proc(false, true)}), "2 processes"},
        {"running, another user's", row(Phase::running, {other}), "Runs as another user — it cannot be quit here"},
        {"running, another user's, not responding", row(Phase::running, {other}, false), "Not responding"},
    };
    for (const auto& c : cases) EXPECT_EQ(RunningAppRowStatus::statusLine(c.row), c.status) << c.what;
}

TEST(RunningAppRowStatusTest, TrailingPartByPhaseAndForceQuit) {
    const auto own = proc(true, true);
    const auto other = proc(true, false);
    struct Case {
        const char* what;
        Row row;
        bool canForceQuit;
        Trailing trailing;
        bool spinner;
        Button button;
        bool skip;
        double opacity;
    } cases[] = {
        {"closed: check mark, dimmed", row(Phase::stopped, {own}), false, Trailing::closed, false, Button::none, false,
         0.6},
        {"skipped: the word, dimmed", row(Phase::skipped, {own}), false, Trailing::skipped, false, Button::none, false,
         0.6},
        {"running, own: Quit", row(Phase::running, {own}), false, Trailing::controls, false, Button::quit, true, 1.0},
        {"running, not responding: Force Quit at once", row(Phase::running, {own}, false), true, Trailing::controls,
         false, Button::forceQuit, true, 1.0},
        {"running, another user's: Skip only", row(Phase::running, {other}), false, Trailing::controls, false,
         Button::none, true, 1.0},
        {"quitting: spinner, no button", row(Phase::quitting, {own}), false, Trailing::controls, true, Button::none,
         true, 1.0},
        {"quitting, force quit offered: the button replaces the spinner", row(Phase::quitting, {own}), true,
         Trailing::controls, false, Button::forceQuit, true, 1.0},
    };
    for (const auto& c : cases) {
        // Whether force quit is on offer is passed in beside the row, since the phase does not
        // settle it: the same quitting row gives a spinner and no button with false, and the Force
        // Quit button without a spinner with true.
        const auto look = RunningAppRowStatus::of(c.row, c.canForceQuit);
        EXPECT_EQ(look.trailing, c.trailing) << c.what;
        EXPECT_EQ(look.spinner, c.spinner) << c.what;
        EXPECT_EQ(look.button, c.button) << c.what;
        EXPECT_EQ(look.showsSkip, c.skip) << c.what;
        EXPECT_DOUBLE_EQ(look.opacity, c.opacity) << c.what;
    }
}

TEST(RunningAppsSheetViewRulesTest, QuitAllNeedsARunningRowWithAQuitTargetOfTheUsers) {
    const auto own = proc(true, true);
    const auto other = proc(true, false);
    EXPECT_FALSE(RunningAppsSheetView::quitAllEnabledFor({}));
    EXPECT_FALSE(RunningAppsSheetView::quitAllEnabledFor({row(Phase::running, {other})}));
    // A quitting or closed row of the user's does not count: it was asked already.
    EXPECT_FALSE(RunningAppsSheetView::quitAllEnabledFor({row(Phase::quitting, {own}), row(Phase::stopped, {own})}));
    EXPECT_TRUE(RunningAppsSheetView::quitAllEnabledFor({row(Phase::running, {other}), row(Phase::running, {own})}));
    // The quit targets are the applications: a helper of the user's beside another user's
    // application does not make the row quittable.
    EXPECT_FALSE(RunningAppsSheetView::quitAllEnabledFor({row(Phase::running, {other, proc(false, true)})}));
    EXPECT_EQ(RunningAppsSheetView::forceQuitTitleFor("Mail"), "Force quit Mail?");
    EXPECT_EQ(RunningAppsSheetView::forceQuitTitleFor(""), "Force quit ?");
}

// The view over a real model: the runtime is scripted, the clock is the test's, and the
// background runner is run by the test.
class SheetViewTest : public ::testing::Test {
protected:
    void SetUp() override { ensureGuiApplication(); }

    // Builds the model and the view over the given applications. These go into the scripted
    // runtime first, because blocking() and the model work from that runtime.
    void make(std::vector<ScriptedApps::App> list) {
        RunningAppsGate::Request request;
        request.title = "Quit Apps Before Cleaning";
        request.reason = "Because.";
        for (const auto& app : list) {
            apps.add(app);
            request.requirements.push_back(ScriptedApps::requirement(app));
        }
        request.groups = RunningAppsGate::blocking(request.requirements, apps.runtime());
        // 5.0 is the delay in seconds before force quit is offered for a row that was asked to
        // quit. The clock lambda reads now at each call, so changing the member moves the model's
        // time.
        model = std::make_shared<RunningAppsSheetModel>(
            request, apps.runtime(), 5.0, [this] { return now; }, [] {});
        // As the run loop does first.
        model->refresh();
        view = std::make_unique<RunningAppsSheetView>(
            model, [this](std::function<void()> work) { pending.push_back(std::move(work)); });
    }

    void runBackground() {
        while (!pending.empty()) {
            // Each piece is moved out and erased before it runs, because running it may add to
            // pending; the loop goes on until such additions are done too.
            auto work = std::move(pending.front());
            pending.erase(pending.begin());
            work();
        }
        // Delivers changes that were posted to the view's queue, before update() reads the rows
        // again.
        QCoreApplication::processEvents();
        view->update();
    }

    QVariantMap rowOf(const QString& id) const {
        for (const auto& entry : view->rows()) {
            const auto map = entry.toMap();
            if (map.value("id").toString() == id) return map;
        }
        // For an unknown id the map is empty, so its values read as an empty string, false or
        // zero.
        return {};
    }

    ScriptedApps apps;
    std::chrono::system_clock::time_point now{std::chrono::seconds(1'000'000)};
    std::shared_ptr<RunningAppsSheetModel> model;
    std::unique_ptr<RunningAppsSheetView> view;
    std::vector<std::function<void()>> pending;
};

TEST_F(SheetViewTest, ARefusedQuitShowsTheMessageThenForceQuitAfterTheDelayNotBefore) {
    make({{"com.example.Notes", "Notes", "/nonexistent-sheets/Notes.app", 501, true, /*accepts*/ false}});
    EXPECT_TRUE(view->quitAllEnabled());
    EXPECT_EQ(rowOf("com.example.Notes").value("button").toString(), "quit");

    view->quit("com.example.Notes");
    runBackground();
    auto entry = rowOf("com.example.Notes");
    EXPECT_EQ(entry.value("phase").toString(), "quitting");
    // The refusal leaves the row in quitting, and its message takes the place of "Quitting…" while
    // the spinner stays.
    EXPECT_EQ(entry.value("status").toString(), "It did not accept the quit request.");
    EXPECT_TRUE(entry.value("spinner").toBool());
    EXPECT_EQ(entry.value("button").toString(), "");
    EXPECT_FALSE(view->quitAllEnabled());

    // 4.9 s after the request, short of the 5.0 s given to the model, so there is still no button.
    now += std::chrono::milliseconds(4900);
    view->update();
    EXPECT_EQ(rowOf("com.example.Notes").value("button").toString(), "");

    QSignalSpy rowsChanged(view.get(), &RunningAppsSheetView::rowsChanged);
    // 4900 ms and 100 ms make exactly 5.0 s: the limit itself already counts as passed. The spy
    // was set up just before, so it counts only this change.
    now += std::chrono::milliseconds(100);
    view->update();
    entry = rowOf("com.example.Notes");
    EXPECT_EQ(entry.value("button").toString(), "forceQuit");
    EXPECT_FALSE(entry.value("spinner").toBool());
    EXPECT_EQ(rowsChanged.count(), 1);
    // Reading again with nothing changed notifies nobody.
    view->update();
    EXPECT_EQ(rowsChanged.count(), 1);
}

TEST_F(SheetViewTest, TheConfirmationActsOnTheRowItWasShownForEvenAfterItsDismissalClearedTheCandidate) {
    make({{"com.example.Mail", "Mail", "/nonexistent-sheets/Mail.app", 601, true, true, false, false},
          {"com.example.Maps", "Maps", "/nonexistent-sheets/Maps.app", 602, true, true, false, false}});
    view->requestForceQuit("com.example.Mail");
    EXPECT_EQ(view->forceQuitCandidate(), "com.example.Mail");
    EXPECT_EQ(view->forceQuitTitle(), "Force quit Mail?");

    // The alert's dismissal runs first and clears the candidate; the action then names its row.
    view->dismissForceQuit();
    EXPECT_EQ(view->forceQuitCandidate(), "");
    // The id comes with the call, so it does not matter that the candidate is empty by now.
    view->confirmForceQuit("com.example.Mail");
    runBackground();
    EXPECT_EQ(apps.forceTerminated(), std::vector<std::string>{"com.example.Mail"});
    EXPECT_EQ(rowOf("com.example.Mail").value("trailing").toString(), "closed");
    EXPECT_EQ(rowOf("com.example.Maps").value("phase").toString(), "running");
}

TEST_F(SheetViewTest, TheConfirmationCancelledForcesNothingAndAConfirmationForAClosedRowDoesNothing) {
    make({{"com.example.Mail", "Mail", "/nonexistent-sheets/Mail.app", 601, true, true, false, false}});
    view->requestForceQuit("com.example.Mail");
    view->dismissForceQuit();
    // Runs whatever could have been queued, so the empty list shows that the dismissal started
    // nothing, and not just that the work had yet to run.
    runBackground();
    EXPECT_TRUE(apps.forceTerminated().empty());

    view->requestForceQuit("com.example.Mail");
    apps.end("com.example.Mail");
    // The model learns that the application has gone by reading the runtime again. From here the
    // row is closed, although the alert was requested while it was still open.
    model->refresh();
    view->confirmForceQuit("com.example.Mail");
    runBackground();
    EXPECT_TRUE(apps.forceTerminated().empty());
    EXPECT_EQ(view->forceQuitCandidate(), "");
}

TEST_F(SheetViewTest, SkippingTheLastOpenRowDecidesAndChangesFromAnotherThreadArrive) {
    make({{"com.example.A", "A", "/nonexistent-sheets/A.app", 701, true, true, /*quits*/ true},
          {"com.example.B", "B", "/nonexistent-sheets/B.app", 702}});
    QSignalSpy decided(view.get(), &RunningAppsSheetView::decidedChanged);

    // A quit that the model carries out on another thread reaches the view through its queue.
    std::thread([model = model] { model->quit("com.example.A"); }).join();
    // qWaitFor runs the event loop, which carries the change from the joined thread to the view;
    // the view's own background queue is not involved.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowOf("com.example.A").value("trailing").toString() == "closed"; }, 5000));
    EXPECT_DOUBLE_EQ(rowOf("com.example.A").value("opacity").toDouble(), 0.6);
    EXPECT_FALSE(view->decided());

    // A is closed and B now skipped, so no row is open and the decision falls within this call.
    // Only B is listed as skipped, since A did quit.
    view->skip("com.example.B");
    EXPECT_TRUE(view->decided());
    EXPECT_EQ(decided.count(), 1);
    const auto decision = model->decision();
    ASSERT_TRUE(decision);
    ASSERT_TRUE(std::holds_alternative<RunningAppsGate::Decisions::Proceed>(*decision));
    EXPECT_EQ(std::get<RunningAppsGate::Decisions::Proceed>(*decision).skipped, std::set<std::string>{"com.example.B"});
    EXPECT_EQ(rowOf("com.example.B").value("status").toString(), "Left open");
}

TEST_F(SheetViewTest, QuitAllAsksOnlyRowsThatCanBeQuitAndCancelDecidesCancel) {
    make({{"com.example.A", "A", "/nonexistent-sheets/A.app", 801},
          {"com.example.Other", "Other", "/nonexistent-sheets/Other.app", 802, /*own*/ false}});
    EXPECT_EQ(rowOf("com.example.Other").value("status").toString(), "Runs as another user — it cannot be quit here");
    view->quitAll();
    runBackground();
    EXPECT_EQ(apps.terminated(), std::vector<std::string>{"com.example.A"});
    // With nothing left to ask, Quit All is off and does nothing more.
    EXPECT_FALSE(view->quitAllEnabled());
    view->quitAll();
    // Checked without draining the queue: the second call must not even have posted work.
    EXPECT_TRUE(pending.empty());

    view->cancel();
    // Cancel decides although the other user's row is still open.
    ASSERT_TRUE(model->decision());
    EXPECT_TRUE(std::holds_alternative<RunningAppsGate::Decisions::Cancel>(*model->decision()));
    // A later skip changes nothing about the decision.
    view->skip("com.example.Other");
    EXPECT_TRUE(std::holds_alternative<RunningAppsGate::Decisions::Cancel>(*model->decision()));
}

TEST_F(SheetViewTest, TheViewMayGoWhileTheModelStillChanges) {
    make({{"com.example.A", "A", "/nonexistent-sheets/A.app", 901, true, true, true}});
    // The view goes first while the model lives on in the fixture's shared pointer.
    // processEvents() then runs anything still queued, which must not reach the destroyed view.
    view.reset();
    model->quit("com.example.A");
    QCoreApplication::processEvents();
    // The only application quits when asked, so the model reaches its decision by itself, without
    // a view to update it.
    ASSERT_TRUE(model->decision());
}

}  // namespace
}  // namespace sorvanto::testsupport
