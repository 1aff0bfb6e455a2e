// Notifications on a private message bus with a stand-in notification service: what is posted,
// and which answers are believed.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "modules/protection/pane/ProtectionNotifications.h"

namespace {

using sorvanto::ProtectionMonitor;
using sorvanto::ProtectionNotifications;
using sorvanto::ThreatSeverity;

// Lets queued work and bus traffic run until `done` holds; the limit only ends a broken test.
bool settleBus(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace

// The service side: records every Notify call and answers with increasing ids.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    std::vector<Call> calls;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int) {
        calls.push_back({summary, body, actions, hints});
        return static_cast<uint>(41 + calls.size());
    }
};

namespace {

class ProtectionNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "protection_pane_tests";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
        }
        daemon.start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (!daemon.waitForStarted(10000)) GTEST_SKIP() << "no dbus-daemon";
        ASSERT_TRUE(daemon.waitForReadyRead(10000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
    }
    void TearDown() override {
        for (const auto& name : {"app", "service", "intruder"}) QDBusConnection::disconnectFromBus(name);
        daemon.kill();
        daemon.waitForFinished(10000);
    }
    QDBusConnection connect(const QString& name) { return QDBusConnection::connectToBus(address, name); }

    QProcess daemon;
    QString address;
};

TEST_F(ProtectionNotificationsTest, PostedWithEscapedBodiesAndAnsweredOnlyByTheService) {
    QDBusConnection app = connect("app");
    QDBusConnection service = connect("service");
    QDBusConnection intruder = connect("intruder");
    ASSERT_TRUE(app.isConnected() && service.isConnected() && intruder.isConnected());
    sorvanto::DesktopNotifications client(app);
    ProtectionNotifications notifications(client);
    const ProtectionMonitor::Detection detection{
        "threat:/x@1", {}, "Evil <b>Tool</b> & Co", "Matches the X rule", ThreatSeverity::threat};

    // No service: nothing is posted.
    notifications.post(detection);
    EXPECT_TRUE(notifications.issued().empty());

    FakeNotificationService fake;
    ASSERT_TRUE(service.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));
    notifications.post(detection);
    auto suspicious = detection;
    suspicious.severity = ThreatSeverity::suspicious;
    suspicious.detail.clear();
    notifications.post(suspicious);
    ASSERT_TRUE(settleBus([&] { return notifications.issued().size() == 2; }));
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].summary, "Sorvanto found a possible threat");
    EXPECT_EQ(fake.calls[0].body, "Evil &lt;b&gt;Tool&lt;/b&gt; &amp; Co \u2014 Matches the X rule");
    EXPECT_EQ(fake.calls[0].actions, (QStringList{"default", "Review"}));
    EXPECT_EQ(fake.calls[0].hints.value("category").toString(), "sorvanto.threat");
    EXPECT_EQ(fake.calls[1].summary, "Sorvanto found a suspicious item");
    EXPECT_TRUE(fake.calls[1].body.endsWith(QStringLiteral(" \u2014 ")));
    EXPECT_EQ(notifications.issued(), (std::set<uint>{42, 43}));

    int reviews = 0;
    QObject::connect(&notifications, &ProtectionNotifications::reviewRequested, [&] { ++reviews; });
    auto answer = [](QDBusConnection& from, uint id) {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                         "org.freedesktop.Notifications", "ActionInvoked");
        signal << id << QStringLiteral("default");
        from.send(signal);
        // A round trip to the bus: the signal has been routed before the next one is sent.
        from.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"));
    };
    // Another client claiming to answer, and the service answering for an id it never gave us.
    answer(intruder, 42);
    answer(service, 7);
    answer(service, 43);
    ASSERT_TRUE(settleBus([&] { return reviews >= 1; }));
    // The intruder's and the unknown id's signals reached us first and were dropped.
    EXPECT_EQ(reviews, 1);
}

}  // namespace

#include "ProtectionNotificationsTests.moc"
