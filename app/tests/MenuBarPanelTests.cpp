/*
 * Drives the menu-bar panel over made-up machine data: the state tests call MenuBarPanel directly,
 * the view tests load its QML window and click, hover and type in it, and one test does so with
 * the About window. PanelHarness gives the panel a system monitor whose work waits in a queue
 * until runJobs() carries it out and hands the results on. HealthHarness adds a store for the
 * grade and the recommendation, and the running-apps harness adds fixture processes that a test
 * can declare hung. The panel and its actions refer to these harnesses, so a test makes the engine
 * and the harnesses first, then the panel, then its window, and they go in the reverse order.
 */
#include <QApplication>
#include <QQuickItem>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <signal.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "app/MenuBarPanel.h"
#include "model/StatsStore.h"
#include "monitor/tests/RunningAppsFixture.h"
#include "tests/support/FakeMac.h"
#include "tests/support/FixtureApplications.h"
#include "kit/KitSetup.h"

namespace sorvanto {
namespace menu_bar_panel_tests {

// A monitor over an empty fixture tree whose off-thread work waits until the test runs it.
struct PanelHarness {
    // The callbacks given to the monitor hold `this`, so a harness has to stay where it was made
    // for as long as its monitor lives.
    PanelHarness() : folder("panel") {
        std::filesystem::create_directories(folder / "proc");
        std::filesystem::create_directories(folder / "sys/class/net");
        // The little that the monitor finds under its two roots: one line of CPU counters, a boot
        // time, and a folder without network interfaces.
        std::ofstream(folder / "proc/stat") << "cpu  1 1 1 1\nbtime 0\n";
        monitor::SystemMonitor::Environment env;
        env.roots = {folder / "proc", folder / "sys"};
        // Keeps no callback, so a timer never fires here and samples come only from queued jobs.
        // The count goes up on start, and the returned function takes it down on stop, so `timers`
        // is the number of timers now running.
        env.startTimer = [this](std::chrono::milliseconds, std::function<void()>) {
            ++timers;
            return std::function<void()>([this] { --timers; });
        };
        // Queues the work in place of starting a thread. The null worker leaves nobody to wait
        // for, and a test can look at the state between a request and its result.
        env.launch = [this](std::function<void(const monitor::SystemMonitor::CancelTest&)> work) {
            jobs.push_back(std::move(work));
            return std::unique_ptr<monitor::SystemMonitor::Worker>();
        };
        // Read when the job runs and not when it is queued, so a test may set `details` up to its
        // call of runJobs().
        env.gatherDetails = [this](const monitor::SystemMonitor::CancelTest&) { return details; };
        env.readExternalVolumes = [this] { return std::vector<VolumeInfo>{}; };
        env.purgeMemory = [this] { return purgeProblem; };
        // Notes the volume and reports success, so a test can tell which volume was meant without
        // unmounting anything.
        env.eject = [this](const VolumeInfo& volume) {
            ejected.push_back(volume.url);
            return true;
        };
        monitor = std::make_unique<monitor::SystemMonitor>(main, env);
    }
    // Runs jobs until none is left, including those queued by a job or by its result. The main
    // executor runs after each job, so a job's result has arrived before the next one starts. The
    // cancel test answers false, so no job is told to stop early.
    void runJobs() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job([] { return false; });
            main.runAll();
        }
    }

    testsupport::TemporaryFolder folder;
    concurrency::ManualExecutor main;
    int timers = 0;
    std::deque<std::function<void(const monitor::SystemMonitor::CancelTest&)>> jobs;
    monitor::SystemMonitor::Details details;
    std::vector<std::string> ejected;
    // What freeing memory answers: nothing when it worked.
    std::optional<std::string> purgeProblem;
    // Declared last and so destroyed first, while the executor, the queue and the counters its
    // callbacks use still exist.
    std::unique_ptr<monitor::SystemMonitor> monitor;
};

// The panel's window over `panel`, kept open without focus, shown and exposed.
std::unique_ptr<QObject> panelWindow(QQmlEngine& engine, MenuBarPanel& panel) {
    // The caller owns the returned object and has to let it go before the panel and the engine.
    // `keepOpen` lets a test go on when the window does not have the focus.
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Sorvanto/App/MenuBarPanelWindow.qml")));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{QStringLiteral("panel"), QVariant::fromValue(static_cast<QObject*>(&panel))},
         {QStringLiteral("keepOpen"), true}}));
    EXPECT_TRUE(object) << component.errorString().toStdString();
    // The cast of a null object gives null, so a failed load is reported above and returned as it
    // is; the caller's own ASSERT then ends the test.
    if (auto* window = qobject_cast<QQuickWindow*>(object.get())) {
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    return object;
}

// An engine with the kit, in a QApplication made first when the process has none.
std::unique_ptr<QQmlEngine> panelEngine() {
    // QApplication keeps references to the argument count and the argument list for its whole
    // life, so both are static and outlast this call.
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    // The application stays until the process ends, because later tests find it through instance()
    // and only one may exist.
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
    KitSetup::installApplication();
    auto engine = std::make_unique<QQmlEngine>();
    KitSetup::installEngine(*engine);
    return engine;
}

TEST(MenuBarPanelState, OnScreenSubscribesOnceAndPages) {
    PanelHarness h;
    MenuBarPanel panel(*h.monitor, {});
    QSignalSpy detail(&panel, &MenuBarPanel::detailChanged);
    panel.setOnScreen(true);
    // Repeated on purpose: showing a panel that is already shown must not add a second subscriber,
    // which a single hide could not take away.
    panel.setOnScreen(true);
    EXPECT_EQ(h.monitor->subscribers(), 1);
    EXPECT_EQ(h.timers, 1);

    panel.show(QStringLiteral("memory"));
    EXPECT_EQ(panel.detail(), QStringLiteral("memory"));
    EXPECT_EQ(panel.page().value(QStringLiteral("action")).toString(), QStringLiteral("Free Up"));
    panel.show(QStringLiteral("apps-and-more"));
    EXPECT_EQ(panel.detail(), QString()) << "an unknown page shows the tiles";
    // Two changes, from the tiles to memory and from memory back to the tiles.
    EXPECT_EQ(detail.count(), 2);

    panel.setOnScreen(false);
    // The second hide finds no subscription left and must not take the count below zero. With the
    // last subscriber the timer stops too.
    panel.setOnScreen(false);
    EXPECT_EQ(h.monitor->subscribers(), 0);
    EXPECT_EQ(h.timers, 0);
}

TEST(MenuBarPanelState, DeviceRowsEjectTheirOwnVolume) {
    PanelHarness h;
    h.details.externalVolumes = {VolumeInfo{"/media/u/A", "A", 10, 5, 5}, VolumeInfo{"/media/u/B", "B", 10, 5, 5}};
    MenuBarPanel panel(*h.monitor, {});
    panel.setOnScreen(true);
    // Showing the panel queued the reading of the details; the volumes are listed only after the
    // job has run and its result has come back.
    h.runJobs();
    const auto rows = panel.devices();
    ASSERT_EQ(rows.size(), 2);
    // The index a row carries is the argument that eject() takes, so the second row has to carry
    // 1.
    EXPECT_EQ(rows[1].toMap().value(QStringLiteral("volumeIndex")).toInt(), 1);
    panel.eject(7);  // out of range: nothing
    panel.eject(-1);
    // Run before looking, so that an eject wrongly queued by 7 or -1 would have left its volume in
    // `ejected`.
    h.runJobs();
    EXPECT_TRUE(h.ejected.empty());
    panel.eject(1);
    // True from the request until the job has run and its result has been delivered, which is why
    // it is read on both sides of runJobs().
    EXPECT_TRUE(panel.ejecting());
    h.runJobs();
    EXPECT_EQ(h.ejected, std::vector<std::string>{"/media/u/B"});
    EXPECT_FALSE(panel.ejecting());
    panel.setOnScreen(false);
}

TEST(MenuBarPanelState, EmptyTrashButtonIsDisabledWhileItRuns) {
    PanelHarness h;
    MenuBarPanel panel(*h.monitor, {});
    // The page is opened without putting the panel on screen, so no subscription queues readings
    // of its own and the job count further down is the button's alone.
    panel.show(QStringLiteral("storage"));
    EXPECT_TRUE(panel.page().value(QStringLiteral("actionEnabled")).toBool());
    panel.runPageAction();
    EXPECT_FALSE(panel.page().value(QStringLiteral("actionEnabled")).toBool());
    panel.runPageAction();
    // The second press found the action still running and queued nothing: one job and not two.
    EXPECT_EQ(h.jobs.size(), 1u);
    h.runJobs();
    EXPECT_TRUE(panel.page().value(QStringLiteral("actionEnabled")).toBool());
}

// The panel's window as a user meets it: shown, its tiles clicked, Escape pressed.
TEST(MenuBarPanelView, TilesOpenTheirPagesAndEscapeReturns) {
    // Made first, as it brings the application that the windows need, and destroyed last, after
    // the window that uses it.
    std::unique_ptr<QQmlEngine> engine = panelEngine();

    PanelHarness h;
    MenuBarPanel panel(*h.monitor, {});
    std::unique_ptr<QObject> object = panelWindow(*engine, panel);
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_TRUE(window);
    // Keys go to the active window, so Escape would be lost if the test went on before the
    // activation had come through.
    window->requestActivate();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_TRUE(panel.isOnScreen()) << "showing the panel subscribes it";
    EXPECT_EQ(h.monitor->subscribers(), 1);
    // Header 79, page area 275, separator 17, footer 43.
    EXPECT_EQ(window->size(), QSize(430, 414));

    auto* tiles = window->findChild<QQuickItem*>(QStringLiteral("tiles"));
    auto* page = window->findChild<QQuickItem*>(QStringLiteral("page"));
    ASSERT_TRUE(tiles && page);

    // The CPU tile: left column, below the storage tile (76 high, 10 apart).
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(10 + 100, 79 + 76 + 10 + 28));
    EXPECT_EQ(panel.detail(), QStringLiteral("cpu"));
    // What the state names takes clicks at once, before its fade-in has drawn a frame.
    EXPECT_TRUE(page->isVisible() && page->isEnabled());
    // The tiles still lie under the incoming page, so they are disabled at once and a click on the
    // page cannot open another tile.
    EXPECT_FALSE(tiles->isEnabled());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(panel.detail(), QString());
    EXPECT_TRUE(tiles->isVisible() && tiles->isEnabled());
    // The network tile: right column, below the memory tile.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(10 + 210 + 100, 79 + 76 + 10 + 100));
    EXPECT_EQ(panel.detail(), QStringLiteral("network"));
    QTest::keyClick(window, Qt::Key_Escape);
    // A page's button, once pressed, leaves Escape to the panel.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(10 + 210 + 100, 79 + 38));
    ASSERT_EQ(panel.detail(), QStringLiteral("memory"));
    // The page area ends at 79 + 275 = 354. The click at y 337 lies 17 above that edge, on the
    // button at the foot of the page.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(10 + 200, 79 + 275 - 4 - 13));
    // The job that frees the memory is still queued, so the monitor stays busy until runJobs()
    // further down.
    EXPECT_TRUE(h.monitor->isFreeingMemory()) << "the page's button was pressed";
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(panel.detail(), QString());
    h.runJobs();
    // From the tiles, Escape closes the panel.
    ASSERT_TRUE(window->isVisible());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());

    window->hide();
    // Events still waiting are handled before the panel is asked whether it is on screen.
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel.isOnScreen());
    EXPECT_EQ(h.monitor->subscribers(), 0) << "hiding it ends the subscription";
}

// About shows the application's own icon, and Escape closes it as the close shortcut does.
TEST(AboutView, ShowsTheApplicationsIconAndEscapeClosesIt) {
    std::unique_ptr<QQmlEngine> engine = panelEngine();
    QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Sorvanto/App/AboutWindow.qml")));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_TRUE(window);
    auto* icon = window->findChild<QQuickItem*>(QStringLiteral("aboutIcon"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->property("source").toUrl(), QUrl(QStringLiteral("qrc:/sorvanto/app/AppIcon.svg")));
    // The same resource under its file name, ":/" in place of "qrc:/". The source property would
    // hold the right address even if the picture were missing from the program.
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/sorvanto/app/AppIcon.svg")));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
}

// The panel's grade line and recommendation row over a store with a threat pending.
struct HealthHarness {
    HealthHarness() : folder("panel-health"), stats(folder.path()) {
        // One pending threat is enough for the grade "Critical" and for the first recommendation;
        // tests that want the healthy case set it back to 0.
        stats.setPendingThreats(1);
        // Half of the volume is free, so no recommendation about space comes first once the threat
        // is gone. In MainWindowViewTests.cpp only a tenth is free, and space is among the
        // recommendations.
        runtime.startupVolume = [] { return std::optional<VolumeInfo>(VolumeInfo{"/", "Data", 1000, 500, 500}); };
        runtime.deviceName = [] { return std::string("iMac"); };
    }
    // The functions hold `this`, so the harness has to outlive a panel made with them. The flag is
    // a parameter that ends with this call and is therefore captured by value.
    MenuBarPanel::Actions actions(bool showRecommendations) {
        MenuBarPanel::Actions result;
        result.openMain = [this](std::optional<ModuleKind> module) { opened.push_back(module); };
        // Built from the store at each call, so a change to the store shows the next time the
        // panel is asked for its health.
        result.snapshot = [this] { return ActivitySnapshot::live(stats, runtime); };
        result.showRecommendations = [showRecommendations] { return showRecommendations; };
        return result;
    }
    // Members are made in the order of declaration, and the store opens in this folder, so the
    // folder has to come first.
    testsupport::TemporaryFolder folder;
    StatsStore stats;
    ActivitySnapshot::Runtime runtime;
    std::vector<std::optional<ModuleKind>> opened;
};

TEST(MenuBarPanelState, HealthLineAndFirstRecommendationFollowTheStore) {
    PanelHarness h;
    HealthHarness health;
    MenuBarPanel panel(*h.monitor, health.actions(true));
    QVariantMap map = panel.health();
    EXPECT_EQ(map["title"].toString(), "Critical");
    EXPECT_EQ(map["color"].value<QColor>(), QColor(255, 81, 81));
    QVariantMap first = map["recommendation"].toMap();
    EXPECT_EQ(first["title"].toString(), "Remove found threats");
    EXPECT_EQ(first["module"].toString(), "protection");

    health.stats.setPendingThreats(0);
    // Asked anew: the map read before the change is a copy and still says "Critical".
    map = panel.health();
    EXPECT_EQ(map["title"].toString(), "Excellent");
    EXPECT_EQ(map["recommendation"].toMap()["module"].toString(), "performance") << "maintenance comes next";

    MenuBarPanel hidden(*h.monitor, health.actions(false));
    EXPECT_EQ(hidden.health()["title"].toString(), "Excellent");
    // Turning recommendations off leaves the grade line and takes out the whole key, so a reader
    // checks for the key and not for an empty title.
    EXPECT_FALSE(hidden.health().contains("recommendation"));
    // Without a snapshot function there is nothing to grade, and the map is empty.
    MenuBarPanel without(*h.monitor, {});
    EXPECT_TRUE(without.health().isEmpty());
}

TEST(MenuBarPanelView, TheRecommendationRowOpensItsModule) {
    std::unique_ptr<QQmlEngine> engine = panelEngine();

    PanelHarness h;
    HealthHarness health;
    MenuBarPanel panel(*h.monitor, health.actions(true));
    std::unique_ptr<QObject> object = panelWindow(*engine, panel);
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_TRUE(window);
    // One optional row: 10 above it and 52 of its own.
    EXPECT_EQ(window->size(), QSize(430, 476));
    // The row begins 10 below the page area, at 364, and is 52 high, so its middle is at 390; 215
    // is half the width of 430.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(215, 79 + 275 + 10 + 26));
    ASSERT_EQ(health.opened.size(), 1u);
    EXPECT_EQ(health.opened.front(), ModuleKind::protection);
    window->hide();
}

// A text of the panel that needs more than one line gets the room the panel has: the memory
// tile's failure over two lines inside its tile, clear of its link, and the recommendation's
// whole detail.
TEST(MenuBarPanelView, LongTextsUseTheRoomTheyHave) {
    std::unique_ptr<QQmlEngine> engine = panelEngine();
    PanelHarness h;
    // A text here means that freeing the memory failed; an empty optional would mean success.
    h.purgeProblem = "no password prompt";
    HealthHarness health;
    health.stats.setPendingThreats(0);  // maintenance is the first recommendation
    MenuBarPanel panel(*h.monitor, health.actions(true));
    std::unique_ptr<QObject> object = panelWindow(*engine, panel);
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_TRUE(window);
    panel.freeUpMemory();
    // The failure reaches the panel only when the queued job has run and its answer has been
    // delivered.
    h.runJobs();

    auto* status = window->findChild<QQuickItem*>(QStringLiteral("memoryStatus"));
    ASSERT_TRUE(status);
    // The reason is not shown word for word: the tile turns "no password prompt" into a sentence
    // for the user.
    EXPECT_EQ(status->property("text").toString(), QStringLiteral("Free Up could not ask for a password"));
    EXPECT_FALSE(status->property("truncated").toBool());
    // Measured by the width of the drawn text, since an item may be wider than its text. The right
    // edge has to stay 8 clear of the tile's edge.
    EXPECT_LE(status->x() + status->property("contentWidth").toReal(), status->parentItem()->width() - 8);

    auto* detail = window->findChild<QQuickItem*>(QStringLiteral("recommendationDetail"));
    ASSERT_TRUE(detail);
    ASSERT_EQ(panel.health()["recommendation"].toMap()["module"].toString(), QStringLiteral("performance"));
    EXPECT_FALSE(detail->property("truncated").toBool()) << detail->property("text").toString().toStdString();
    window->hide();
}

using AppsHarness = monitor::fixture::RunningAppsHarness;

// The panel's actions with the reason lines written for the harness's clock.
MenuBarPanel::Actions appsActions(AppsHarness& apps) {
    // The clock is the harness's, held by reference, so the harness has to outlive the panel. The
    // same clock gives the time until which an ignored app stays ignored, as a test below checks.
    MenuBarPanel::Actions result;
    result.now = [&apps] { return apps.clock.now(); };
    return result;
}

// Gives an empty string when the value is no map or has no id, so a comparison fails instead of
// crashing.
QString id(const QVariant& concern) { return concern.toMap().value(QStringLiteral("id")).toString(); }

TEST(MenuBarPanelState, ConcernsFollowTheAppsMonitorAndItsActionsReachTheProcesses) {
    PanelHarness h;
    AppsHarness apps;
    testsupport::FixtureApp alpha(apps.folder, "Alpha", testsupport::fixturePlist("com.example.alpha", "Alpha"));
    testsupport::FixtureApp beta(apps.folder, "Beta", testsupport::fixturePlist("com.example.beta", "Beta"));
    testsupport::FixtureApp gamma(apps.folder, "Gamma", testsupport::fixturePlist("com.example.gamma", "Gamma"));
    const pid_t alphaPID = alpha.launch(), betaPID = beta.launch(), gammaPID = gamma.launch();
    // The test ends here if a launch failed: a signal sent to process 0 or to a negative number
    // would reach a whole group of processes.
    ASSERT_TRUE(alphaPID > 0 && betaPID > 0 && gammaPID > 0);
    // The processes run normally; this table is what the monitor is told when it asks whether they
    // respond.
    for (pid_t pid : {alphaPID, betaPID, gammaPID}) apps.hung[pid] = true;

    MenuBarPanel panel(*h.monitor, &apps.make(), appsActions(apps));
    QSignalSpy changed(&panel, &MenuBarPanel::concernsChanged);
    panel.setOnScreen(true);
    EXPECT_EQ(h.monitor->subscribers(), 1);
    EXPECT_EQ(apps.monitor->subscribers(), 1) << "the panel subscribes to both monitors while shown";
    apps.runJob();
    EXPECT_TRUE(panel.concerns().isEmpty()) << "one unresponsive answer is no hang yet";
    EXPECT_TRUE(panel.concernSummary().isEmpty());

    // The second unresponsive answer in a row makes the hang, so the three concerns appear with
    // this sample and not with the first.
    apps.tickAndRead();
    EXPECT_GE(changed.count(), 1);
    QVariantList concerns = panel.concerns();
    ASSERT_EQ(concerns.size(), 3);
    const QVariantMap first = concerns[0].toMap();
    EXPECT_EQ(first["id"].toString(), "com.example.alpha");
    EXPECT_EQ(first["name"].toString(), "Alpha");
    EXPECT_EQ(first["reason"].toString(), "Not responding");
    EXPECT_TRUE(first["notResponding"].toBool());
    EXPECT_EQ(first["icon"].toString(), QString::fromStdString(alpha.bundlePath()));
    EXPECT_EQ(first["question"].toString(), "Force quit Alpha? Unsaved changes will be lost.");
    // Both numbers are 3, as each listed app is hung. An app listed for its use of resources would
    // count in the first only, as the view test below shows with 2 and 1.
    const QVariantMap summary = panel.concernSummary();
    EXPECT_EQ(summary["headline"].toString(), "3 apps need attention, 3 not responding");
    EXPECT_EQ(summary["detail"].toString(), "Review them to quit or ignore.");
    EXPECT_TRUE(summary["notResponding"].toBool());

    panel.show(QStringLiteral("apps"));
    EXPECT_EQ(panel.detail(), QStringLiteral("apps"));
    EXPECT_EQ(panel.page()["title"].toString(), "Apps Needing Attention");
    EXPECT_TRUE(panel.page()["action"].toString().isEmpty()) << "the page has no button";

    // An id no longer listed reaches nothing.
    panel.forceQuitApp(QStringLiteral("com.example.nothing"));
    panel.quitApp(QString());
    EXPECT_TRUE(alpha.isRunning(alphaPID) && beta.isRunning(betaPID) && gamma.isRunning(gammaPID));

    // Quit asks; the list changes at a later sample.
    panel.quitApp(QStringLiteral("com.example.beta"));
    // The signal that ended the process tells the two ways apart: SIGTERM is a request that a
    // program may handle, SIGKILL cannot be refused.
    EXPECT_EQ(beta.waitForEnd(betaPID), SIGTERM);
    // Beta has already ended but is still listed, as no sample has been taken since.
    EXPECT_EQ(panel.concerns().size(), 3);
    // Force quit ends the process and takes the concern off at once.
    panel.forceQuitApp(QStringLiteral("com.example.alpha"));
    EXPECT_EQ(alpha.waitForEnd(alphaPID), SIGKILL);
    concerns = panel.concerns();
    // Alpha is off the list without a new sample; Beta, which has ended, and Gamma remain.
    ASSERT_EQ(concerns.size(), 2);
    EXPECT_EQ(id(concerns[0]), "com.example.beta");
    // Ignoring takes it off at once and remembers it for a day.
    panel.ignoreApp(QStringLiteral("com.example.gamma"));
    concerns = panel.concerns();
    ASSERT_EQ(concerns.size(), 1);
    EXPECT_EQ(id(concerns[0]), "com.example.beta");
    const auto ignored = apps.defaults.doubleDictionary(monitor::RunningAppsMonitor::kIgnoredAppsKey);
    ASSERT_TRUE(ignored && ignored->count("com.example.gamma"));
    // The entry holds the moment the ignoring ends, in seconds since 1970: a day is 24 × 60 × 60 =
    // 86'400 seconds after the harness's present time.
    EXPECT_EQ(ignored->at("com.example.gamma"), secondsSince1970(apps.clock.now()) + 86'400);
    // Ignoring changes only the list and sends the process nothing.
    EXPECT_TRUE(gamma.isRunning(gammaPID));

    apps.tickAndRead();
    EXPECT_TRUE(panel.concerns().isEmpty()) << "Beta has gone, Gamma is ignored";
    EXPECT_EQ(panel.appsAllClear(), "All apps respond and use normal resources.");

    panel.setOnScreen(false);
    // Hiding the panel ends its subscription here as well, and without subscribers the apps
    // monitor stops sampling.
    EXPECT_EQ(apps.monitor->subscribers(), 0);
    EXPECT_FALSE(apps.monitor->isSampling());
}

// The first item under `root` named `name`, depth first, including items that are not visible.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    // A null root is allowed, so a search inside a card that has gone gives null again and lookups
    // can be nested without a check between them.
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

// An item that is faded out still counts as visible, so its own opacity is asked too. Null counts
// as not shown, which lets a test ask for items that may not exist.
bool shows(QQuickItem* item) { return item && item->isVisible() && item->opacity() > 0; }

// Aims at the item's middle wherever the layout has put it. A failed ASSERT leaves only this
// helper, so the test is marked as failed but goes on with its next line.
void click(QQuickWindow* window, QQuickItem* item) {
    ASSERT_TRUE(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}

TEST(MenuBarPanelView, TheConcernsRowAndTheAppsPageFollowTheMonitor) {
    std::unique_ptr<QQmlEngine> engine = panelEngine();
    PanelHarness h;
    AppsHarness apps;
    testsupport::FixtureApp alpha(apps.folder, "Alpha", testsupport::fixturePlist("com.example.alpha", "Alpha"));
    testsupport::FixtureApp beta(apps.folder, "Beta", testsupport::fixturePlist("com.example.beta", "Beta"));
    const pid_t alphaPID = alpha.launch(), betaPID = beta.launch();
    ASSERT_TRUE(alphaPID > 0 && betaPID > 0);
    // Both answer at first; once the memory is made tiny, both hold too much of it. Then Alpha
    // hangs.
    apps.hung[alphaPID] = false;
    apps.hung[betaPID] = false;

    MenuBarPanel panel(*h.monitor, &apps.make(), appsActions(apps));
    std::unique_ptr<QObject> object = panelWindow(*engine, panel);
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_TRUE(window);
    QQuickItem* root = window->contentItem();
    EXPECT_EQ(apps.monitor->subscribers(), 1);
    apps.runJob();
    EXPECT_EQ(window->size(), QSize(430, 414)) << "no concerns: no row";
    EXPECT_FALSE(shows(findItem(root, "menu-app-concerns")));

    apps.physicalMemory = 1;
    apps.tickAndRead();
    ASSERT_EQ(panel.concerns().size(), 2);
    // The display server answers a resize when it gets to it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->size() == QSize(430, 476); }))
        << "the row: 10 above it, 52 of its own";
    QQuickItem* row = findItem(root, "menu-app-concerns");
    ASSERT_TRUE(shows(row));
    EXPECT_EQ(findItem(row, "concernHeadline")->property("text").toString(), "2 apps use a lot of resources");
    EXPECT_EQ(findItem(row, "concernDetail")->property("text").toString(), "Review them to quit or ignore.");
    EXPECT_EQ(findItem(row, "concernSymbol")->property("name").toString(), "gauge.with.dots.needle.67percent");

    apps.hung[alphaPID] = true;
    // Two samples are needed, because one unresponsive answer is no hang yet.
    apps.tickAndRead();
    apps.tickAndRead();
    // Both apps are still listed for their memory, and only Alpha is hung, hence 2 and 1. One hung
    // app is enough to change the symbol to the warning.
    EXPECT_EQ(findItem(row, "concernHeadline")->property("text").toString(), "2 apps need attention, 1 not responding");
    EXPECT_EQ(findItem(row, "concernSymbol")->property("name").toString(), "exclamationmark.triangle.fill");

    click(window, row);
    EXPECT_EQ(panel.detail(), QStringLiteral("apps"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->size() == QSize(430, 414); })) << "a page hides the row";

    // The cards name their buttons alike, so a part is looked up inside its own card, and the card
    // by the id of its app.
    const auto card = [&](const char* key) { return findItem(root, QStringLiteral("app-concern:") + key); };
    const auto part = [&](const char* key, const char* name) { return findItem(card(key), QString::fromLatin1(name)); };
    // The page fades in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(card("com.example.alpha")) && shows(card("com.example.beta")); }));
    // A hung application cannot be asked to quit, and forcing it is the first choice.
    EXPECT_FALSE(shows(part("com.example.alpha", "quit")));
    EXPECT_EQ(part("com.example.alpha", "forceQuit")->property("kind").toString(), "primary");
    EXPECT_TRUE(shows(part("com.example.beta", "quit")));
    EXPECT_EQ(part("com.example.beta", "forceQuit")->property("kind").toString(), "secondary");

    // One confirmation at a time: it moves to the card last asked, whose actions it hides.
    click(window, part("com.example.alpha", "forceQuit"));
    EXPECT_TRUE(shows(part("com.example.alpha", "confirmation")));
    EXPECT_FALSE(shows(part("com.example.alpha", "forceQuit")));
    click(window, part("com.example.beta", "forceQuit"));
    EXPECT_FALSE(shows(part("com.example.alpha", "confirmation")));
    EXPECT_TRUE(shows(part("com.example.alpha", "forceQuit")));
    EXPECT_TRUE(shows(part("com.example.beta", "confirmation")));
    EXPECT_FALSE(shows(part("com.example.beta", "more")));
    click(window, part("com.example.beta", "cancel"));
    EXPECT_FALSE(shows(part("com.example.beta", "confirmation")));
    EXPECT_TRUE(beta.isRunning(betaPID));

    click(window, part("com.example.alpha", "forceQuit"));
    // This button carries the app's id in its name, so it can be found from the root without
    // confusing the cards.
    click(window, findItem(root, "confirm-force-quit:com.example.alpha"));
    EXPECT_EQ(alpha.waitForEnd(alphaPID), SIGKILL);
    // Pending events run first, so that the list can let go of its card before the search expects
    // to find none.
    QCoreApplication::processEvents();
    EXPECT_FALSE(card("com.example.alpha")) << "gone at once";

    // "More" holds the ignore.
    click(window, part("com.example.beta", "more"));
    // The menu is a pop-up and no item, so findItem() cannot see it. Its entry is then looked up
    // from the root, since an open menu is drawn in the window's overlay and not in the card.
    QObject* menu = part("com.example.beta", "more")->findChild<QObject*>(QStringLiteral("moreMenu"));
    ASSERT_TRUE(menu);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }));
    click(window, findItem(root, "ignore"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(card("com.example.beta"));
    EXPECT_TRUE(beta.isRunning(betaPID));
    QQuickItem* allClear = findItem(root, "appsAllClear");
    ASSERT_TRUE(shows(allClear));
    EXPECT_EQ(allClear->property("text").toString(), "All apps respond and use normal resources.");

    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(panel.detail(), QString());
    // The panel is back on its tiles, where a row would show; none does, as one app has ended and
    // the other is ignored.
    EXPECT_FALSE(shows(findItem(root, "menu-app-concerns")));
    window->hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(apps.monitor->subscribers(), 0);
}

// The tooltip named `tip` under `item` shows `text` once the pointer rests on the item.
void expectToolTip(QQuickWindow* window, QQuickItem* item, const char* tip, const QString& text) {
    ASSERT_TRUE(item);
    QObject* found = item->findChild<QObject*>(QString::fromLatin1(tip));
    ASSERT_TRUE(found) << tip;
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    // Two moves a pixel apart: if the pointer already rested on the middle, a single move there
    // would change nothing and might not count as hovering.
    QTest::mouseMove(window, centre - QPoint(1, 1));
    QTest::mouseMove(window, centre);
    // A tooltip comes up only after the pointer has rested for a while, hence the long limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return found->property("visible").toBool(); }, 5000)) << tip;
    EXPECT_EQ(found->property("text").toString(), text);
}

// The pointer on the eject button of a disk row tells "Eject"; on a page's back header, "Back". A
// page stays open while the panel is closed and shows again when it reopens.
TEST(MenuBarPanelView, EjectAndBackTellTheirActionsAndAPageOutlastsAClose) {
    std::unique_ptr<QQmlEngine> engine = panelEngine();
    PanelHarness h;
    h.details.externalVolumes = {VolumeInfo{"/media/u/Backup", "Backup", 10, 5, 5}};
    MenuBarPanel panel(*h.monitor, {});
    std::unique_ptr<QObject> object = panelWindow(*engine, panel);
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_TRUE(window);
    // Showing the window subscribed the panel, and its disk row appears once the queued reading
    // has delivered the volume.
    h.runJobs();
    QQuickItem* root = window->contentItem();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(findItem(root, "ejectButton")); }, 5000));
    expectToolTip(window, findItem(root, "ejectButton"), "ejectToolTip", QStringLiteral("Eject"));

    panel.show(QStringLiteral("cpu"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(findItem(root, "backHeader")); }, 5000));
    expectToolTip(window, findItem(root, "backHeader"), "backToolTip", QStringLiteral("Back"));

    window->hide();
    QCoreApplication::processEvents();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The open page is kept by the panel object, not by the window, so closing the window does not
    // lose it.
    EXPECT_EQ(panel.detail(), QStringLiteral("cpu"));
    EXPECT_TRUE(shows(findItem(root, "backHeader"))) << "the page shows again";
    window->hide();
    // Work queued by the window's second showing is run while the panel and the monitor still
    // exist.
    h.runJobs();
}

}  // namespace menu_bar_panel_tests
}  // namespace sorvanto
