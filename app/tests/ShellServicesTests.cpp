// The menu-bar label, the updater wrapper, the start-up sequence, the first appearance of the
// main window and its chrome.

#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWindow>
#include <gtest/gtest.h>

#include "app/AppUpdater.h"
#include "app/MenuBarExtra.h"
#include "app/MenuBarLabel.h"
#include "app/ShellRules.h"
#include "app/Startup.h"
#include "app/WindowChrome.h"
#include "app/tests/ShellHarness.h"
#include "permissions/PermissionCenter.h"
#include "platform/UserDefaults.h"
#include "settings/pane/SystemTray.h"
#include "tests/support/FakeMac.h"

namespace sorvanto::testsupport {
namespace {

// ---- Menu-bar label ----

struct FakeMonitor {
    // Starts minus stops, so 1 means exactly one subscription is held, and a stop too many would
    // show as a negative count.
    int subscribers = 0;
    int starts = 0;
    int stops = 0;
    double load = 0.42;
    // Empty until a label registers its handler through onChange, which is why publish() tests it
    // before calling.
    std::function<void()> changed;

    // The closures capture this object's address, so the FakeMonitor must stay in place and
    // outlive every label built on it. In the fixture it does, because labels are locals of the
    // test bodies and go before the fixture's members.
    MenuBarLabel::Monitor monitor() {
        return MenuBarLabel::Monitor{
            .start = [this] { ++subscribers, ++starts; },
            .stop = [this] { --subscribers, ++stops; },
            .cpuLoad = [this] { return load; },
            .onChange = [this](std::function<void()> handler) { changed = std::move(handler); },
        };
    }
    void publish(double value) {
        // The value is stored before the handler runs, so a handler that asks cpuLoad() already
        // reads the new load.
        load = value;
        if (changed) changed();
    }
};

class MenuBarLabelTest : public ::testing::Test {
protected:
    // Passing false hands the label an empty optional instead of a monitor, the case of a machine
    // with no load to read.
    std::unique_ptr<MenuBarLabel> make(bool withMonitor = true) {
        return std::make_unique<MenuBarLabel>(defaults, main,
                                              withMonitor ? std::optional(fake.monitor()) : std::nullopt);
    }
    // The write alone is not enough: work queued on the manual executor runs only when it is
    // drained, so this drains it before the caller checks the label.
    void setShowCPU(bool on) {
        defaults.setBool(MenuBarLabel::kShowCPUKey, on);
        main.runAll();
    }

    // Declared first because the defaults file lies in this folder: the folder exists before the
    // defaults are opened and is destroyed after them.
    TemporaryFolder folder{"menu-bar-label"};
    platform::UserDefaults defaults{folder / "defaults.plist"};
    concurrency::ManualExecutor main;
    FakeMonitor fake;
};

TEST(MenuBarLabelTextTest, TheLoadAsAWholePercentageNeverRoundedUp) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The percentage is cut, not rounded: 0.999 is 99.9 percent and reads "99%", so "100%" appears
    // only from a load of 1 upwards. Loads outside 0 to 1, infinities included, are held to the
    // nearer end, and NaN, which has no nearer end, counts as 0.
    const std::vector<std::pair<double, std::string>> cases{
        {0, "0%"},   {0.004, "0%"}, {0.42, "42%"}, {0.999, "99%"},     {1, "100%"},
        {nan, "0%"}, {-0.5, "0%"},  {2, "100%"},   {infinity, "100%"}, {-infinity, "0%"},
    };
    for (const auto& [load, text] : cases) EXPECT_EQ(MenuBarLabel::cpuPercentText(load), text) << load;
}

TEST_F(MenuBarLabelTest, WithThePercentageOffTheLabelIsTheIconAloneAndNothingSamples) {
    // The setting is not written in this test, so it also fixes the default: the percentage is off
    // until someone turns it on.
    auto label = make();
    label->setOnScreen(true);
    EXPECT_EQ(fake.starts, 0);
    EXPECT_TRUE(label->cpuText().isEmpty());
    EXPECT_EQ(label->accessibilityLabel(), "Sorvanto");
    EXPECT_EQ(label->toolTip(), "Sorvanto");
}

TEST_F(MenuBarLabelTest, OnScreenWithThePercentageOnItHoldsExactlyOneSubscription) {
    defaults.setBool(MenuBarLabel::kShowCPUKey, true);
    auto label = make();
    // Drains queued work while the label is still off screen, so a start caused by the setting
    // alone would show in the next check.
    main.runAll();
    EXPECT_EQ(fake.starts, 0) << "not on screen yet";
    label->setOnScreen(true);
    // The repeated call must change nothing. If each call subscribed, the count would read 2 and a
    // single stop would leave the monitor sampling.
    label->setOnScreen(true);
    EXPECT_EQ(fake.subscribers, 1);
    EXPECT_EQ(label->cpuText(), "42%");
    EXPECT_EQ(label->toolTip(), "Sorvanto 42%");
    // The accessibility label keeps the plain name even with the percentage on; only the text and
    // the tool tip carry the figure.
    EXPECT_EQ(label->accessibilityLabel(), "Sorvanto");

    label->setOnScreen(false);
    EXPECT_EQ(fake.subscribers, 0);
    EXPECT_EQ(fake.stops, 1);
}

TEST_F(MenuBarLabelTest, SwitchingThePercentageWhileOnScreenStartsAndStopsSampling) {
    auto label = make();
    label->setOnScreen(true);
    // Counting begins after the label is put on screen, so the counts below cover only the changes
    // made from here on.
    SignalCount texts(label.get(), &MenuBarLabel::cpuTextChanged);

    setShowCPU(true);
    EXPECT_EQ(fake.subscribers, 1);
    EXPECT_EQ(label->cpuText(), "42%");
    // Going from no text to "42%" is one change, so starting the monitor and taking the first
    // reading must not signal separately.
    EXPECT_EQ(texts.count, 1);

    fake.publish(0.07);
    EXPECT_EQ(label->cpuText(), "7%");
    EXPECT_EQ(texts.count, 2);
    // 7.5 percent is cut to 7, so the text equals the one already shown and no signal is sent. The
    // signal follows the text, not the load.
    fake.publish(0.075);  // the same text
    EXPECT_EQ(texts.count, 2);

    setShowCPU(false);
    EXPECT_EQ(fake.subscribers, 0);
    EXPECT_TRUE(label->cpuText().isEmpty());
    // A second stop here would take the subscriber count to -1 and the stop count to 2.
    setShowCPU(false);
    EXPECT_EQ(fake.stops, 1) << "an unchanged setting changes nothing";
}

TEST_F(MenuBarLabelTest, GoingAwayReleasesTheSubscription) {
    defaults.setBool(MenuBarLabel::kShowCPUKey, true);
    auto label = make();
    label->setOnScreen(true);
    // The label is destroyed while still on screen, so its own destruction has to stop the
    // monitor; no setOnScreen(false) comes first.
    label.reset();
    EXPECT_EQ(fake.subscribers, 0);
    setShowCPU(false);  // a write after the label is gone reaches nothing
    EXPECT_EQ(fake.stops, 1);
}

TEST_F(MenuBarLabelTest, WithoutASystemMonitorNoPercentageIsMadeUp) {
    defaults.setBool(MenuBarLabel::kShowCPUKey, true);
    auto label = make(false);
    label->setOnScreen(true);
    // The setting and the text are separate: showCPU() follows the stored choice, while the text
    // also needs a monitor to read from.
    EXPECT_TRUE(label->showCPU());
    EXPECT_TRUE(label->cpuText().isEmpty());
    EXPECT_EQ(label->toolTip(), "Sorvanto");
}

// ---- Menu-bar extra ----

TEST_F(MenuBarLabelTest, TheExtraIsInsertedWhileTheSettingIsOnWithoutARelaunch) {
    ensureGuiApplication();
    // Written before the extra is built, so that it starts out hidden and its later appearance can
    // only come from the change of setting.
    defaults.setBool(MenuBarExtra::kShowMenuBarIconKey, false);
    defaults.setBool(MenuBarLabel::kShowCPUKey, true);
    auto label = make();
    AppUpdater updater(AppUpdater::Backend::unavailable());
    int panels = 0;
    MenuBarExtra extra(*label, updater, defaults, main, MenuBarExtra::Actions{.openPanel = [&] { ++panels; }});
    EXPECT_FALSE(extra.isInserted());
    EXPECT_FALSE(label->isOnScreen());
    // The percentage is already on, so being off screen is the one thing that keeps the label from
    // sampling here.
    EXPECT_EQ(fake.subscribers, 0);

    defaults.setBool(MenuBarExtra::kShowMenuBarIconKey, true);
    main.runAll();
    EXPECT_TRUE(extra.isInserted());
    // The test never calls setOnScreen() itself: the extra passes its own insertion and removal on
    // to the label.
    EXPECT_TRUE(label->isOnScreen());
    EXPECT_EQ(fake.subscribers, 1) << "the label samples while it is on screen";

    defaults.setBool(MenuBarExtra::kShowMenuBarIconKey, false);
    main.runAll();
    EXPECT_FALSE(extra.isInserted());
    EXPECT_EQ(fake.subscribers, 0) << "removing the extra releases the label's subscription";
}

// The extra shows only in a tray the desktop has: without one it reads as not shown (the main
// window then offers its own menu) and closing the last window quits, since nothing could bring
// the application back; with one, the application stays in the tray.
TEST_F(MenuBarLabelTest, TheExtraShowsOnlyWhereTheDesktopHasATray) {
    ensureGuiApplication();
    // The probe is shared by the whole process and replaced in the loop, so the current one is
    // kept to be put back for later tests. The quit-on-close flag below belongs to the application
    // and is kept for the same reason.
    const auto live = SystemTray::probe();
    const bool quitOnClose = QApplication::quitOnLastWindowClosed();
    AppUpdater updater(AppUpdater::Backend::unavailable());
    for (const bool available : {true, false}) {
        SCOPED_TRACE(available ? "a tray" : "no tray");
        // Replaced before the extra is built, so that the extra already meets this answer when it
        // is constructed.
        SystemTray::probe() = [available] { return available; };
        auto label = make();
        MenuBarExtra extra(*label, updater, defaults, main, MenuBarExtra::Actions{});
        // True in both passes: insertion follows the setting, which is on by default, while
        // isShown() also depends on the tray.
        ASSERT_TRUE(extra.isInserted());
        EXPECT_EQ(extra.isShown(), available);
        EXPECT_EQ(QApplication::quitOnLastWindowClosed(), !available);
    }
    // Restored after the loop, when the extras that relied on the replaced probe have been
    // destroyed.
    SystemTray::probe() = live;
    QApplication::setQuitOnLastWindowClosed(quitOnClose);
}

TEST_F(MenuBarLabelTest, TheUpdateCommandStandsRightAfterAboutAndFollowsTheUpdater) {
    ensureGuiApplication();
    auto label = make();
    std::function<void(bool)> report;
    AppUpdater::Backend backend = AppUpdater::Backend::unavailable();
    // Keeps the updater's handler for the test to call later and answers false at once, so the
    // menu command starts out disabled.
    backend.observeCanCheck = [&report](std::function<void(bool)> handler) { report = handler, handler(false); };
    AppUpdater updater(backend);
    MenuBarExtra extra(*label, updater, defaults, main, MenuBarExtra::Actions{});

    QStringList titles;
    QAction* check = nullptr;
    for (QAction* action : extra.menu().actions()) {
        // Separators have no text of their own, so they are written as "-" to let one comparison
        // cover the order of commands and dividers together.
        titles.push_back(action->isSeparator() ? QStringLiteral("-") : action->text());
        if (action->text() == QStringLiteral("Check for Updates…")) check = action;
    }
    EXPECT_EQ(titles, (QStringList{"About Sorvanto", "Check for Updates…", "-", "Settings…", "-", "Quit Sorvanto"}));
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->isEnabled());
    // The executor is not drained between this report and the check, so the updater's change has
    // to reach the menu action directly.
    report(true);
    EXPECT_TRUE(check->isEnabled());
}

// ---- Updater wrapper ----

struct FakeUpdater {
    bool automatic = true;
    // Logs every value written, repeats included, so a write that changes nothing can still be
    // seen.
    std::vector<bool> writes;
    int starts = 0;
    int checks = 0;
    std::function<void(bool)> report;

    // With an empty initialReport the backend stays silent until the test calls report; with a
    // value it answers during registration. The closures hold this object's address, so the fake
    // must outlive the updater, as it does when declared first.
    AppUpdater::Backend backend(std::optional<bool> initialReport) {
        return AppUpdater::Backend{
            .start = [this] { ++starts; },
            .automaticallyChecks = [this] { return automatic; },
            .setAutomaticallyChecks = [this](bool on) { automatic = on, writes.push_back(on); },
            .checkForUpdates = [this] { ++checks; },
            .observeCanCheck =
                [this, initialReport](std::function<void(bool)> handler) {
                    // Stored before the initial answer is given, so the test can send further
                    // reports through the same handler.
                    report = handler;
                    if (initialReport) handler(*initialReport);
                },
        };
    }
};

TEST(AppUpdaterTest, TheCommandIsDisabledUntilTheFrameworkSaysItCanCheck) {
    FakeUpdater fake;
    AppUpdater updater(fake.backend(std::nullopt));
    EXPECT_FALSE(updater.canCheckForUpdates());
    EXPECT_TRUE(updater.checksAutomatically()) << "read from the framework at creation";
    EXPECT_EQ(fake.starts, 0) << "created without starting";
    // Asked for before the framework has said it can check, the request is dropped, not kept for
    // later: the count is still 1 after the second request below.
    updater.checkForUpdates();
    EXPECT_EQ(fake.checks, 0);

    SignalCount changes(&updater, &AppUpdater::canCheckForUpdatesChanged);
    fake.report(true);
    // The second report repeats the first, so it must not signal again; the change count stays at
    // 1.
    fake.report(true);
    EXPECT_TRUE(updater.canCheckForUpdates());
    EXPECT_EQ(changes.count, 1);
    updater.checkForUpdates();
    EXPECT_EQ(fake.checks, 1);
    updater.startUpdater();
    EXPECT_EQ(fake.starts, 1);
}

TEST(AppUpdaterTest, TheInitialValueIsReportedAtOnce) {
    FakeUpdater fake;
    // The backend answers while the updater is being constructed, so the value has to be in place
    // as soon as the constructor returns.
    AppUpdater updater(fake.backend(true));
    EXPECT_TRUE(updater.canCheckForUpdates());
}

TEST(AppUpdaterTest, EveryAssignmentOfAutomaticChecksIsWrittenThrough) {
    FakeUpdater fake;
    fake.automatic = false;
    AppUpdater updater(fake.backend(false));
    SignalCount changes(&updater, &AppUpdater::checksAutomaticallyChanged);
    // The setting is already false, so this is written through without a signal. Of the three
    // assignments only the second changes the value, which gives three writes and one signal.
    updater.setChecksAutomatically(false);
    updater.setChecksAutomatically(true);
    updater.setChecksAutomatically(true);
    EXPECT_EQ(fake.writes, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(changes.count, 1);
}

TEST(AppUpdaterTest, WithoutAFrameworkTheCommandStaysDisabled) {
    AppUpdater updater(AppUpdater::Backend::unavailable());
    EXPECT_FALSE(updater.canCheckForUpdates());
    updater.startUpdater();
    updater.checkForUpdates();
    EXPECT_FALSE(updater.canCheckForUpdates());
    // Even with no framework behind it, the assigned value has to read back.
    updater.setChecksAutomatically(true);
    EXPECT_TRUE(updater.checksAutomatically());
}

// ---- Start-up ----

StartupSteps recordingSteps(std::vector<std::string>& calls, std::optional<bool>& protectionFlag) {
    // Builds a step that appends its own name when run. The steps refer to the caller's vector,
    // which must outlive them; the name is copied as a pointer, which stays valid because string
    // literals are passed.
    auto record = [&calls](const char* name) { return [&calls, name] { calls.push_back(name); }; };
    StartupSteps steps;
    steps.bindShowMenuBarIcon = record("bindShowMenuBarIcon");
    steps.turnOffDatalessMaterialization = record("turnOffDatalessMaterialization");
    steps.createAppState = record("createAppState");
    steps.registerSettingsDefaults = record("registerSettingsDefaults");
    // The only step that takes an argument. Its value goes into an optional, so a step that never
    // ran (empty) can be told from one that was given false.
    steps.registerProtectionDefaults = [&calls, &protectionFlag](bool underTests) {
        calls.push_back("registerProtectionDefaults");
        protectionFlag = underTests;
    };
    steps.startHealthAlerts = record("startHealthAlerts");
    steps.createUpdater = record("createUpdater");
    steps.startUpdater = record("startUpdater");
    steps.refreshPermissions = record("refreshPermissions");
    steps.installQuitAppsHook = record("installQuitAppsHook");
    steps.checkHelperDaemon = record("checkHelperDaemon");
    return steps;
}

TEST(StartupTest, TheStepsRunInOrder) {
    std::vector<std::string> calls;
    std::optional<bool> protectionFlag;
    runStartup(recordingSteps(calls, protectionFlag), StartupOptions::forApplication());
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "bindShowMenuBarIcon", "turnOffDatalessMaterialization", "createAppState",
                         "registerSettingsDefaults", "registerProtectionDefaults", "startHealthAlerts", "createUpdater",
                         "startUpdater", "refreshPermissions", "installQuitAppsHook", "checkHelperDaemon"}));
    // An empty optional does not equal false, so this fails both when the step was given true and
    // when it did not run.
    EXPECT_EQ(protectionFlag, false);
}

TEST(StartupTest, UnderATestHostTheStepsThatReachOutsideAreSkipped) {
    std::vector<std::string> calls;
    std::optional<bool> protectionFlag;
    runStartup(recordingSteps(calls, protectionFlag), StartupOptions{.runningUnderTests = true});
    // Eight of the eleven steps remain. The updater is still created but not started, and the quit
    // hook and the helper check are left out.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"bindShowMenuBarIcon", "turnOffDatalessMaterialization", "createAppState",
                                        "registerSettingsDefaults", "registerProtectionDefaults", "startHealthAlerts",
                                        "createUpdater", "refreshPermissions"}));
    EXPECT_EQ(protectionFlag, true) << "real-time protection is neither started nor stopped";
}

TEST(StartupTest, NoEnvironmentVariableTurnsTheApplicationsProtectionOff) {
    // Whoever starts the application cannot make it believe it runs under a test host.
    for (const char* variable : {"XCTestConfigurationFilePath", "XCTestSessionIdentifier", "XCTestBundlePath"}) {
        ::setenv(variable, "/tmp/anything", 1);
    }
    // Read while the variables are set. They are removed before the first check, so they do not
    // stay behind for later tests in this process.
    const StartupOptions options = StartupOptions::forApplication();
    for (const char* variable : {"XCTestConfigurationFilePath", "XCTestSessionIdentifier", "XCTestBundlePath"}) {
        ::unsetenv(variable);
    }
    EXPECT_FALSE(options.runningUnderTests);

    std::vector<std::string> calls;
    std::optional<bool> protectionFlag;
    runStartup(recordingSteps(calls, protectionFlag), options);
    // These three are the steps a run under tests leaves out, so finding them shows that the
    // application's full sequence ran.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "checkHelperDaemon"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "installQuitAppsHook"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "startUpdater"), calls.end());
}

TEST(StartupTest, StepsNotYetInstalledAreSkipped) {
    std::vector<std::string> calls;
    std::optional<bool> protectionFlag;
    StartupSteps steps = recordingSteps(calls, protectionFlag);
    // Assigning nullptr leaves the std::function empty, and calling an empty one throws
    // std::bad_function_call, so the sequence has to test each step before running it.
    steps.registerSettingsDefaults = nullptr;
    steps.registerProtectionDefaults = nullptr;
    steps.installQuitAppsHook = nullptr;
    runStartup(steps, StartupOptions::forApplication());
    EXPECT_EQ(calls.size(), 8u);
    // This tests that the optional holds no value; an optional holding false would fail here. With
    // its step removed, nothing has written the flag.
    EXPECT_FALSE(protectionFlag);
}

// ---- First appearance of the main window ----

class FirstAppearanceTest : public ::testing::Test {
protected:
    // The probe counts its calls and reads fullDiskAccess at the moment it is asked, so a test can
    // change the access after the centre is made. It refers to the fixture, which outlives the
    // centre.
    std::unique_ptr<PermissionCenter> center() {
        PermissionCenter::System system = grantedPermissions([this] {
            ++probes;
            return fullDiskAccess;
        });
        PermissionCenter::Scheduling scheduling{.main = &main, .background = {}, .after = {}};
        return std::make_unique<PermissionCenter>(system, defaults, scheduling, false);
    }

    TemporaryFolder folder{"first-appearance"};
    platform::UserDefaults defaults{folder / "defaults.plist"};
    concurrency::ManualExecutor main;
    bool fullDiskAccess = true;
    int probes = 0;
};

TEST_F(FirstAppearanceTest, TheSetupShowsUntilCompletedThenOnlyWhileFullDiskAccessIsMissing) {
    struct Case {
        const char* name;
        bool completed;
        bool fullDiskAccessAtLaunch;
        bool presented;
    };
    // Until the setup is completed it is presented whatever the access. Once completed, only
    // missing access brings it back.
    const std::vector<Case> cases{
        {"first launch", false, true, true},
        {"first launch without access", false, false, true},
        {"completed, access granted", true, true, false},
        {"completed, access revoked", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.setBool(PermissionCenter::kSetupCompletedKey, c.completed);
        // The opposite of the final value, so an answer left over from construction would give the
        // wrong result. In the "access granted" case the centre is made with access missing, and
        // without a new probe it would present the setup.
        fullDiskAccess = !c.fullDiskAccessAtLaunch;  // what the centre saw when it was made
        auto permissions = center();
        fullDiskAccess = c.fullDiskAccessAtLaunch;  // what it is when the window appears
        // Discards the probes made during construction, so the count below covers only the call
        // under test.
        probes = 0;
        ShellRules::presentPermissionSetupOnFirstLaunch(*permissions);
        EXPECT_GE(probes, 1) << "Full Disk Access is probed again first";
        EXPECT_EQ(permissions->isSetupPresented(), c.presented);
        EXPECT_EQ(permissions->fullDiskAccess(),
                  c.fullDiskAccessAtLaunch ? PermissionState::granted : PermissionState::denied);
    }
}

// ---- Window chrome ----

TEST(WindowChromeTest, TheMainWindowIsFramelessAndFixedWithItsCornerKept) {
    ensureGuiApplication();
    QWindow window;
    // The starting size differs from the fixed one in both directions, and the position is not the
    // origin, so a missed resize or a moved corner would show.
    window.setGeometry(100, 200, 1000, 600);
    WindowChrome::configureMainWindow(&window);
    EXPECT_EQ(window.size(), QSize(1200, 720));
    EXPECT_EQ(window.position(), QPoint(100, 200)) << "the top-left corner stays";
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(window.minimumSize(), QSize(1200, 720));
    EXPECT_EQ(window.maximumSize(), QSize(1200, 720));
    EXPECT_TRUE(window.flags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(window.flags() & Qt::WindowFullscreenButtonHint);

    // Taken after the first call, so the comparison would catch a second call that toggled a flag
    // or added another.
    const Qt::WindowFlags flags = window.flags();
    WindowChrome::configureMainWindow(&window);
    EXPECT_EQ(window.flags(), flags) << "configuring again changes nothing";
    EXPECT_EQ(window.size(), QSize(1200, 720));
    EXPECT_EQ(WindowChrome::cornerRadius(&window), -1) << "this platform tells no radius; the default stays";
}

}  // namespace
}  // namespace sorvanto::testsupport
