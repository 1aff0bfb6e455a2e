#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "permissions/PermissionCenter.h"
#include "platform/UserDefaults.h"
#include "tests/support/FakeMac.h"

using namespace sorvanto;
using Status = platform::ServiceManager::Status;
using Pane = PermissionCenter::Pane;
using namespace std::chrono_literals;

namespace {

// The system as the centre sees it, with every call recorded in order.
struct FakeCenterSystem {
    bool fullDiskAccess = true;
    Status openAtLogin = Status::notRegistered;
    Status systemHelper = Status::notRegistered;
    int notificationStatus = NotificationAuthorization::authorized;
    bool grantOnRequest = true;
    bool requestThrows = false;
    // What the service is left at after a switch, and whether the switch throws.
    std::optional<Status> openAtLoginAfterSwitch;
    std::optional<Status> systemHelperAfterSwitch;
    std::optional<std::string> loginSwitchError;
    std::optional<std::string> helperSwitchError;
    // Whether the registered helper answers; empty: the system cannot tell.
    std::optional<bool> helperAnswers;

    std::vector<std::string> calls;
    std::vector<Pane> openedPanes;

    PermissionCenter::System system() {
        return PermissionCenter::System{
            .fullDiskAccess =
                [this] {
                    calls.push_back("fullDiskAccess");
                    return fullDiskAccess;
                },
            .openAtLogin =
                [this] {
                    calls.push_back("openAtLogin");
                    return openAtLogin;
                },
            .notificationStatus =
                [this] {
                    calls.push_back("notificationStatus");
                    return notificationStatus;
                },
            .requestNotifications =
                [this] {
                    calls.push_back("requestNotifications");
                    if (requestThrows) throw std::runtime_error("refused");
                    if (grantOnRequest)
                        notificationStatus = NotificationAuthorization::authorized;
                    else
                        notificationStatus = NotificationAuthorization::denied;
                    return grantOnRequest;
                },
            .setOpenAtLogin =
                [this](bool on) {
                    calls.push_back(on ? "setOpenAtLogin(true)" : "setOpenAtLogin(false)");
                    if (openAtLoginAfterSwitch) openAtLogin = *openAtLoginAfterSwitch;
                    if (loginSwitchError) throw std::runtime_error(*loginSwitchError);
                },
            .systemHelper =
                [this] {
                    calls.push_back("systemHelper");
                    return systemHelper;
                },
            .setSystemHelper =
                [this](bool on) {
                    calls.push_back(on ? "setSystemHelper(true)" : "setSystemHelper(false)");
                    if (systemHelperAfterSwitch) systemHelper = *systemHelperAfterSwitch;
                    if (helperSwitchError) throw std::runtime_error(*helperSwitchError);
                },
            .systemHelperAnswers = helperAnswers ? std::function<bool()>([this] {
                calls.push_back("systemHelperAnswers");
                return *helperAnswers;
            })
                                                 : std::function<bool()>(),
            .openSettings = [this](Pane pane) { openedPanes.push_back(pane); },
        };
    }
};

// Counts the change signals of one centre.
struct Notifications {
    std::map<std::string, int> counts;

    void watch(PermissionCenter& center) {
        auto count = [this](const char* name) { return [this, name] { ++counts[name]; }; };
        QObject::connect(&center, &PermissionCenter::fullDiskAccessChanged, count("fullDiskAccess"));
        QObject::connect(&center, &PermissionCenter::notificationsChanged, count("notifications"));
        QObject::connect(&center, &PermissionCenter::openAtLoginChanged, count("openAtLogin"));
        QObject::connect(&center, &PermissionCenter::systemHelperChanged, count("systemHelper"));
        QObject::connect(&center, &PermissionCenter::loginErrorChanged, count("loginError"));
        QObject::connect(&center, &PermissionCenter::helperErrorChanged, count("helperError"));
        QObject::connect(&center, &PermissionCenter::isRequestingNotificationsChanged, count("isRequesting"));
        QObject::connect(&center, &PermissionCenter::setupCompletedChanged, count("setupCompleted"));
        QObject::connect(&center, &PermissionCenter::isSetupPresentedChanged, count("isSetupPresented"));
    }
    int total() const {
        int sum = 0;
        for (const auto& [name, count] : counts) sum += count;
        return sum;
    }
};

class PermissionCenterTest : public ::testing::Test {
protected:
    std::unique_ptr<PermissionCenter> make(bool observesActivation = false) {
        return std::make_unique<PermissionCenter>(fake.system(), defaults, scheduling(), observesActivation);
    }

    PermissionCenter::Scheduling scheduling() {
        return PermissionCenter::Scheduling{
            .main = &main,
            .background = [this](std::function<void()> work) { background.post(std::move(work)); },
            .after =
                [this](std::chrono::milliseconds delay, std::function<void()> work) {
                    delays.push_back(delay);
                    later.push_back(std::move(work));
                },
        };
    }

    // Runs the background work posted so far and then what it sent back to the GUI thread,
    // until neither has anything left.
    void settle() {
        while (background.runAll() + main.runAll() > 0) {
        }
    }

    // Runs the monitor's next pause as if its time had come.
    void runNextPause() {
        ASSERT_FALSE(later.empty());
        auto work = std::move(later.front());
        later.erase(later.begin());
        work();
    }

    sorvanto::testsupport::TemporaryFolder folder{"permission-center"};
    platform::UserDefaults defaults{folder / "defaults.plist"};
    FakeCenterSystem fake;
    concurrency::ManualExecutor main;
    concurrency::ManualExecutor background;
    std::vector<std::chrono::milliseconds> delays;
    std::vector<std::function<void()>> later;
};

TEST(PermissionStateMappingTest, ServiceStatusesNotificationStatusesAndFullDiskAccess) {
    const std::vector<std::pair<Status, PermissionState>> services{
        {Status::notRegistered, PermissionState::notDetermined},
        {Status::enabled, PermissionState::granted},
        {Status::requiresApproval, PermissionState::needsApproval},
        {Status::notFound, PermissionState::unavailable},
    };
    for (const auto& [status, state] : services) {
        EXPECT_EQ(permissionStateOfService(status), state) << platform::toRaw(status);
    }

    const std::vector<std::pair<int, PermissionState>> notifications{
        {0, PermissionState::notDetermined}, {1, PermissionState::denied},      {2, PermissionState::granted},
        {3, PermissionState::granted},       {4, PermissionState::unavailable}, {5, PermissionState::unavailable},
        {-1, PermissionState::unavailable},
    };
    for (const auto& [raw, state] : notifications) {
        EXPECT_EQ(permissionStateOfNotifications(raw), state) << raw;
    }

    EXPECT_EQ(permissionStateOfFullDiskAccess(true), PermissionState::granted);
    EXPECT_EQ(permissionStateOfFullDiskAccess(false), PermissionState::denied);
    EXPECT_EQ(toRaw(PermissionState::needsApproval), "needsApproval");
}

TEST_F(PermissionCenterTest, CreationReadsTheSynchronousStatesButNotNotifications) {
    fake.fullDiskAccess = false;
    fake.openAtLogin = Status::enabled;
    fake.systemHelper = Status::notFound;
    auto center = make();

    EXPECT_EQ(center->fullDiskAccess(), PermissionState::denied);
    EXPECT_EQ(center->openAtLogin(), PermissionState::granted);
    EXPECT_EQ(center->systemHelper(), PermissionState::unavailable);
    // Authorised, but not read yet.
    EXPECT_EQ(center->notifications(), PermissionState::unavailable);
    EXPECT_FALSE(center->setupCompleted());
    EXPECT_FALSE(center->isSetupPresented());
    EXPECT_FALSE(center->loginError());
    EXPECT_EQ(center->notificationsName(), "unavailable");

    center->refreshNotifications();
    EXPECT_EQ(center->notifications(), PermissionState::unavailable) << "published on the GUI thread only";
    settle();
    EXPECT_EQ(center->notifications(), PermissionState::granted);
}

TEST_F(PermissionCenterTest, ProvisionalAuthorisationIsGranted) {
    fake.notificationStatus = NotificationAuthorization::provisional;
    auto center = make();
    center->refreshNotifications();
    settle();
    EXPECT_EQ(center->notifications(), PermissionState::granted);
}

TEST_F(PermissionCenterTest, RefreshReadsTheThreeStatesInOrderThenNotificationsWithoutWaiting) {
    auto center = make();
    fake.calls.clear();
    center->refresh();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"fullDiskAccess", "openAtLogin", "systemHelper"}));
    EXPECT_EQ(background.pending(), 1u);
    settle();
    EXPECT_EQ(fake.calls.back(), "notificationStatus");
    EXPECT_EQ(center->notifications(), PermissionState::granted);
}

TEST_F(PermissionCenterTest, RefreshingAnUnchangedStateNotifiesNobody) {
    auto center = make();
    center->refresh();
    settle();
    Notifications heard;
    heard.watch(*center);
    center->refresh();
    settle();
    center->setSetupPresented(false);
    EXPECT_EQ(heard.total(), 0);

    fake.systemHelper = Status::requiresApproval;
    center->refreshSystemHelper();
    EXPECT_EQ(center->systemHelper(), PermissionState::needsApproval);
    EXPECT_EQ(heard.counts["systemHelper"], 1);
    EXPECT_EQ(heard.total(), 1);
}

TEST_F(PermissionCenterTest, PresentSetupRefreshesAndShowsTheSetupOnce) {
    auto center = make();
    Notifications heard;
    heard.watch(*center);
    fake.fullDiskAccess = false;
    center->presentSetup();
    EXPECT_TRUE(center->isSetupPresented());
    EXPECT_EQ(center->fullDiskAccess(), PermissionState::denied);
    center->presentSetup();
    EXPECT_EQ(heard.counts["isSetupPresented"], 1);
}

TEST_F(PermissionCenterTest, FinishSetupWhileFullDiskAccessIsDeniedCompletesAndHidesForGood) {
    fake.fullDiskAccess = false;
    auto center = make();
    center->presentSetup();
    center->finishSetup();
    EXPECT_TRUE(center->setupCompleted());
    EXPECT_FALSE(center->isSetupPresented());
    EXPECT_EQ(defaults.boolValue(PermissionCenter::kSetupCompletedKey), true);

    // The next launch knows the setup was completed; Full Disk Access is still missing.
    auto next = make();
    EXPECT_TRUE(next->setupCompleted());
    EXPECT_EQ(next->fullDiskAccess(), PermissionState::denied);
}

TEST_F(PermissionCenterTest, RequestingNotificationsFollowsTheCurrentState) {
    struct Case {
        const char* name;
        int status;
        bool expectRequest;
        bool expectSettings;
    };
    const std::vector<Case> cases{
        {"denied opens the settings", NotificationAuthorization::denied, false, true},
        {"granted does nothing", NotificationAuthorization::authorized, false, false},
        {"unavailable does nothing", NotificationAuthorization::ephemeral, false, false},
        {"not determined asks", NotificationAuthorization::notDetermined, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FakeCenterSystem{};
        fake.notificationStatus = c.status;
        auto center = make();
        center->refreshNotifications();
        settle();
        fake.calls.clear();
        bool finished = false;
        center->requestNotifications([&] { finished = true; });
        settle();
        EXPECT_TRUE(finished);
        EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "requestNotifications"), c.expectRequest ? 1 : 0);
        EXPECT_EQ(fake.openedPanes, c.expectSettings ? std::vector<Pane>{Pane::notifications} : std::vector<Pane>{});
    }
}

TEST_F(PermissionCenterTest, AGrantTurnsTheHealthAlertsOnAndIsReadBack) {
    fake.notificationStatus = NotificationAuthorization::notDetermined;
    auto center = make();
    center->refreshNotifications();
    settle();

    std::vector<bool> requesting;
    QObject::connect(center.get(), &PermissionCenter::isRequestingNotificationsChanged,
                     [&] { requesting.push_back(center->isRequestingNotifications()); });
    center->requestNotifications();
    EXPECT_TRUE(center->isRequestingNotifications());
    settle();
    EXPECT_EQ(requesting, (std::vector<bool>{true, false}));
    EXPECT_EQ(defaults.boolValue(PermissionCenter::kAlertsEnabledKey), true);
    EXPECT_EQ(center->notifications(), PermissionState::granted);
}

TEST_F(PermissionCenterTest, ARefusalOrAFailedRequestLeavesTheHealthAlertsAlone) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "request failed" : "request refused");
        fake = FakeCenterSystem{};
        fake.notificationStatus = NotificationAuthorization::notDetermined;
        fake.grantOnRequest = false;
        fake.requestThrows = throws;
        auto center = make();
        center->refreshNotifications();
        settle();
        center->requestNotifications();
        settle();
        EXPECT_FALSE(defaults.boolValue(PermissionCenter::kAlertsEnabledKey).has_value());
        EXPECT_FALSE(center->isRequestingNotifications());
        EXPECT_EQ(center->notifications(), throws ? PermissionState::notDetermined : PermissionState::denied);
    }
}

TEST_F(PermissionCenterTest, SwitchingTheHelperOnIntoApprovalClearsItsErrorAndOpensLoginItems) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "switch threw" : "switch succeeded");
        fake = FakeCenterSystem{};
        fake.systemHelperAfterSwitch = Status::requiresApproval;
        if (throws) fake.helperSwitchError = "Operation not permitted";
        auto center = make();
        bool finished = false;
        center->setSystemHelper(true, [&] { finished = true; });
        EXPECT_FALSE(finished) << "the switch runs off the GUI thread";
        settle();
        EXPECT_TRUE(finished);
        EXPECT_EQ(center->systemHelper(), PermissionState::needsApproval);
        EXPECT_FALSE(center->helperError());
        EXPECT_EQ(fake.openedPanes, std::vector<Pane>{Pane::loginItems});
    }
}

// A registered helper that does not answer reads as unavailable once it was asked (off the GUI
// thread), so the setup screen and Settings offer "Allow Helper" again; allowing it is the one
// switch that may repair it, and it reads as allowed only once it answers.
TEST_F(PermissionCenterTest, ARegisteredHelperThatDoesNotAnswerReadsUnavailableUntilAllowedAgain) {
    fake.systemHelper = Status::enabled;
    fake.helperAnswers = false;
    auto center = make();
    EXPECT_EQ(center->systemHelper(), PermissionState::granted);
    center->checkSystemHelper();
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "systemHelperAnswers"), 0) << "asked on the GUI thread";
    settle();
    EXPECT_EQ(center->systemHelper(), PermissionState::unavailable);
    center->refresh();
    settle();
    EXPECT_EQ(center->systemHelper(), PermissionState::unavailable) << "a refresh does not forget the silence";
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "setSystemHelper(true)"), 0);

    center->setSystemHelper(true);
    settle();
    EXPECT_EQ(center->systemHelper(), PermissionState::unavailable) << "still silent after the repair";
    fake.helperAnswers = true;
    center->setSystemHelper(true);
    settle();
    EXPECT_EQ(center->systemHelper(), PermissionState::granted);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "setSystemHelper(true)"), 2);

    // An unregistered helper is not asked.
    fake.calls.clear();
    fake.systemHelper = Status::notRegistered;
    center->checkSystemHelper();
    settle();
    EXPECT_EQ(center->systemHelper(), PermissionState::notDetermined);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "systemHelperAnswers"), 0);
}

// The helper daemon's state is read in a child process of the service manager: with a first
// window to wait for, nothing before that window reads it (the creation, the start-up's refresh
// and check, the setup screen's and the monitor's), and one check then reads it and asks the
// registered helper whether it answers.
TEST_F(PermissionCenterTest, WithAFirstWindowToWaitForTheHelperIsReadOnceItIsUp) {
    fake.systemHelper = Status::enabled;
    fake.helperAnswers = true;
    std::vector<std::function<void()>> whenShown;
    auto timing = scheduling();
    timing.whenWindowShown = [&whenShown](std::function<void()> work) { whenShown.push_back(std::move(work)); };
    auto center = std::make_unique<PermissionCenter>(fake.system(), defaults, timing, false);
    Notifications heard;
    heard.watch(*center);
    center->refresh();
    center->checkSystemHelper();
    center->presentSetup();
    center->monitor(std::chrono::milliseconds(500));
    settle();
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "systemHelper"), 0);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "systemHelperAnswers"), 0);
    EXPECT_EQ(center->systemHelper(), PermissionState::unavailable);
    EXPECT_EQ(center->fullDiskAccess(), PermissionState::granted) << "the other states are read at once";

    ASSERT_EQ(whenShown.size(), 1u);
    whenShown.front()();
    settle();
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "systemHelperAnswers"), 1);
    EXPECT_EQ(center->systemHelper(), PermissionState::granted);
    EXPECT_EQ(heard.counts["systemHelper"], 1);

    // From then on, every refresh reads it again.
    fake.systemHelper = Status::notRegistered;
    center->refresh();
    EXPECT_EQ(center->systemHelper(), PermissionState::notDetermined);

    // A centre gone before its window came up is not reached.
    auto gone = std::make_unique<PermissionCenter>(fake.system(), defaults, timing, false);
    gone.reset();
    fake.calls.clear();
    whenShown.back()();
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(PermissionCenterTest, AFailedHelperSwitchPublishesTheSystemsTextAndTheNextSuccessClearsIt) {
    fake.systemHelperAfterSwitch = Status::notRegistered;
    fake.helperSwitchError = "Authentication was cancelled";
    auto center = make();
    center->setSystemHelper(true);
    settle();
    EXPECT_EQ(center->helperError(), "Authentication was cancelled");
    EXPECT_EQ(center->helperErrorText(), "Authentication was cancelled");
    EXPECT_EQ(center->systemHelper(), PermissionState::notDetermined);
    EXPECT_TRUE(fake.openedPanes.empty());

    fake.helperSwitchError.reset();
    fake.systemHelperAfterSwitch = Status::enabled;
    center->setSystemHelper(true);
    settle();
    EXPECT_FALSE(center->helperError());
    EXPECT_EQ(center->systemHelper(), PermissionState::granted);
}

TEST_F(PermissionCenterTest, OpenAtLoginThatThrowsIntoApprovalKeepsItsErrorAndOpensLoginItems) {
    fake.openAtLoginAfterSwitch = Status::requiresApproval;
    fake.loginSwitchError = "The entry could not be written";
    auto center = make();
    center->setOpenAtLogin(true);
    settle();
    EXPECT_EQ(center->loginError(), "The entry could not be written");
    EXPECT_EQ(center->openAtLogin(), PermissionState::needsApproval);
    EXPECT_EQ(fake.openedPanes, std::vector<Pane>{Pane::loginItems});
}

TEST_F(PermissionCenterTest, SwitchingOffClearsAnEarlierErrorAndNeverOpensAPane) {
    fake.loginSwitchError = "first";
    auto center = make();
    center->setOpenAtLogin(true);
    settle();
    ASSERT_TRUE(center->loginError());

    fake.loginSwitchError.reset();
    fake.openAtLogin = Status::requiresApproval;  // left waiting, but switching off opens nothing
    center->setOpenAtLogin(false);
    settle();
    EXPECT_FALSE(center->loginError());
    EXPECT_TRUE(fake.openedPanes.empty());
    EXPECT_EQ(fake.calls.back(), "openAtLogin") << "the state is read again after the switch";
}

TEST_F(PermissionCenterTest, AServiceTheManagerCannotFindIsUnavailable) {
    fake.systemHelper = Status::notFound;
    fake.openAtLogin = Status::notFound;
    auto center = make();
    EXPECT_EQ(center->systemHelper(), PermissionState::unavailable);
    EXPECT_EQ(center->openAtLogin(), PermissionState::unavailable);
    EXPECT_EQ(center->systemHelperName(), "unavailable");
}

TEST_F(PermissionCenterTest, MonitoringRereadsEveryIntervalAndAQuietPassNotifiesNobody) {
    auto center = make();
    center->refresh();
    settle();
    Notifications heard;
    heard.watch(*center);

    fake.calls.clear();
    center->monitor(1500ms);
    settle();
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"fullDiskAccess", "openAtLogin", "systemHelper", "notificationStatus"}));
    EXPECT_EQ(delays, std::vector<std::chrono::milliseconds>{1500ms});
    EXPECT_EQ(heard.total(), 0);

    // A grant given in the settings meanwhile arrives with the next pass.
    fake.fullDiskAccess = false;
    runNextPause();
    settle();
    EXPECT_EQ(center->fullDiskAccess(), PermissionState::denied);
    EXPECT_EQ(heard.counts["fullDiskAccess"], 1);
    EXPECT_EQ(delays.size(), 2u);
}

TEST_F(PermissionCenterTest, StoppingTheMonitorDuringAPauseEndsItWithoutAnotherPass) {
    auto center = make();
    center->monitor(1500ms);
    settle();
    ASSERT_EQ(later.size(), 1u);
    center->stopMonitoring();
    EXPECT_FALSE(center->isMonitoring());
    fake.calls.clear();
    runNextPause();
    settle();
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(later.empty());
}

TEST_F(PermissionCenterTest, StartingTheMonitorAgainReplacesTheRunningOne) {
    auto center = make();
    center->monitor(1500ms);
    settle();
    center->monitor(500ms);
    settle();
    ASSERT_EQ(later.size(), 2u);
    fake.calls.clear();
    runNextPause();  // the first monitor's pause: it has been replaced
    settle();
    EXPECT_TRUE(fake.calls.empty());
    runNextPause();
    settle();
    EXPECT_EQ(fake.calls.size(), 4u);
    EXPECT_EQ(delays.back(), 500ms);
}

TEST_F(PermissionCenterTest, ActivationRefreshesOnlyAnObservingCentre) {
    auto quiet = make(false);
    fake.calls.clear();
    quiet->applicationDidBecomeActive();
    EXPECT_TRUE(fake.calls.empty());

    auto observing = make(true);
    fake.calls.clear();
    observing->applicationDidBecomeActive();
    settle();
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"fullDiskAccess", "openAtLogin", "systemHelper", "notificationStatus"}));
}

TEST_F(PermissionCenterTest, AnswersArrivingAfterTheCentreIsGoneAreDropped) {
    auto center = make();
    center->refreshNotifications();
    center->setSystemHelper(true);
    center.reset();
    fake.calls.clear();
    settle();  // must not touch the destroyed centre
    // The background work ran; the follow-up on the GUI thread (reading the helper's state
    // again) did not.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"notificationStatus", "setSystemHelper(true)"}));
}

TEST_F(PermissionCenterTest, SettingsPanesByName) {
    auto center = make();
    center->openSettingsPane("fullDiskAccess");
    center->openSettingsPane("loginItems");
    center->openSettingsPane("notifications");
    center->openSettingsPane("elsewhere");
    EXPECT_EQ(fake.openedPanes, (std::vector<Pane>{Pane::fullDiskAccess, Pane::loginItems, Pane::notifications}));
}

TEST_F(PermissionCenterTest, APaneWithNothingToOpenHereIsNeverOpenedAndSaysWhy) {
    std::set<Pane> openable{Pane::notifications};
    auto system = fake.system();
    system.canOpenSettings = [&openable](Pane pane) { return openable.count(pane) > 0; };
    system.settingsNote = [](Pane pane) {
        return pane == Pane::fullDiskAccess ? std::string("Always granted here.") : std::string("None here.");
    };
    auto center = std::make_unique<PermissionCenter>(system, defaults, scheduling(), false);
    EXPECT_FALSE(center->canOpenSettingsPane("fullDiskAccess"));
    EXPECT_TRUE(center->canOpenSettingsPane("notifications"));
    EXPECT_FALSE(center->canOpenSettingsPane("elsewhere"));
    EXPECT_EQ(center->settingsPaneNote("fullDiskAccess"), "Always granted here.");
    EXPECT_EQ(center->settingsPaneNote("notifications"), "");
    EXPECT_EQ(center->settingsPaneNote("elsewhere"), "");
    center->openSettingsPane("fullDiskAccess");
    center->openSettingsPane("loginItems");
    center->openSettingsPane("notifications");
    EXPECT_EQ(fake.openedPanes, std::vector<Pane>{Pane::notifications});
}

TEST_F(PermissionCenterTest, TheSharedCentreComesFromTheInstalledFactoryOnFirstUse) {
    ASSERT_FALSE(PermissionCenter::sharedExists());
    EXPECT_THROW(PermissionCenter::shared(), std::logic_error);
    int made = 0;
    PermissionCenter::installSharedFactory([&] {
        ++made;
        return make();
    });
    EXPECT_FALSE(PermissionCenter::sharedExists());
    PermissionCenter& first = PermissionCenter::shared();
    PermissionCenter& second = PermissionCenter::shared();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(PermissionCenter::sharedExists());
}

}  // namespace
