#include <QApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/MenuBarPanel.h"
#include "model/StatsStore.h"
#include "tests/support/FakeMac.h"
#include "ui/kit/KitSetup.h"

namespace sorvanto {
namespace menu_bar_panel_tests {

// A monitor over an empty fixture tree whose off-thread work waits until the test runs it.
struct PanelHarness {
    PanelHarness() : folder("panel") {
        std::filesystem::create_directories(folder / "proc");
        std::filesystem::create_directories(folder / "sys/class/net");
        std::ofstream(folder / "proc/stat") << "cpu  1 1 1 1\nbtime 0\n";
        monitor::SystemMonitor::Environment env;
        env.roots = {folder / "proc", folder / "sys"};
        env.startTimer = [this](std::chrono::milliseconds, std::function<void()>) {
            ++timers;
            return std::function<void()>([this] { --timers; });
        };
        env.launch = [this](std::function<void(const monitor::SystemMonitor::CancelTest&)> work) {
            jobs.push_back(std::move(work));
            return std::unique_ptr<monitor::SystemMonitor::Worker>();
        };
        env.gatherDetails = [this](const monitor::SystemMonitor::CancelTest&) { return details; };
        env.readExternalVolumes = [this] { return std::vector<VolumeInfo>{}; };
        env.eject = [this](const VolumeInfo& volume) {
            ejected.push_back(volume.url);
            return true;
        };
        monitor = std::make_unique<monitor::SystemMonitor>(main, env);
    }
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
    std::unique_ptr<monitor::SystemMonitor> monitor;
};

// The panel's window over `panel`, kept open without focus.
std::unique_ptr<QObject> panelWindow(QQmlEngine& engine, MenuBarPanel& panel) {
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Sorvanto/App/MenuBarPanelWindow.qml")));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{QStringLiteral("panel"), QVariant::fromValue(static_cast<QObject*>(&panel))},
         {QStringLiteral("keepOpen"), true}}));
    EXPECT_TRUE(object) << component.errorString().toStdString();
    return object;
}

// An engine with the kit, in a QApplication made first when the process has none.
std::unique_ptr<QQmlEngine> panelEngine() {
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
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
    panel.setOnScreen(true);
    EXPECT_EQ(h.monitor->subscribers(), 1);
    EXPECT_EQ(h.timers, 1);

    panel.show(QStringLiteral("memory"));
    EXPECT_EQ(panel.detail(), QStringLiteral("memory"));
    EXPECT_EQ(panel.page().value(QStringLiteral("action")).toString(), QStringLiteral("Free Up"));
    panel.show(QStringLiteral("apps-and-more"));
    EXPECT_EQ(panel.detail(), QString()) << "an unknown page shows the tiles";
    EXPECT_EQ(detail.count(), 2);

    panel.setOnScreen(false);
    panel.setOnScreen(false);
    EXPECT_EQ(h.monitor->subscribers(), 0);
    EXPECT_EQ(h.timers, 0);
}

TEST(MenuBarPanelState, DeviceRowsEjectTheirOwnVolume) {
    PanelHarness h;
    h.details.externalVolumes = {VolumeInfo{"/media/u/A", "A", 10, 5, 5}, VolumeInfo{"/media/u/B", "B", 10, 5, 5}};
    MenuBarPanel panel(*h.monitor, {});
    panel.setOnScreen(true);
    h.runJobs();
    const auto rows = panel.devices();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].toMap().value(QStringLiteral("volumeIndex")).toInt(), 1);
    panel.eject(7);  // out of range: nothing
    panel.eject(-1);
    h.runJobs();
    EXPECT_TRUE(h.ejected.empty());
    panel.eject(1);
    EXPECT_TRUE(panel.ejecting());
    h.runJobs();
    EXPECT_EQ(h.ejected, std::vector<std::string>{"/media/u/B"});
    EXPECT_FALSE(panel.ejecting());
    panel.setOnScreen(false);
}

TEST(MenuBarPanelState, EmptyTrashButtonIsDisabledWhileItRuns) {
    PanelHarness h;
    MenuBarPanel panel(*h.monitor, {});
    panel.show(QStringLiteral("storage"));
    EXPECT_TRUE(panel.page().value(QStringLiteral("actionEnabled")).toBool());
    panel.runPageAction();
    EXPECT_FALSE(panel.page().value(QStringLiteral("actionEnabled")).toBool());
    panel.runPageAction();
    EXPECT_EQ(h.jobs.size(), 1u);
    h.runJobs();
    EXPECT_TRUE(panel.page().value(QStringLiteral("actionEnabled")).toBool());
}

// The panel's window as a user meets it: shown, its tiles clicked, Escape pressed.
TEST(MenuBarPanelView, TilesOpenTheirPagesAndEscapeReturns) {
    std::unique_ptr<QQmlEngine> engine = panelEngine();

    PanelHarness h;
    MenuBarPanel panel(*h.monitor, {});
    std::unique_ptr<QObject> object = panelWindow(*engine, panel);
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->requestActivate();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_TRUE(panel.isOnScreen()) << "showing the panel subscribes it";
    EXPECT_EQ(h.monitor->subscribers(), 1);
    // Header 79, page area 275, separator 17, footer 43.
    EXPECT_EQ(window->size(), QSize(430, 414));

    // The CPU tile: left column, below the storage tile (76 high, 10 apart).
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(10 + 100, 79 + 76 + 10 + 28));
    EXPECT_EQ(panel.detail(), QStringLiteral("cpu"));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(panel.detail(), QString());
    // The network tile: right column, below the memory tile.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(10 + 210 + 100, 79 + 76 + 10 + 100));
    EXPECT_EQ(panel.detail(), QStringLiteral("network"));

    window->hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel.isOnScreen());
    EXPECT_EQ(h.monitor->subscribers(), 0) << "hiding it ends the subscription";
}

// The panel's grade line and recommendation row over a store with a threat pending.
struct HealthHarness {
    HealthHarness() : folder("panel-health"), stats(folder.path()) {
        stats.setPendingThreats(1);
        runtime.startupVolume = [] { return std::optional<VolumeInfo>(VolumeInfo{"/", "Data", 1000, 500, 500}); };
        runtime.deviceName = [] { return std::string("iMac"); };
    }
    MenuBarPanel::Actions actions(bool showRecommendations) {
        MenuBarPanel::Actions result;
        result.openMain = [this](std::optional<ModuleKind> module) { opened.push_back(module); };
        result.snapshot = [this] { return ActivitySnapshot::live(stats, runtime); };
        result.showRecommendations = [showRecommendations] { return showRecommendations; };
        return result;
    }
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
    map = panel.health();
    EXPECT_EQ(map["title"].toString(), "Excellent");
    EXPECT_EQ(map["recommendation"].toMap()["module"].toString(), "performance") << "maintenance comes next";

    MenuBarPanel hidden(*h.monitor, health.actions(false));
    EXPECT_EQ(hidden.health()["title"].toString(), "Excellent");
    EXPECT_FALSE(hidden.health().contains("recommendation"));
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
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // One optional row: 10 above it and 52 of its own.
    EXPECT_EQ(window->size(), QSize(430, 476));
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(215, 79 + 275 + 10 + 26));
    ASSERT_EQ(health.opened.size(), 1u);
    EXPECT_EQ(health.opened.front(), ModuleKind::protection);
    window->hide();
}

}  // namespace menu_bar_panel_tests
}  // namespace sorvanto
