// The health alerts' settings model and pane, and the alerts' notifications on a private message
// bus with a stand-in notification service: what is shown, what is recorded, which answers are
// believed and what they do.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QVariantMap>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include "monitor/HealthAlerts.h"
#include "monitor/pane/HealthAlertSettings.h"
#include "monitor/pane/HealthNotifications.h"
#include "permissions/DesktopNotifications.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/MainExecutor.h"
#include "tests/support/FakeMac.h"
#include "tests/support/dbus/NotificationBus.h"

// Static QML plugins have to be imported by name; without this the `import
// Sorvanto.HealthAlertsPane` in the view tests would not resolve.
Q_IMPORT_QML_PLUGIN(Sorvanto_HealthAlertsPanePlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)

namespace sorvanto {
namespace health_alerts_pane_tests {

using monitor::HealthAlerts;
using monitor::HealthIssue;
using monitor::HealthIssueKind;
using namespace std::chrono_literals;

// Called by every harness and fixture, in whatever order the tests run, so it does nothing once an
// application exists. QGuiApplication keeps references to argc and argv, which is why they are
// static, and the application is left alive for the rest of the process.
void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "health_alerts_pane_tests";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

// ---- the settings model ----

struct SettingsHarness {
    // Builds a model over a store of its own, with the clock, the detection answer and the
    // permission request tied to plain fields that a test can change or read. The callbacks
    // capture `this`, so a harness must stay where it was made.
    SettingsHarness() {
        ensureApplication();
        HealthAlertSettings::Runtime runtime;
        runtime.defaults = &defaults;
        runtime.now = [this] { return now; };
        runtime.canDetectHungApps = [this] { return detectable; };
        runtime.requestNotifications = [this] { ++requests; };
        settings = std::make_unique<HealthAlertSettings>(runtime);
    }
    // The order of the members matters: the folder exists before the store inside it, and the
    // model, declared last, is destroyed before the store it points to.
    testsupport::TemporaryFolder folder{"health-settings"};
    platform::UserDefaults defaults{folder / "prefs.plist"};
    Date now = dateFromUnixSeconds(1'800'000'000);
    bool detectable = false;
    int requests = 0;
    std::unique_ptr<HealthAlertSettings> settings;
};

// Checks the order of precedence: the model's own fallback, then a registered default, then a
// value that was set.
TEST(HealthAlertSettings, NothingStoredReadsAsTheDefaultsAndRegisteredValuesWin) {
    SettingsHarness h;
    auto& s = *h.settings;
    EXPECT_FALSE(s.enabled());
    EXPECT_EQ(s.lowDiskGB(), 10);
    EXPECT_EQ(s.trashGB(), 2);
    EXPECT_TRUE(s.lowDisk() && s.trash() && s.externalDisk() && s.heavyMemory() && s.hungApps());
    // The fallback of 10 is the current value here and appears once, in its place among the
    // others.
    EXPECT_EQ(s.lowDiskLabels(), (QStringList{"2 GB", "5 GB", "10 GB", "20 GB", "30 GB", "50 GB", "100 GB"}));

    // Registering defaults for a 256 GB disk yields 30 in place of the fallback 10. The model
    // needs no refresh() for this, since its getters read the store at every call.
    HealthAlerts::registerDefaults(h.defaults, 256'000'000'000);
    EXPECT_EQ(s.lowDiskGB(), 30);
    s.setLowDisk(false);
    EXPECT_FALSE(s.lowDisk());
    // The key is spelled out instead of taken from the code, so renaming it, which would orphan
    // settings already stored, fails here.
    EXPECT_EQ(h.defaults.boolValue("alerts.lowDisk.enabled"), false);
    s.setTrashGB(15);
    EXPECT_EQ(h.defaults.intValue("alerts.trashGB"), 15);
}

// The cases put the current value between two offered ones, on one of them, below all and above
// all, which covers insertion at both ends and the merging of a duplicate.
TEST(HealthAlertSettings, ThresholdChoicesHoldTheCurrentValueOnceInOrder) {
    struct Case {
        std::vector<int> offered;
        int current;
        std::vector<int> expected;
    } cases[] = {
        {{2, 5, 10, 20}, 7, {2, 5, 7, 10, 20}},
        {{2, 5, 10, 20}, 10, {2, 5, 10, 20}},
        {{2, 5, 10, 20}, 0, {0, 2, 5, 10, 20}},
        {{2, 5, 10, 20}, 500, {2, 5, 10, 20, 500}},
    };
    for (const auto& c : cases) EXPECT_EQ(HealthAlertSettings::choices(c.offered, c.current), c.expected) << c.current;
}

TEST(HealthAlertSettings, SnoozesCountedWhileActiveAndEndedAllAtOnce) {
    // The same instant as the harness clock. An entry at t + 1 is still active, while one at
    // exactly t has ended, as the "only expired" case expects.
    const double t = 1'800'000'000;
    struct Case {
        const char* name;
        // An optional, so that a key never written and a table with only ended entries are
        // separate cases.
        std::optional<std::map<std::string, double>> stored;
        int count;
        const char* text;
    } cases[] = {
        {"nothing stored", std::nullopt, 0, "No alerts are snoozed."},
        {"only expired", std::map<std::string, double>{{"a", t - 1}, {"b", t}}, 0, "No alerts are snoozed."},
        {"one", std::map<std::string, double>{{"a", t + 1}, {"b", t - 5}}, 1, "1 alert is snoozed."},
        {"three", std::map<std::string, double>{{"a", t + 1}, {"b", t + 9}, {"c", 64'092'211'200.0}}, 3,
         "3 alerts are snoozed."},
    };
    // Each case gets a fresh store. The model has already counted once in its constructor, before
    // the entries were written, hence the explicit refresh().
    for (const auto& c : cases) {
        SettingsHarness h;
        if (c.stored) h.defaults.setDoubleDictionary("alerts.snoozed", *c.stored);
        h.settings->refresh();
        EXPECT_EQ(h.settings->snoozedCount(), c.count) << c.name;
        EXPECT_EQ(h.settings->snoozedText().toStdString(), c.text) << c.name;
    }

    SettingsHarness h;
    // A string under the key where a table of numbers belongs must read as no snoozes instead of
    // failing.
    h.defaults.set("alerts.snoozed", platform::UserDefaults::Value("not a table"));
    h.settings->refresh();
    EXPECT_EQ(h.settings->snoozedCount(), 0) << "a value of another type counts as none";

    // One active and one ended snooze, next to a table of sent alerts that ending the snoozes must
    // not touch.
    h.defaults.setDoubleDictionary("alerts.snoozed", {{"a", t + 60}, {"old", t - 60}});
    h.defaults.setDoubleDictionary("alerts.sent", {{"a", t - 60}});
    EXPECT_EQ(h.settings->snoozedCount(), 0) << "not live: counted when the pane is shown";
    h.settings->refresh();
    EXPECT_EQ(h.settings->snoozedCount(), 1);
    h.settings->showSnoozedAgain();
    EXPECT_EQ(h.settings->snoozedCount(), 0);
    EXPECT_EQ(h.defaults.object("alerts.snoozed"), std::nullopt) << "the whole key, expired entries included";
    EXPECT_TRUE(h.defaults.object("alerts.sent")) << "the rate limit stays";
}

TEST(HealthAlertSettings, TurningTheAlertsOnAsksForNotificationsOnce) {
    SettingsHarness h;
    h.settings->setEnabled(true);
    EXPECT_EQ(h.requests, 1);
    h.settings->setEnabled(true);
    EXPECT_EQ(h.requests, 1) << "already on";
    h.settings->setEnabled(false);
    EXPECT_EQ(h.requests, 1) << "off asks nothing";
    // Expects an explicit false in the store, not a key that was removed.
    EXPECT_EQ(h.defaults.boolValue("alerts.enabled"), false);
}

// ---- the pane ----

QQuickItem* child(QObject* root, const char* name) { return root->findChild<QQuickItem*>(QString::fromLatin1(name)); }

// QML creates the model through its parameterless constructor, so the default runtime is the only
// way to give it the test's store. The harness's own model is a second one over that store and
// plays no part in the checks.
TEST(HealthAlertSettingsView, SwitchesGreyOutWhatTheyGovernAndTheNotesFollowTheFacts) {
    SettingsHarness h;  // the view's model reads the same store through the default runtime
    HealthAlertSettings::Runtime runtime;
    runtime.defaults = &h.defaults;
    runtime.now = [&h] { return h.now; };
    runtime.canDetectHungApps = [&h] { return h.detectable; };
    // Must be set before the component is created, because the model copies it while being
    // constructed.
    HealthAlertSettings::setDefaultRuntime(runtime);
    h.defaults.setBool("alerts.trash.enabled", false);
    // Ends at 2000000000, after the harness time of 1800000000, so the model counts one snooze as
    // soon as it is made.
    h.defaults.setDoubleDictionary("alerts.snoozed", {{"a", 2e9}});

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import Sorvanto.HealthAlertsPane\nHealthAlertSettingsView { width: 700; height: 520 }", QUrl());
    // Declared after the engine, so the view is destroyed first and never outlives the engine that
    // runs its bindings.
    std::unique_ptr<QObject> view(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();

    // isEnabled() gives the effective state: an item inside a disabled parent is disabled too,
    // which is how the picker below follows its section.
    EXPECT_FALSE(child(view.get(), "watchFor")->isEnabled()) << "the master switch is off";
    EXPECT_FALSE(child(view.get(), "lowDiskPicker")->isEnabled()) << "greyed out with its section";
    EXPECT_TRUE(child(view.get(), "lowDiskToggle")->property("checked").toBool()) << "values kept";
    EXPECT_TRUE(child(view.get(), "hungAppsNote")->isVisible());
    EXPECT_EQ(child(view.get(), "lowDiskPicker")->property("currentText").toString(), "10 GB");
    EXPECT_EQ(child(view.get(), "snoozedText")->property("text").toString(), "1 alert is snoozed.");
    EXPECT_TRUE(child(view.get(), "showAgainButton")->isVisible());

    h.defaults.setBool("alerts.enabled", true);
    auto* settings = view->findChild<HealthAlertSettings*>();
    ASSERT_TRUE(settings);
    // The line above wrote to the store behind the model's back, so the signal a setter would have
    // sent is emitted by hand to make the bindings read again.
    emit settings->changed();
    h.detectable = true;
    // The detection answer is cached, so changing the field shows only after refresh() has asked
    // again and emitted detectionChanged().
    settings->refresh();
    EXPECT_TRUE(child(view.get(), "watchFor")->isEnabled());
    // A condition switched off greys out its own threshold only.
    EXPECT_FALSE(child(view.get(), "trashPicker")->isEnabled());
    EXPECT_TRUE(child(view.get(), "lowDiskPicker")->isEnabled());
    EXPECT_TRUE(child(view.get(), "externalDiskToggle")->isEnabled());
    EXPECT_FALSE(child(view.get(), "hungAppsNote")->isVisible());
    // Sends the button's signal directly, which runs its handler without a window or a mouse
    // event.
    QMetaObject::invokeMethod(child(view.get(), "showAgainButton"), "clicked");
    EXPECT_FALSE(child(view.get(), "showAgainButton")->isVisible());
    EXPECT_EQ(child(view.get(), "snoozedText")->property("text").toString(), "No alerts are snoozed.");
    EXPECT_EQ(h.defaults.object("alerts.snoozed"), std::nullopt);
    // The runtime set above refers to this test's harness and is shared by the whole process, so
    // it is replaced before the harness goes.
    HealthAlertSettings::setDefaultRuntime(HealthAlertSettings::Runtime::live());
}

// Inside the Settings window the pane's toggles draw as the window's own checkbox rows, not as
// the stock check box.
TEST(HealthAlertSettingsView, TogglesDrawAsTheSettingsCheckboxRows) {
    SettingsHarness h;
    HealthAlertSettings::Runtime runtime;
    runtime.defaults = &h.defaults;
    runtime.now = [&h] { return h.now; };
    runtime.canDetectHungApps = [&h] { return h.detectable; };
    HealthAlertSettings::setDefaultRuntime(runtime);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import Sorvanto.HealthAlertsPane\nHealthAlertSettingsView { width: 700; height: 520 }", QUrl());
    std::unique_ptr<QObject> view(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();
    // Goes through every descendant, named or not. Checking the type by its class name avoids
    // needing Qt's private header for it.
    for (QObject* object : view->findChildren<QObject*>()) {
        EXPECT_FALSE(object->inherits("QQuickCheckBox")) << object->objectName().toStdString();
    }
    for (const char* name : {"enabledToggle", "lowDiskToggle", "trashToggle", "externalDiskToggle", "heavyMemoryToggle",
                             "hungAppsToggle"}) {
        // Puts the name of the toggle into any failure message from this pass of the loop.
        SCOPED_TRACE(name);
        QQuickItem* toggle = child(view.get(), name);
        ASSERT_TRUE(toggle);
        EXPECT_TRUE(toggle->findChild<QQuickItem*>(QStringLiteral("checkboxBox"))) << "the kit's box";
    }
    QQuickItem* master = child(view.get(), "enabledToggle");
    // Nothing is stored yet, so the master switch starts from its fallback, off, and the store is
    // expected to hold true at the end.
    const bool before = master->property("checked").toBool();
    QMetaObject::invokeMethod(master, "toggle");
    // Sent by hand because Qt Quick Controls emit toggled only for a user's own action, not for a
    // toggle made in code.
    QMetaObject::invokeMethod(master, "toggled");
    EXPECT_EQ(h.defaults.boolValue("alerts.enabled"), !before) << "a click still writes the setting";
    HealthAlertSettings::setDefaultRuntime(HealthAlertSettings::Runtime::live());
}

// ---- notifications ----

class HealthNotificationsTest : public testsupport::NotificationBusTest {
protected:
    // The application comes first, since D-Bus replies and signals are delivered through its event
    // loop.
    void SetUp() override {
        ensureApplication();
        NotificationBusTest::SetUp();
    }
};

TEST_F(HealthNotificationsTest, DeliveredRecordedAnsweredAndRefusedFromAnotherSender) {
    // Three connections give three distinct senders on the bus: our client, the notification
    // service, and a third party whose signals must not be believed.
    QDBusConnection app = connect("app");
    QDBusConnection service = connect("service");
    QDBusConnection intruder = connect("intruder");
    ASSERT_TRUE(app.isConnected() && service.isConnected() && intruder.isConnected());

    testsupport::TemporaryFolder folder{"health-notifications"};
    platform::UserDefaults defaults{folder / "prefs.plist"};
    // Time moves only through advance(), so the test can pass a day without waiting.
    concurrency::ManualClock clock(dateFromUnixSeconds(1'800'000'000));
    concurrency::ManualExecutor main;
    DesktopNotifications client(app);
    HealthNotifications notifications(client);
    HealthAlerts::Environment env;
    env.clock = &clock;
    env.defaults = &defaults;
    // Joins the two halves under test: the alerts hand over an issue, and the `done` they pass
    // along tells them whether to record it as sent.
    env.deliver = [&notifications](const HealthIssue& issue, std::function<void(bool)> done) {
        notifications.deliver(issue, std::move(done));
    };
    int activations = 0;
    env.activate = [&activations] { ++activations; };
    std::vector<pid_t> confirmedFor;
    env.runningApplications = [] {
        // Has the same process id, start time and bundle identifier as the hung issue below, and
        // the name that the force-quit question is expected to use.
        return std::vector<monitor::RunningAppsMonitor::RunningApplication>{
            {4242, 1'700'000'000'000'000, "Hung <App>", "com.example.hung", "/Applications/Hung.app", true, false}};
    };
    std::vector<std::string> asked;
    // Records the question and declines it, so the test ends at asking and quits nothing.
    env.confirmForceQuit = [&asked](const std::string& name) {
        asked.push_back(name);
        return false;
    };
    HealthAlerts alerts(main, env);
    std::vector<HealthAlerts::Response> responses;
    // Each answer is noted before it is passed on, so the test can check both what was routed and
    // what the alerts did with it.
    notifications.setResponder([&](const HealthAlerts::Response& response) {
        responses.push_back(response);
        alerts.handle(response);
    });

    HealthIssue hung;
    hung.kind = HealthIssueKind::hungApp;
    // Kind and discriminator together make the issue's id, "hungApp|com.example.hung", which is
    // the key expected in the tables further down.
    hung.discriminator = "com.example.hung";
    hung.title = "Hung <App> is not responding";
    hung.body = "It has not responded for 2 minutes. You can force quit it from the Sorvanto menu or here.";
    hung.processIdentifier = 4242;
    hung.bundleIdentifier = "com.example.hung";
    hung.processStartTime = 1'700'000'000'000'000;
    HealthIssue trash;
    trash.kind = HealthIssueKind::trashSize;
    trash.discriminator = "trash";
    trash.title = "It's time to empty your Trash!";
    trash.body = "Your Trash holds 3 GB & more.";

    // No service: nothing shown, nothing recorded, tried again at the next check.
    alerts.post({hung});
    EXPECT_EQ(defaults.object("alerts.sent"), std::nullopt);

    // The ids start at 101 and count up, so the notifications in this test are 101, 102 and 103.
    testsupport::FakeNotificationService fake(101);
    ASSERT_TRUE(fake.serveOn(service));
    alerts.post({hung, trash});
    // Waits for the ids to reach the client, not just for the calls to reach the service: only
    // then can an answer be matched to an issue.
    ASSERT_TRUE(testsupport::settleEvents([&] { return client.issued().size() == 2; }));
    ASSERT_EQ(fake.calls.size(), 2u);
    const auto sent = defaults.doubleDictionary("alerts.sent").value();
    EXPECT_EQ(sent.size(), 2u) << "recorded once delivered";
    EXPECT_TRUE(sent.count("hungApp|com.example.hung") && sent.count("trashSize|trash"));

    // The summary is plain text in the notification protocol, so its angle brackets arrive
    // unescaped, unlike the ampersand in the body further down.
    EXPECT_EQ(fake.calls[0].summary, "Hung <App> is not responding");
    EXPECT_EQ(fake.calls[0].hints.value("category").toString(), "sorvanto.health.hungApp");
    EXPECT_EQ(fake.calls[0].actions,
              (QStringList{"default", "Open Sorvanto", "forceQuit", "Force Quit\u2026", "snooze.untilTomorrow",
                           "Snooze until tomorrow", "snooze.threeDays", "Snooze for 3 days", "snooze.oneWeek",
                           "Snooze for 1 week", "snooze.forever", "Don't Remind Me"}));
    EXPECT_EQ(fake.calls[1].body, "Your Trash holds 3 GB &amp; more.") << "escaped: the service reads markup";
    EXPECT_EQ(fake.calls[1].hints.value("category").toString(), "sorvanto.health");
    // The click and four snoozes, each an identifier with its label, make 10.
    EXPECT_EQ(fake.calls[1].actions.size(), 10) << "no force quit";
    const uint hungID = 101;
    const uint trashID = 102;

    // Answers from another client, and from the service for an id it never gave us, are dropped.
    testsupport::sendActionInvoked(intruder, trashID, "snooze.forever");
    testsupport::sendActionInvoked(service, 7, "snooze.forever");
    testsupport::sendActionInvoked(intruder, hungID, "forceQuit");
    // The service's own answers are believed.
    testsupport::sendActionInvoked(service, trashID, "snooze.forever");
    testsupport::sendActionInvoked(service, hungID, "forceQuit");
    // Waits for at least two answers and then demands exactly two, so any of the three that should
    // be dropped would show up as a surplus.
    ASSERT_TRUE(testsupport::settleEvents([&] { return responses.size() >= 2; }));
    ASSERT_EQ(responses.size(), 2u) << "the dropped answers reached us first";
    EXPECT_EQ(responses[0].action, "snooze.forever");
    EXPECT_EQ(responses[0].issueID, "trashSize|trash");
    EXPECT_EQ(defaults.doubleDictionary("alerts.snoozed"),
              (std::map<std::string, double>{{"trashSize|trash", 64'092'211'200.0}}));
    // The force quit carries what the alert was about, never what the bus said: the process,
    // its bundle identifier and start time; the user is asked about it by name.
    EXPECT_EQ(responses[1].processIdentifier, 4242);
    EXPECT_EQ(responses[1].bundleIdentifier, "com.example.hung");
    EXPECT_EQ(responses[1].processStartTime, 1'700'000'000'000'000u);
    EXPECT_EQ(asked, (std::vector<std::string>{"Hung <App>"}));
    EXPECT_EQ(activations, 1);

    // The same issue a day later replaces the notification still shown; the older id is no
    // longer answered for.
    clock.advance(std::chrono::hours(25));
    alerts.post({hung});
    // Both conditions are needed: the call shows what was replaced, and the third id shows that
    // the reply has arrived and the old answer has been forgotten.
    ASSERT_TRUE(testsupport::settleEvents([&] { return fake.calls.size() == 3 && client.issued().size() == 3; }));
    EXPECT_EQ(fake.calls[2].replaces, hungID);
    responses.clear();
    // The outdated id is sent first on the same connection, so by the time the answer for 103
    // arrives it has already been dealt with, and a single response proves it was dropped.
    testsupport::sendActionInvoked(service, hungID, "default");
    testsupport::sendActionInvoked(service, 103, "default");
    ASSERT_TRUE(testsupport::settleEvents([&] { return !responses.empty(); }));
    EXPECT_EQ(responses.size(), 1u);
    EXPECT_EQ(activations, 2) << "a click brings the application forward";
}

}  // namespace health_alerts_pane_tests
}  // namespace sorvanto
