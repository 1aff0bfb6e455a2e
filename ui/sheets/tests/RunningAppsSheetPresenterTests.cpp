// The presenter: which window carries the sheet, and the sheet shown, answered and closed on a
// real window while a worker thread waits for the decision, as a cleaning run does.

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#include <gtest/gtest.h>

#include "platform/concurrency/OnceResult.h"
#include "platform/concurrency/Task.h"
#include "kit/KitSetup.h"
#include "ui/sheets/RunningAppsSheetPresenter.h"
#include "ui/sheets/RunningAppsSheetView.h"
#include "ui/sheets/tests/SheetsHarness.h"

// Checks the rules that pick a host window and a placement, then runs the presenter end to end on
// a real window. In the fixture a detached task calls present(), which holds its worker thread
// until there is a decision, while the test's own thread is the GUI thread and pumps events
// through qWaitFor. The answer crosses back through a OnceResult. The tests reach the shown sheet
// through properties on its item or panel and answer it through its view object. The engine has to
// be registered with the presenter before presenting and withdrawn before it is destroyed.
Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_FlowPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_SheetsPlugin)

namespace sorvanto::testsupport {
namespace {

namespace P = RunningAppsSheetPresenter;
namespace Decisions = RunningAppsGate::Decisions;

P::WindowFacts facts(std::string name, bool visible, bool focused, bool canHost, bool showsSheet = false) {
    return P::WindowFacts{std::move(name), visible, focused, canHost, showsSheet};
}

TEST(SheetHostTest, TheMainWindowThenTheFocusedWindowThenAnyVisibleWindowThenFloating) {
    struct Case {
        const char* what;
        std::vector<P::WindowFacts> windows;
        // An index into windows. It is checked apart from the placement because a host can be
        // found and still not carry the sheet: in the last case the host is 0 and the placement is
        // floating.
        std::optional<std::size_t> host;
        P::Placement placement;
    } cases[] = {
        {"the visible main window, though another has focus",
         {facts("settings", true, true, true), facts("main", true, false, true)},
         1,
         P::Placement::sheet},
        {"a hidden main window gives way to the focused window",
         {facts("main", false, false, true), facts("settings", true, true, true)},
         1,
         P::Placement::sheet},
        {"then the first visible window that can host",
         {facts("main", false, false, true), facts("panel", true, false, false), facts("about", true, false, true)},
         2,
         P::Placement::sheet},
        {"no window at all: floating", {}, std::nullopt, P::Placement::floating},
        {"only hidden windows or ones that cannot host: floating",
         {facts("main", false, false, true), facts("panel", true, true, false)},
         std::nullopt,
         P::Placement::floating},
        {"a host that shows a sheet already: floating, never a second sheet",
         {facts("main", true, true, true, true)},
         0,
         P::Placement::floating},
    };
    for (const auto& c : cases) {
        const auto host = P::chooseHost(c.windows);
        EXPECT_EQ(host, c.host) << c.what;
        EXPECT_EQ(P::placement(c.windows, host), c.placement) << c.what;
    }
}

class PresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureGuiApplication();
        KitSetup::installApplication();
        engine = std::make_unique<QQmlEngine>();
        KitSetup::installEngine(*engine);
        P::setEngine(engine.get());

        window = std::make_unique<QQuickWindow>();
        window->setObjectName(QString::fromLatin1(P::kMainWindowName));
        window->resize(1200, 720);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

        apps.add({"com.example.Mail", "Mail", "/nonexistent-sheets/Mail.app", 301});
        apps.add({"com.example.Notes", "Notes", "/nonexistent-sheets/Notes.app", 302});
        request.title = "Quit Apps Before Cleaning";
        request.reason = "These apps are using files you selected.";
        request.requirements = {
            ScriptedApps::requirement({"com.example.Mail", "Mail", "/nonexistent-sheets/Mail.app", 301}),
            ScriptedApps::requirement({"com.example.Notes", "Notes", "/nonexistent-sheets/Notes.app", 302})};
        // The groups are worked out from the scripted runtime, so both applications must have been
        // added to it by now.
        request.groups = RunningAppsGate::blocking(request.requirements, apps.runtime());
    }

    // The order matters. The task's lambda uses this fixture's members, so it is cancelled and
    // waited for first; then the presenter gives up the engine pointer, the window goes, and
    // queued events run while the engine still exists.
    void TearDown() override {
        task.cancel();
        task.wait();
        P::setEngine(nullptr);
        window.reset();
        QCoreApplication::processEvents();
        engine.reset();
    }

    void presentInBackground() {
        task = concurrency::Task::detached([this] { decision.set(P::present(request, apps.runtime())); });
    }

    // The sheet attached to the window's content, if any.
    QQuickItem* attachedSheet() const {
        // Looks at direct children of the content item only, and takes a visible one whose view
        // property holds an object. A sheet that is hidden but not yet deleted counts as gone.
        for (QQuickItem* child : window->contentItem()->childItems()) {
            if (child->isVisible() && child->property("view").value<QObject*>()) return child;
        }
        return nullptr;
    }

    QQuickWindow* floatingPanel() const {
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (w->property("sorvantoFloatingSheet").toBool() && w->isVisible()) return qobject_cast<QQuickWindow*>(w);
        }
        return nullptr;
    }

    // Serves both ways of showing the sheet, since the attached item and the floating panel each
    // expose view. Gives null for a null object or when view holds another type.
    static RunningAppsSheetView* viewOf(QObject* object) {
        return object ? qobject_cast<RunningAppsSheetView*>(object->property("view").value<QObject*>()) : nullptr;
    }

    RunningAppsGate::Decision waitForDecision() {
        // Waiting through qWaitFor keeps the GUI thread's events running, which the sheet needs;
        // calling decision.wait() straight away would block them. After a timeout Unavailable is
        // returned instead of waiting on, and the failed expectation marks the test.
        EXPECT_TRUE(QTest::qWaitFor([&] { return decision.isSet(); }, 10000));
        return decision.isSet() ? decision.wait() : RunningAppsGate::Decision{Decisions::Unavailable{}};
    }

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    ScriptedApps apps;
    RunningAppsGate::Request request;
    concurrency::OnceResult<RunningAppsGate::Decision> decision;
    concurrency::Task task;
};

TEST_F(PresenterTest, TheSheetComesOnTheMainWindowAndGoesWithTheDecision) {
    presentInBackground();
    ASSERT_TRUE(QTest::qWaitFor([&] { return attachedSheet() != nullptr; }, 10000));
    EXPECT_EQ(floatingPanel(), nullptr);
    RunningAppsSheetView* view = viewOf(attachedSheet());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->title(), "Quit Apps Before Cleaning");
    EXPECT_EQ(view->rows().size(), 2);

    // One application quits by itself, the user skips the other: the sheet decides.
    apps.end("com.example.Mail");
    // The row follows the runtime with a delay, so the test waits until the sheet has seen Mail go
    // before it skips the last open row.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->rows().at(0).toMap().value("trailing") == "closed"; }, 10000));
    view->skip("com.example.Notes");
    const auto answer = waitForDecision();
    ASSERT_TRUE(std::holds_alternative<Decisions::Proceed>(answer));
    EXPECT_EQ(std::get<Decisions::Proceed>(answer).skipped, std::set<std::string>{"com.example.Notes"});
    // The decision can arrive before the sheet is taken down, so its going is awaited separately.
    EXPECT_TRUE(QTest::qWaitFor([&] { return attachedSheet() == nullptr; }, 5000));
    EXPECT_EQ(window->property("sorvantoSheetCount").toInt(), 0);
}

TEST_F(PresenterTest, AWindowThatShowsASheetGetsAFloatingPanelInstead) {
    // Makes the window look occupied without a first sheet being shown.
    window->setProperty("sorvantoSheetCount", 1);
    presentInBackground();
    ASSERT_TRUE(QTest::qWaitFor([&] { return floatingPanel() != nullptr; }, 10000));
    EXPECT_EQ(attachedSheet(), nullptr);
    QQuickWindow* panel = floatingPanel();
    EXPECT_EQ(panel->width(), 480);
    RunningAppsSheetView* view = viewOf(panel);
    ASSERT_NE(view, nullptr);
    view->cancel();
    EXPECT_TRUE(std::holds_alternative<Decisions::Cancel>(waitForDecision()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return floatingPanel() == nullptr; }, 5000));
}

TEST_F(PresenterTest, CancellingTheWaitingTaskCancelsAndClosesTheSheet) {
    presentInBackground();
    ASSERT_TRUE(QTest::qWaitFor([&] { return attachedSheet() != nullptr; }, 10000));
    // Stopping the waiting task counts as a cancel, not as Unavailable, and the task still
    // delivers its result.
    task.cancel();
    EXPECT_TRUE(std::holds_alternative<Decisions::Cancel>(waitForDecision()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return attachedSheet() == nullptr; }, 5000));
}

TEST_F(PresenterTest, WithoutAnEngineOrOnTheGuiThreadNoSheetCanBeShown) {
    // On the GUI thread the presenter must not wait.
    EXPECT_TRUE(std::holds_alternative<Decisions::Unavailable>(P::present(request, apps.runtime())));
    // The second case runs on a worker thread, where waiting is allowed, but has no engine to
    // build the sheet. The direct call above did not touch decision, so the answer read here comes
    // from this task.
    P::setEngine(nullptr);
    presentInBackground();
    EXPECT_TRUE(std::holds_alternative<Decisions::Unavailable>(waitForDecision()));
    EXPECT_EQ(attachedSheet(), nullptr);
}

}  // namespace
}  // namespace sorvanto::testsupport
