// The application as it starts: its own start-up and windows, on a home of the test's own and a
// private message bus with a stand-in notification service, driven through the paths the
// application wires between its parts. Its own process: the start-up installs process-wide
// services.

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "app/SorvantoApp.h"
#include "platform/UserHome.h"
#include "modules/protection/pane/ProtectionNotifications.h"
#include "permissions/PermissionCenter.h"
#include "platform/UserDefaults.h"
#include "tests/support/dbus/NotificationBus.h"
#include "kit/KitSetup.h"
#include "ui/manager/FileReveal.h"
#include "ui/manager/ManagerSession.h"

Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_AppPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_FlowPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_ProtectionModulePlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_ProtectionPanePlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_ManagerPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_SheetsPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_HealthAlertsPanePlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_CheckupPanePlugin)

namespace sorvanto {
namespace {

using testsupport::FakeNotificationService;
using testsupport::sendActionInvoked;
using testsupport::settleEvents;

// One home and one private message bus for the whole process: the application's session bus is
// opened once, on first use, from the environment set here before anything reads it.
class PrivateSession : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/sorvanto-wiring-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home() = pattern;
        platform::setCurrentUserHome(home());
        for (const auto& [variable, folder] : {std::pair{"XDG_CONFIG_HOME", ".config"},
                                               {"XDG_DATA_HOME", ".local/share"},
                                               {"XDG_STATE_HOME", ".local/state"},
                                               {"XDG_CACHE_HOME", ".cache"}}) {
            ::setenv(variable, (home() + "/" + folder).c_str(), 1);
        }
        static int argc = 1;
        static char name[] = "app_wiring_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QApplication(argc, argv);
        // The bus's socket lies in the temporary home, removed with it.
        daemon_.start(
            QStringLiteral("/usr/bin/dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--address=unix:dir=") + QString::fromStdString(home()),
             QStringLiteral("--nofork"), QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon_.waitForStarted(10000)) << "no dbus-daemon";
        ASSERT_TRUE(daemon_.waitForReadyRead(10000));
        address() = QString::fromUtf8(daemon_.readLine()).trimmed();
        ASSERT_FALSE(address().isEmpty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address().toLocal8Bit().constData(), 1);
        // The permission setup is done: the window shows the selected module.
        platform::UserDefaults::standard().setBool(PermissionCenter::kSetupCompletedKey, true);
    }
    void TearDown() override {
        daemon_.kill();
        daemon_.waitForFinished(10000);
        std::error_code ignored;
        std::filesystem::remove_all(home(), ignored);
    }
    static std::string& home() {
        static std::string path;
        return path;
    }
    static QString& address() {
        static QString text;
        return text;
    }

private:
    QProcess daemon_;
};
[[maybe_unused]] ::testing::Environment* const session = ::testing::AddGlobalTestEnvironment(new PrivateSession);

// A named connection of the test's own to the private bus, closed with the object.
struct BusConnection {
    explicit BusConnection(const QString& name)
        : name(name), connection(QDBusConnection::connectToBus(PrivateSession::address(), name)) {}
    ~BusConnection() { QDBusConnection::disconnectFromBus(name); }
    QString name;
    QDBusConnection connection;
};

// The application, started once for the whole process as a real start does: its start-up installs
// process-wide services that a second start in the same process would install again. It lives
// until the process ends.
SorvantoApp& application() {
    static SorvantoApp* app = [] {
        KitSetup::installApplication();
        auto* engine = new QQmlApplicationEngine;
        KitSetup::installEngine(*engine);
        ManagerSession::installEngine(*engine);
        auto* started = new SorvantoApp(*engine, StartupOptions{.runningUnderTests = true});
        EXPECT_TRUE(started->start());
        return started;
    }();
    return *app;
}

// "Review" on a real-time detection's notification, answered by the desktop's service, brings
// the hidden main window back on Protection; the same answer from another sender does nothing.
TEST(ApplicationWiringTest, ReviewOnADetectionOpensTheMainWindowOnProtection) {
    SorvantoApp& app = application();
    QQuickWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    app.appState().select(ModuleKind::cleanup);
    window->hide();
    ASSERT_TRUE(settleEvents([&] { return !window->isVisible(); }));

    BusConnection serviceBus(QStringLiteral("service"));
    BusConnection intruderBus(QStringLiteral("intruder"));
    QDBusConnection& service = serviceBus.connection;
    QDBusConnection& intruder = intruderBus.connection;
    ASSERT_TRUE(service.isConnected() && intruder.isConnected());
    FakeNotificationService fake(42);
    ASSERT_TRUE(fake.serveOn(service));

    // Posted as the real-time monitor posts a detection.
    auto& notifications = ProtectionNotifications::shared();
    notifications.post(
        ProtectionMonitor::Detection{"threat:/x@1", {}, "Evil Tool", "Matches a rule", ThreatSeverity::threat});
    ASSERT_TRUE(settleEvents([&] { return notifications.issued().count(42) == 1; }));
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].actions, (QStringList{"default", "Review"}));

    sendActionInvoked(intruder, 42, QStringLiteral("default"));
    // A round trip on the application's own connection: the intruder's signal has been handled.
    ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.Notifications")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(app.appState().selection(), ModuleKind::cleanup);

    sendActionInvoked(service, 42, QStringLiteral("default"));
    EXPECT_TRUE(
        settleEvents([&] { return window->isVisible() && app.appState().selection() == ModuleKind::protection; }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(app.appState().selection(), ModuleKind::protection);
}

// From the main window's More menu (a desktop without a tray) the menu's panel is a window of
// its own: framed, titled, and it stays when it loses focus. Opened from the tray icon afterwards
// it is the frameless panel again, which goes when it loses focus.
TEST(ApplicationWiringTest, ThePanelOpensAsAWindowFromTheMainWindow) {
    SorvantoApp& app = application();
    ASSERT_NE(app.mainWindow(), nullptr);

    app.openPanelWindow();
    QQuickWindow* panel = app.panelWindow();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(settleEvents([&] { return panel->isVisible(); }));
    EXPECT_EQ(panel->title(), "Sorvanto Menu");
    EXPECT_FALSE(panel->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(panel->flags() & Qt::WindowType_Mask, Qt::Window);
    EXPECT_TRUE(panel->property("keepOpen").toBool());
    // Focus elsewhere leaves it open.
    app.mainWindow()->requestActivate();
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel->isVisible());

    app.openPanel();
    ASSERT_TRUE(settleEvents([&] { return panel->isVisible(); }));
    EXPECT_TRUE(panel->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(panel->flags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_FALSE(panel->property("keepOpen").toBool());
    EXPECT_FALSE(panel->property("detached").toBool());
    panel->hide();
}

// Escape closes Settings wherever the keyboard focus is in it: also once a checkbox was clicked
// and holds the focus.
TEST(ApplicationWiringTest, EscapeClosesSettingsAfterACheckboxWasClicked) {
    SorvantoApp& app = application();
    ASSERT_TRUE(app.openSettingsPane(QStringLiteral("general")));
    QQuickWindow* settings = app.settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(settleEvents([&] { return settings->isVisible() && settings->isExposed(); }));
    settings->requestActivate();
    const std::function<QQuickItem*(QQuickItem*)> find = [&find](QQuickItem* item) -> QQuickItem* {
        if (item->objectName() == QLatin1String("playSounds")) return item;
        for (auto* child : item->childItems()) {
            if (auto* found = find(child)) return found;
        }
        return nullptr;
    };
    QQuickItem* box = nullptr;
    ASSERT_TRUE(settleEvents([&] { return (box = find(settings->contentItem())) && box->isVisible(); }));
    const bool before = box->property("checked").toBool();
    const QPointF centre = box->mapToScene(QPointF(12, box->height() / 2));
    QTest::mouseClick(settings, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    ASSERT_TRUE(settleEvents([&] { return box->property("checked").toBool() != before; }));
    ASSERT_TRUE(box->hasActiveFocus()) << "the clicked checkbox holds the focus";
    QTest::keyClick(settings, Qt::Key_Escape);
    EXPECT_TRUE(settleEvents([&] { return !settings->isVisible(); }));
    // The application lives until the process ends, past the services its Settings window binds
    // to: the window goes now, as the application's own end would take it first.
    delete settings;
}

// The desktop's file manager, as a stand-in that records what it was asked to show. It answers
// from a thread of its own: the application's call waits for the answer on its own thread.
class FileManagerStandIn : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.FileManager1") ||
            message.member() != QLatin1String("ShowItems") || message.arguments().size() != 2) {
            return false;
        }
        {
            const std::lock_guard lock(mutex);
            shown.push_back(message.arguments().at(0).toStringList());
        }
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    std::mutex mutex;
    std::vector<QStringList> shown;
};

// Revealing a file asks the desktop's file manager on the session bus to show it selected, by
// its file URL (a space and a "#" in its name encoded); with no file manager on the bus the call
// says so, and the caller opens the folder instead.
TEST(ApplicationWiringTest, RevealAsksTheFileManagerOnTheSessionBus) {
    const std::string folder = PrivateSession::home() + "/Documents";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/Trip #2 notes.txt";
    std::ofstream(file) << "notes";

    QThread thread;
    FileManagerStandIn standIn;
    standIn.moveToThread(&thread);
    thread.start();
    {
        BusConnection fileManager(QStringLiteral("file-manager"));
        ASSERT_TRUE(
            fileManager.connection.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &standIn));
        ASSERT_TRUE(fileManager.connection.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        EXPECT_TRUE(FileReveal::reveal(file));
    }
    thread.quit();
    thread.wait();
    ASSERT_EQ(standIn.shown.size(), 1u);
    EXPECT_EQ(standIn.shown[0], QStringList{QString::fromStdString(FileReveal::fileURL(file))});
    EXPECT_TRUE(standIn.shown[0].at(0).endsWith(QStringLiteral("/Trip%20%232%20notes.txt")));

    // The stand-in has left the bus.
    EXPECT_FALSE(FileReveal::Runtime::live().showItems(FileReveal::fileURL(file)));
}

}  // namespace
}  // namespace sorvanto
