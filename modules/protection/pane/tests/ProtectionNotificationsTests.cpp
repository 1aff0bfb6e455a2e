// Notifications on a private message bus with a stand-in notification service: what is posted,
// and which answers are believed.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include "modules/protection/pane/ProtectionNotifications.h"
#include "tests/support/dbus/NotificationBus.h"

namespace {

using sorvanto::ProtectionMonitor;
using sorvanto::ProtectionNotifications;
using sorvanto::ThreatSeverity;
using sorvanto::testsupport::FakeNotificationService;
using sorvanto::testsupport::sendActionInvoked;
using sorvanto::testsupport::settleEvents;

class ProtectionNotificationsTest : public sorvanto::testsupport::NotificationBusTest {
protected:
    void SetUp() override {
        // Made only when the process has no application yet. The arguments are static because
        // QGuiApplication keeps references to them for as long as it lives.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "protection_pane_tests";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
        }
        NotificationBusTest::SetUp();
    }
};

TEST_F(ProtectionNotificationsTest, PostedWithEscapedBodiesAndAnsweredOnlyByTheService) {
    // Three connections to one bus have three different unique names, which is what lets a
    // signal's sender be told apart.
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

    FakeNotificationService fake(42);
    ASSERT_TRUE(fake.serveOn(service));
    notifications.post(detection);
    auto suspicious = detection;
    suspicious.severity = ThreatSeverity::suspicious;
    // With no detail the body still ends in the separator, as checked below.
    suspicious.detail.clear();
    notifications.post(suspicious);
    // Ids come back through the client's callback, so the calls are inspected only once both have
    // been recorded.
    ASSERT_TRUE(settleEvents([&] { return notifications.issued().size() == 2; }));
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].summary, "Sorvanto found a possible threat");
    // The detection's name went in as raw text with its tags; the escaping seen here happened in
    // the client, not in body().
    EXPECT_EQ(fake.calls[0].body, "Evil &lt;b&gt;Tool&lt;/b&gt; &amp; Co \u2014 Matches the X rule");
    EXPECT_EQ(fake.calls[0].actions, (QStringList{"default", "Review"}));
    EXPECT_EQ(fake.calls[0].hints.value("category").toString(), "sorvanto.threat");
    EXPECT_EQ(fake.calls[1].summary, "Sorvanto found a suspicious item");
    EXPECT_TRUE(fake.calls[1].body.endsWith(QStringLiteral(" \u2014 ")));
    EXPECT_EQ(notifications.issued(), (std::set<uint>{42, 43}));

    int reviews = 0;
    QObject::connect(&notifications, &ProtectionNotifications::reviewRequested, [&] { ++reviews; });

    // Another client claiming to answer, and the service answering for an id it never gave us.
    sendActionInvoked(intruder, 42, "default");
    // The sender is right this time but 7 is neither 42 nor 43, so the id alone has to rule it
    // out.
    sendActionInvoked(service, 7, "default");
    // Comes from the service and names an issued id, so it is the one signal of the three that
    // meets both conditions.
    sendActionInvoked(service, 43, "default");
    ASSERT_TRUE(settleEvents([&] { return reviews >= 1; }));
    // The intruder's and the unknown id's signals reached us first and were dropped.
    EXPECT_EQ(reviews, 1);
}

}  // namespace
