#pragma once

// A message bus of a test's own (dbus-daemon --session on a private address) with a stand-in
// for the desktop's notification service, for the tests of the clients that post notifications:
// the test plays the service and other senders without touching the user's session bus.

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace sorvanto::testsupport {

// The fixture: a private bus started for each test and stopped after it. Connections made with
// `connect` are named, so that one test can be the application, the service and an intruder.
class NotificationBusTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    QDBusConnection connect(const QString& name);

    QString address;

private:
    QTemporaryDir socketFolder_;
    QProcess daemon_;
    QStringList connections_;
};

// The service side: records every Notify call and answers with increasing ids from `firstId`.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit FakeNotificationService(uint firstId = 1) : nextId_(firstId) {}

    struct Call {
        uint replaces = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    std::vector<Call> calls;

    // Registers the service on `connection` under the service's well-known name.
    bool serveOn(QDBusConnection& connection);

public slots:
    uint Notify(const QString& application, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);

private:
    uint nextId_;
};

// Lets queued work and bus traffic run until `done` holds; the limit only ends a broken test.
bool settleEvents(const std::function<bool()>& done);

// Sends ActionInvoked as `from`, then makes a round trip to the bus so that the signal has been
// routed before whatever comes next.
void sendActionInvoked(QDBusConnection& from, uint id, const QString& action);

}  // namespace sorvanto::testsupport
