// The main window's own ways to what a tray icon would offer, as a user meets them on a desktop
// without a tray: its More menu (the menu's panel as a window, Settings, About) and the
// application's in-window alert. The QML plugins are imported by MainWindowViewTests.cpp.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "app/AppAlert.h"
#include "app/tests/ShellHarness.h"
#include "kit/KitSetup.h"
#include "permissions/PermissionCenter.h"
#include "ui/manager/ManagerSession.h"

namespace sorvanto::testsupport {
namespace main_window_menu {

class MainWindowMenuTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ensureGuiApplication();
        KitSetup::installApplication();
        engine = std::make_unique<QQmlEngine>();
        KitSetup::installEngine(*engine);
        ManagerSession::installEngine(*engine);
        defaults->setBool(PermissionCenter::kSetupCompletedKey, true);
        permissions = std::make_unique<PermissionCenter>(grantedPermissions(), *defaults,
                                                         PermissionCenter::Scheduling{.main = &permissionsMain}, false);
        // The application's commands as the window calls them, counted.
        QQmlComponent made(engine.get());
        made.setData(R"(
            import QtQml
            QtObject {
                property bool menuBarExtraShown: false
                property var calls: []
                function openSettings() { calls = calls.concat(["settings"]) }
                function showAbout() { calls = calls.concat(["about"]) }
                function openPanelWindow() { calls = calls.concat(["panel"]) }
                function quit() { calls = calls.concat(["quit"]) }
            })",
                     QUrl());
        commands.reset(made.create());
        ASSERT_TRUE(commands) << made.errorString().toStdString();
    }

    void TearDown() override {
        window.reset();
        commands.reset();
        engine.reset();
        ShellTest::TearDown();
    }

    QQuickWindow& show() {
        makeState();
        QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Sorvanto/App/MainWindow.qml")));
        QObject* object = component.createWithInitialProperties({
            {QStringLiteral("appState"), QVariant::fromValue(state.get())},
            {QStringLiteral("permissions"), QVariant::fromValue(static_cast<QObject*>(permissions.get()))},
            {QStringLiteral("application"), QVariant::fromValue(commands.get())},
        });
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow*>(object));
        EXPECT_TRUE(window);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    QStringList calls() const { return commands->property("calls").toStringList(); }

    // An item by its object name anywhere in the window's item tree, pop-ups in its overlay too.
    static QQuickItem* findItem(QQuickWindow& window, const QString& name) {
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
            if (item->objectName() == name) return item;
            for (auto* child : item->childItems()) {
                if (auto* found = find(child)) return found;
            }
            return nullptr;
        };
        return find(window.contentItem());
    }

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<PermissionCenter> permissions;
    concurrency::ManualExecutor permissionsMain;
    std::unique_ptr<QObject> commands;
    std::unique_ptr<QQuickWindow> window;
};

// Without a menu-bar icon the window itself leads to what the icon's menu and panel hold: its
// More button opens a menu whose entries show the panel as a window, Settings and About, and
// quit. With the icon showing in a tray the button is not there.
TEST_F(MainWindowMenuTest, WithoutATrayTheMoreMenuReachesThePanelSettingsAndAbout) {
    QQuickWindow& shown = show();
    auto* button = shown.findChild<QQuickItem*>(QStringLiteral("applicationMenuButton"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    const auto choose = [&](const QString& entryName) {
        QTest::mouseClick(&shown, Qt::LeftButton, {}, centre);
        QQuickItem* entry = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                entry = findItem(shown, entryName);
                return entry && entry->isVisible() && entry->width() > 0 && entry->opacity() == 1;
            },
            5000))
            << entryName.toStdString();
        if (!entry) return;
        // The whole menu lies inside the window.
        const QRectF box(entry->mapToScene(QPointF(0, 0)), entry->size());
        EXPECT_TRUE(QRectF(0, 0, shown.width(), shown.height()).contains(box)) << entryName.toStdString();
        QTest::mouseClick(&shown, Qt::LeftButton, {}, box.center().toPoint());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !findItem(shown, entryName) || !entry->isVisible(); }, 5000));
    };
    choose(QStringLiteral("aboutEntry"));
    choose(QStringLiteral("openPanelEntry"));
    choose(QStringLiteral("settingsEntry"));
    EXPECT_EQ(calls(), (QStringList{"about", "panel", "settings"}));

    commands->setProperty("menuBarExtraShown", true);
    EXPECT_FALSE(button->isVisible());
}

// An application alert meant for the main window shows inside it, over everything, with its
// texts and buttons, and answers through the alert.
TEST_F(MainWindowMenuTest, AnApplicationAlertShowsInTheWindowAndAnswers) {
    QQuickWindow& shown = show();
    std::optional<bool> answer;
    AppAlert::shared().present(AppAlert::Question{.title = "Sorvanto can't check for updates",
                                                  .message = "The system's message bus is not running.",
                                                  .confirmTitle = "OK",
                                                  .warning = true,
                                                  .window = "main"},
                               [&answer](bool confirmed) { answer = confirmed; });
    QQuickItem* confirm = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The alert lies in the window's overlay.
            confirm = findItem(shown, QStringLiteral("appAlertConfirm"));
            return confirm && confirm->isVisible() && confirm->width() > 0;
        },
        5000));
    const QRectF box(confirm->mapToScene(QPointF(0, 0)), confirm->size());
    EXPECT_TRUE(QRectF(0, 0, shown.width(), shown.height()).contains(box));
    QTest::mouseClick(&shown, Qt::LeftButton, {}, box.center().toPoint());
    EXPECT_EQ(answer, std::optional<bool>(true));
    EXPECT_FALSE(AppAlert::shared().presented());
}

}  // namespace main_window_menu
}  // namespace sorvanto::testsupport
