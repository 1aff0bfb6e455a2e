/*
 * Runs a private dbus-daemon for each test and plays the notification service on it. The fixture
 * reads the bus address from the daemon's output, and every connection a test opens goes to that
 * address. Calls from a client are delivered only while the event loop runs, so tests wait through
 * the polling helper.
 */
#include "tests/support/dbus/NotificationBus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>

namespace sorvanto::testsupport {

namespace {
const QString kServiceName = QStringLiteral("org.freedesktop.Notifications");
const QString kObjectPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

void NotificationBusTest::SetUp() {
    ASSERT_NE(QCoreApplication::instance(), nullptr) << "the test binary makes its application first";
    // The socket lies in a folder of the test's own, removed with it: a daemon that is killed
    // leaves its socket behind.
    ASSERT_TRUE(socketFolder_.isValid());
    // Without forking, the process started here is the bus itself, so killing it ends the bus. The
    // address arrives as one line on standard output.
    daemon_.start(QStringLiteral("/usr/bin/dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--address=unix:dir=") + socketFolder_.path(),
                   QStringLiteral("--nofork"), QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon_.waitForStarted(10000)) << "no dbus-daemon";
    ASSERT_TRUE(daemon_.waitForReadyRead(10000));
    address = QString::fromUtf8(daemon_.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
}

void NotificationBusTest::TearDown() {
    // Qt keeps named connections in a process-wide registry, so a name left there would give the
    // next test a connection to a dead bus.
    for (const auto& name : connections_) QDBusConnection::disconnectFromBus(name);
    daemon_.kill();
    daemon_.waitForFinished(10000);
}

QDBusConnection NotificationBusTest::connect(const QString& name) {
    connections_.append(name);
    return QDBusConnection::connectToBus(address, name);
}

bool FakeNotificationService::serveOn(QDBusConnection& connection) {
    // The object is exported before the name is claimed, so a client that sees the name can
    // already call it.
    return connection.registerObject(kObjectPath, this, QDBusConnection::ExportAllSlots) &&
           connection.registerService(kServiceName);
}

uint FakeNotificationService::Notify(const QString&, uint replaces, const QString&, const QString& summary,
                                     const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
    calls.push_back({replaces, summary, body, actions, hints});
    // Each call takes a fresh id, even one that replaces an earlier notification: starting at 1,
    // two calls return 1 and 2.
    return nextId_++;
}

bool settleEvents(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 20000) return false;
        // This returns at once when nothing is pending, so `done` is checked again and again until
        // the 20-second limit.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void sendActionInvoked(QDBusConnection& from, uint id, const QString& action) {
    QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, kServiceName, QStringLiteral("ActionInvoked"));
    signal << id << action;
    from.send(signal);
    // The bus handles one connection's messages in order, so the reply to this blocking query
    // shows that the signal came first. The answer itself is not needed.
    from.interface()->isServiceRegistered(kServiceName);
}

}  // namespace sorvanto::testsupport
