// The permission setup screen: its texts and helper card for each state, when it brings the
// window to the front, what its buttons call on the permission centre, and the screen itself
// shown over a window and driven from the keyboard.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <gtest/gtest.h>

#include "platform/UserDefaults.h"
#include "platform/concurrency/MainExecutor.h"
#include "tests/support/FakeMac.h"
#include "kit/KitSetup.h"
#include "permissions/Permissions.h"
#include "ui/sheets/PermissionSetupScreen.h"
#include "ui/sheets/tests/SheetsHarness.h"

namespace sorvanto::testsupport {
namespace {

using State = PermissionState;
using Card = PermissionSetupScreen::HelperCard;
using Pane = PermissionCenter::Pane;
using Status = platform::ServiceManager::Status;

TEST(PermissionSetupRulesTest, TextsFollowFullDiskAccess) {
    EXPECT_EQ(PermissionSetupScreen::titleFor(false), "Grant Full Disk Access");
    EXPECT_EQ(PermissionSetupScreen::titleFor(true), "Full Disk Access Granted");
    EXPECT_NE(PermissionSetupScreen::subtitleFor(false).find("Give access once"), std::string::npos);
    EXPECT_NE(PermissionSetupScreen::subtitleFor(true).find("can now reach every place"), std::string::npos);
    // A system without such an access: a welcome that names none.
    for (const bool granted : {false, true}) {
        EXPECT_EQ(PermissionSetupScreen::titleFor(granted, false), "Sorvanto Is Ready");
        EXPECT_EQ(PermissionSetupScreen::subtitleFor(granted, false).find("Full Disk Access"), std::string::npos);
    }
}

// The screen speaks of Full Disk Access where the system has privacy controls, and wherever the
// centre reports the access missing; a system without them that reports it granted (this
// platform's live answer) is not told that anything was granted.
TEST(PermissionSetupRulesTest, TheAccessIsNamedOnlyWhereTheSystemHasIt) {
    const State all[] = {State::granted, State::denied, State::notDetermined, State::needsApproval, State::unavailable};
    for (const bool privacy : {false, true}) {
        for (State access : all) {
            EXPECT_EQ(PermissionSetupScreen::asksForAccessWith(privacy, access), privacy || access != State::granted)
                << privacy << " " << toRaw(access);
        }
    }
}

TEST(PermissionSetupRulesTest, HelperCardByState) {
    const std::string offer =
        "Optional. Allow Sorvanto's helper once so Cleanup can empty caches only the system can open, without asking "
        "for "
        "your "
        "password.";
    struct Case {
        State state;
        Card card;
        std::string explanation;
    } cases[] = {
        {State::granted, Card::granted, "Caches only the system can open are measured and emptied without a password."},
        {State::needsApproval, Card::needsApproval,
         "The desktop was told to skip Sorvanto's helper at start-up. Turn it on again in the autostart settings."},
        {State::denied, Card::offer, offer},
        {State::notDetermined, Card::offer, offer},
        {State::unavailable, Card::offer, offer},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PermissionSetupScreen::helperCardFor(c.state), c.card) << toRaw(c.state);
        EXPECT_EQ(PermissionSetupScreen::helperExplanationFor(c.state), c.explanation) << toRaw(c.state);
    }
}

TEST(PermissionSetupRulesTest, OnlyAChangeToGrantedActivates) {
    const State all[] = {State::granted, State::denied, State::notDetermined, State::needsApproval, State::unavailable};
    for (State before : all) {
        for (State after : all) {
            EXPECT_EQ(PermissionSetupScreen::activatesOn(before, after),
                      before != State::granted && after == State::granted)
                << toRaw(before) << " -> " << toRaw(after);
        }
    }
}

// A permission centre over a system the test sets, with its background work and pauses run by
// the test.
class SetupTest : public ::testing::Test {
protected:
    // The screen's Full Disk Access path: the permissions layer with its privacy controls on, as
    // the system the screen asks about has them. A test without them switches them off.
    void SetUp() override {
        ensureGuiApplication();
        setPrivacyControls(true);
    }
    void TearDown() override { Permissions::setRuntime(savedPermissions); }

    void setPrivacyControls(bool on) {
        auto runtime = savedPermissions;
        runtime.privacyControls = on;
        Permissions::setRuntime(runtime);
    }

    std::unique_ptr<PermissionCenter> makeCenter() {
        PermissionCenter::System system{
            .fullDiskAccess = [this] { return fullDiskAccess; },
            .openAtLogin = [] { return Status::notRegistered; },
            .notificationStatus = [] { return NotificationAuthorization::authorized; },
            .requestNotifications = [] { return true; },
            .setOpenAtLogin = [](bool) {},
            .systemHelper = [this] { return helper; },
            .setSystemHelper =
                [this](bool on) {
                    helperSwitches.push_back(on);
                    if (helperError) throw std::runtime_error(*helperError);
                    helper = Status::enabled;
                },
            .openSettings = [this](Pane pane) { panes.push_back(pane); },
        };
        PermissionCenter::Scheduling scheduling{
            .main = &main,
            .background = [this](std::function<void()> work) { background.post(std::move(work)); },
            .after =
                [this](std::chrono::milliseconds delay, std::function<void()> work) {
                    pauses.push_back(delay);
                    later.push_back(std::move(work));
                },
        };
        auto center = std::make_unique<PermissionCenter>(system, defaults, scheduling, false);
        center->presentSetup();
        settle();
        return center;
    }

    void settle() {
        while (background.runAll() + main.runAll() > 0) {
        }
    }

    // The monitor's next pass, as if its pause had passed.
    void nextPass() {
        ASSERT_FALSE(later.empty());
        auto work = std::move(later.front());
        later.erase(later.begin());
        work();
        settle();
    }

    Permissions::Runtime savedPermissions = Permissions::runtime();
    TemporaryFolder folder{"permission-setup"};
    platform::UserDefaults defaults{folder / "defaults.plist"};
    concurrency::ManualExecutor main;
    concurrency::ManualExecutor background;
    bool fullDiskAccess = false;
    Status helper = Status::notRegistered;
    std::optional<std::string> helperError;
    std::vector<bool> helperSwitches;
    std::vector<Pane> panes;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::function<void()>> later;
};

TEST_F(SetupTest, AGrantSeenByTheMonitorSwitchesTheScreenAndActivatesOnce) {
    auto center = makeCenter();
    PermissionSetupScreen screen;
    screen.setCenterObject(center.get());
    QSignalSpy activate(&screen, &PermissionSetupScreen::activateRequested);
    EXPECT_FALSE(screen.granted());
    EXPECT_EQ(screen.title(), "Grant Full Disk Access");

    screen.start();
    settle();
    EXPECT_TRUE(center->isMonitoring());
    ASSERT_FALSE(pauses.empty());
    EXPECT_EQ(pauses.back(), std::chrono::milliseconds(1500));

    fullDiskAccess = true;
    nextPass();
    EXPECT_TRUE(screen.granted());
    EXPECT_EQ(screen.title(), "Full Disk Access Granted");
    EXPECT_EQ(activate.count(), 1);
    // Further passes with access still granted do not activate again.
    nextPass();
    EXPECT_EQ(activate.count(), 1);

    screen.stop();
    EXPECT_FALSE(center->isMonitoring());
}

TEST_F(SetupTest, AlreadyGrantedWhenTheScreenOpensDoesNotActivate) {
    fullDiskAccess = true;
    auto center = makeCenter();
    PermissionSetupScreen screen;
    screen.setCenterObject(center.get());
    QSignalSpy activate(&screen, &PermissionSetupScreen::activateRequested);
    screen.start();
    settle();
    nextPass();
    EXPECT_TRUE(screen.granted());
    EXPECT_EQ(activate.count(), 0);
}

TEST_F(SetupTest, ButtonsCallTheCentre) {
    auto center = makeCenter();
    PermissionSetupScreen screen;
    screen.setCenterObject(center.get());

    screen.grantFullDiskAccess();
    screen.openLoginItems();
    EXPECT_EQ(panes, (std::vector<Pane>{Pane::fullDiskAccess, Pane::loginItems}));

    // A failed registration shows the centre's error; the button stays for another try.
    helperError = "The helper could not be registered.";
    screen.allowHelper();
    settle();
    EXPECT_EQ(screen.helperError(), "The helper could not be registered.");
    EXPECT_EQ(screen.helperCard(), "offer");
    helperError.reset();
    screen.allowHelper();
    settle();
    EXPECT_EQ(helperSwitches, (std::vector<bool>{true, true}));
    EXPECT_EQ(screen.helperError(), "");
    EXPECT_EQ(screen.helperCard(), "granted");

    EXPECT_TRUE(center->isSetupPresented());
    screen.skip();
    EXPECT_FALSE(center->isSetupPresented());
    EXPECT_TRUE(center->setupCompleted());
    EXPECT_EQ(defaults.boolValue(PermissionCenter::kSetupCompletedKey), std::optional<bool>(true));
}

// The screen drawn over a window, as the main window shows it.
class SetupViewTest : public SetupTest {
protected:
    void SetUp() override {
        SetupTest::SetUp();
        KitSetup::installApplication();
        engine = std::make_unique<QQmlEngine>();
        KitSetup::installEngine(*engine);
    }
    void TearDown() override {
        window.reset();
        QCoreApplication::processEvents();
        engine.reset();
        SetupTest::TearDown();
    }

    QQuickWindow& show(PermissionCenter& center) {
        QQmlComponent component(engine.get());
        component.setData(
            "import QtQuick\nimport Sorvanto.Sheets\n"
            "Window { id: w; width: 1200; height: 720; visible: true; required property QtObject center\n"
            "  PermissionSetupView { center: w.center } }",
            QUrl());
        QObject* object = component.createWithInitialProperties(
            {{QStringLiteral("center"), QVariant::fromValue(static_cast<QObject*>(&center))}});
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow*>(object));
        EXPECT_TRUE(window);
        window->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *window;
    }

    // Whether a visible text or button with this text is on the screen.
    bool showsText(const QString& text) const {
        std::function<bool(QQuickItem*)> search = [&](QQuickItem* item) {
            if (!item->isVisible() || item->opacity() <= 0) return false;
            if (item->property("text").toString() == text) return true;
            for (QQuickItem* child : item->childItems()) {
                if (search(child)) return true;
            }
            return false;
        };
        return search(window->contentItem());
    }

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(SetupViewTest, WithoutAccessEscapeSkipsAndReturnOpensTheSettings) {
    auto center = makeCenter();
    QQuickWindow& shown = show(*center);
    ASSERT_TRUE(QTest::qWaitFor([&] { return center->isMonitoring(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return showsText("Skip for Now"); }, 5000));
    EXPECT_TRUE(showsText("Grant Full Disk Access"));
    EXPECT_FALSE(showsText("Begin"));

    QTest::keyClick(&shown, Qt::Key_Return);
    EXPECT_EQ(panes, std::vector<Pane>{Pane::fullDiskAccess});
    QTest::keyClick(&shown, Qt::Key_Escape);
    EXPECT_FALSE(center->isSetupPresented());
    EXPECT_TRUE(center->setupCompleted());

    // The probing stops with the screen.
    window.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(center->isMonitoring());
}

TEST_F(SetupViewTest, OnceGrantedTheHelperCardAndBeginShowAndEscapeDoesNotSkip) {
    fullDiskAccess = true;
    helper = Status::requiresApproval;
    auto center = makeCenter();
    QQuickWindow& shown = show(*center);
    EXPECT_TRUE(QTest::qWaitFor([&] { return showsText("Begin"); }, 5000));
    EXPECT_TRUE(showsText("Full Disk Access Granted"));
    EXPECT_TRUE(showsText("Open Autostart Folder"));
    EXPECT_FALSE(showsText("Skip for Now"));
    QTest::keyClick(&shown, Qt::Key_Escape);
    EXPECT_TRUE(center->isSetupPresented());
    QTest::keyClick(&shown, Qt::Key_Return);
    EXPECT_FALSE(center->isSetupPresented());
}

// A system without a privacy database (this platform's live answer: the access is granted by
// definition) gets a welcome rather than news of a grant: nothing on the screen names Full Disk
// Access, no chips promise what the access would bring, and the helper is offered.
TEST_F(SetupViewTest, WithoutPrivacyControlsTheScreenNamesNoAccess) {
    setPrivacyControls(false);
    fullDiskAccess = true;
    auto center = makeCenter();
    QQuickWindow& shown = show(*center);
    EXPECT_TRUE(QTest::qWaitFor([&] { return showsText("Begin"); }, 5000));
    EXPECT_TRUE(showsText("Sorvanto Is Ready"));
    EXPECT_TRUE(showsText("Allow Helper"));
    std::function<bool(QQuickItem*)> namesAccess = [&](QQuickItem* item) {
        if (!item->isVisible() || item->opacity() <= 0) return false;
        const QString text = item->property("text").toString();
        if (text.contains("Full Disk Access") || text == "Deeper cleanup" || text == "Every file in reach") return true;
        for (QQuickItem* child : item->childItems()) {
            if (namesAccess(child)) return true;
        }
        return false;
    };
    EXPECT_FALSE(namesAccess(shown.contentItem()));
    QTest::keyClick(&shown, Qt::Key_Return);
    EXPECT_FALSE(center->isSetupPresented());
}

}  // namespace
}  // namespace sorvanto::testsupport
