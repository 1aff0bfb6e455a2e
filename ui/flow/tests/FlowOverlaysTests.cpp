// The clean log sheet's text, the Full Disk Access banner's texts and action, and the intro
// screen's rules.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "permissions/PermissionCenter.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/MainExecutor.h"
#include "ui/flow/CleanLogSheet.h"
#include "ui/flow/FullDiskAccessBanner.h"
#include "ui/flow/IntroView.h"

namespace sorvanto {
namespace {

// ---- Clean log sheet ----

TEST(CleanLogSheetTest, LinesAreJoinedByLineFeedsOnlyAndShownVerbatim) {
    // A log of n entries gives n - 1 line feeds, with none added at the end. So the empty entries
    // around "after an empty line" show up as a leading and a trailing "\n", and an empty log and
    // a log of one empty entry would read the same.
    const struct {
        std::vector<std::string> log;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{"one"}, "one"},
        {{"Deleted /a", "Deleted /b"}, "Deleted /a\nDeleted /b"},
        {{"", "after an empty line", ""}, "\nafter an empty line\n"},
        // Text that looks like markup or a format is not touched.
        {{"<b>%@ 100%</b>", "tab\there"}, "<b>%@ 100%</b>\ntab\there"},
    };
    for (const auto& c : cases) {
        CleanReport report;
        report.log = c.log;
        EXPECT_EQ(CleanLogSheet::text(report), c.text);
    }
}

TEST(CleanLogSheetTest, WithoutAReportTheSheetIsEmptyAndKeepsItsSize) {
    // No report and a report with an empty log both give the empty string, so a caller can't tell
    // them apart from the text.
    EXPECT_EQ(CleanLogSheet::text(std::nullopt), "");
    EXPECT_EQ(CleanLogSheet::kWidth, 620);
    EXPECT_EQ(CleanLogSheet::kHeight, 420);
    // The title, the minimum log area and Close fit inside the padded sheet.
    EXPECT_LE(2 * CleanLogSheet::kPadding + CleanLogSheet::kTitleSize * 1.3 + 2 * CleanLogSheet::kSpacing +
                  CleanLogSheet::kMinimumLogHeight + 24,
              CleanLogSheet::kHeight);
}

// ---- Full Disk Access banner ----

class FullDiskAccessBannerTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX inside the buffer it is given. That is why the pattern is a
    // mutable string and is copied to folder only after the call. A failed ASSERT here makes
    // GoogleTest skip the test body.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "banner-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // The preferences live in the fresh folder, so no test sees values stored by another or by
        // the user.
        defaults = std::make_unique<platform::UserDefaults>(folder + "/prefs.plist");
    }
    // The center was handed the preferences, the main executor and callbacks that capture this
    // fixture, so it goes first, before its folder is deleted. The error_code overload keeps a
    // failed removal from throwing out of the teardown.
    void TearDown() override {
        center.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Building the center is kept out of SetUp so that a test can choose the value of granted
    // first. Only the Full Disk Access probe has a changeable answer; the other callbacks return
    // fixed values or do nothing, which keeps the real system settings out of the test.
    void make() {
        PermissionCenter::System system{
            .fullDiskAccess =
                [this] {
                    // Counts each probe and reads granted at the moment of the call, so flipping
                    // the member changes the answer from the next probe on.
                    ++probes;
                    return granted;
                },
            .openAtLogin = [] { return platform::ServiceManager::Status::notRegistered; },
            .notificationStatus = [] { return NotificationAuthorization::notDetermined; },
            .requestNotifications = [] { return false; },
            .setOpenAtLogin = [](bool) {},
            .systemHelper = [] { return platform::ServiceManager::Status::notRegistered; },
            .setSystemHelper = [](bool) {},
            .openSettings = [](PermissionCenter::Pane) {},
        };
        // Delayed work is dropped, and the test never asks either executor to run its queue. What
        // the test expects after a press therefore has to happen within the press itself, not in a
        // later callback.
        PermissionCenter::Scheduling scheduling{
            .main = &main,
            .background = [this](std::function<void()> work) { background.post(std::move(work)); },
            .after = [](std::chrono::milliseconds, std::function<void()>) {},
        };
        center = std::make_unique<PermissionCenter>(system, *defaults, scheduling, false);
    }

    std::string folder;
    std::unique_ptr<platform::UserDefaults> defaults;
    concurrency::ManualExecutor main;
    concurrency::ManualExecutor background;
    // Declared after the preferences and the executors, because members are destroyed in reverse
    // order and the center must not outlive what it was given.
    std::unique_ptr<PermissionCenter> center;
    bool granted = false;
    int probes = 0;
};

TEST_F(FullDiskAccessBannerTest, EveryPressReprobesAndPresentsTheSetup) {
    make();
    ASSERT_EQ(center->fullDiskAccess(), PermissionState::denied);
    ASSERT_FALSE(center->isSetupPresented());
    // Taken as a baseline because building the center may already have probed; the test counts
    // only the probes that the presses add.
    const int atStart = probes;

    FullDiskAccessBanner::allowAccess(*center);
    EXPECT_TRUE(center->isSetupPresented());
    EXPECT_EQ(probes, atStart + 1);

    // Granted meanwhile: a second press while the setup shows only re-probes, and the published
    // state (which hides the banner) follows.
    granted = true;
    // The counter is connected after the first press, so it sees only what the second one does.
    // The setup is already presented by then, and a signal without a change of value would make
    // the count 1.
    int presentedChanges = 0;
    QObject::connect(center.get(), &PermissionCenter::isSetupPresentedChanged, [&] { ++presentedChanges; });
    FullDiskAccessBanner::allowAccess(*center);
    EXPECT_EQ(probes, atStart + 2);
    EXPECT_TRUE(center->isSetupPresented());
    EXPECT_EQ(presentedChanges, 0);
    EXPECT_EQ(center->fullDiskAccess(), PermissionState::granted);
}

// The suite has a name of its own because GoogleTest doesn't allow TEST and TEST_F to share one
// suite name.
TEST(FullDiskAccessBannerTexts, TheNoticeAndItsButton) {
    EXPECT_EQ(FullDiskAccessBanner::message(),
              "Allow Full Disk Access to find junk in Mail, Safari and other protected folders.");
    EXPECT_EQ(FullDiskAccessBanner::actionTitle(), "Allow Access");
    // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(FullDiskAccessBanner::kSymbol, "lock.shield.fill");
    EXPECT_EQ(FullDiskAccessBanner::kHeight, 34);
}

// ---- Intro screen ----

TEST(IntroViewTest, AccessoriesHaveTheirQmlNames) {
    EXPECT_EQ(IntroView::accessoryName(IntroAccessory::none), "none");
    EXPECT_EQ(IntroView::accessoryName(IntroAccessory::configureScan), "configureScan");
    EXPECT_EQ(IntroView::accessoryName(IntroAccessory::folderPicker), "folderPicker");
    EXPECT_EQ(IntroView::accessoryName(IntroAccessory::diskPicker), "diskPicker");
}

TEST(IntroViewTest, TheModulesAccessoriesAndSignatureComeFromTheirIntroContent) {
    EXPECT_EQ(intro(ModuleKind::protection).accessory, IntroAccessory::configureScan);
    EXPECT_EQ(intro(ModuleKind::clutter).accessory, IntroAccessory::folderPicker);
    EXPECT_EQ(intro(ModuleKind::spaceMap).accessory, IntroAccessory::diskPicker);
    // Together with the three modules above, these four have their accessory pinned.
    for (auto module : {ModuleKind::checkup, ModuleKind::cleanup, ModuleKind::performance, ModuleKind::applications})
        EXPECT_EQ(intro(module).accessory, IntroAccessory::none) << toRaw(module);
    for (auto module : kAllModuleKinds)
        EXPECT_EQ(intro(module).showsSignature, module == ModuleKind::checkup) << toRaw(module);
}

TEST(IntroViewTest, TheSignatureSaysByOnlyWhenTheApplicationSpeaksEnglish) {
    const std::vector<std::string> englishOnly{"en"};
    const std::vector<std::string> several{"en", "de", "fr"};
    // The user's order decides, not the order of the available list, and the region is ignored.
    // {"de-AT", "en-US"} gives "de" although "en" is listed first, and {"it", "fr-CH"} passes over
    // the unavailable "it" to reach "fr". If nothing matches, as with "ja", the third argument is
    // the answer.
    const struct {
        std::vector<std::string> available;
        std::vector<std::string> user;
        std::string shown;
    } cases[] = {
        {englishOnly, {"en-GB", "de-DE"}, "en"},
        {englishOnly, {"de-DE", "fr"}, "en"},  // nothing matches: the development language
        {englishOnly, {}, "en"},
        {several, {"de-AT", "en-US"}, "de"},
        {several, {"it", "fr-CH"}, "fr"},
        {several, {"ja"}, "en"},
    };
    for (const auto& c : cases) {
        const auto shown = IntroView::preferredLocalization(c.available, c.user, "en");
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(IntroView::signatureSaysBy(shown), c.shown == "en");
    }
    // Ties the englishOnly rows to what the application really offers. Adding a localization has
    // to change this line too.
    EXPECT_EQ(IntroView::availableLocalizations(), englishOnly);
}

TEST(IntroViewTest, TheEntranceSpringStartsAfterItsDelayOvershootsSlightlyAndSettles) {
    EXPECT_DOUBLE_EQ(IntroView::entranceProgress(0), 0);
    EXPECT_DOUBLE_EQ(IntroView::entranceProgress(IntroView::kEntranceDelay), 0);
    double peak = 0;
    double previous = 0;
    bool rising = true;
    // Steps of 5 ms from the end of the delay to 2 s are fine enough to catch the top of a small
    // overshoot.
    for (double t = IntroView::kEntranceDelay; t < 2; t += 0.005) {
        const double x = IntroView::entranceProgress(t);
        peak = std::max(peak, x);
        if (rising && x < previous) rising = false;
        previous = x;
    }
    // A damping fraction of 0.82 overshoots by about one per cent, and only once.
    EXPECT_GT(peak, 1.0);
    // The overshoot of a damped spring is exp(-pi * z / sqrt(1 - z * z)). For z = 0.82 that is
    // exp(-4.50), about 0.011, so the peak is near 1.011 and the limit of 1.03 leaves room without
    // letting a visibly bouncier spring pass.
    EXPECT_LT(peak, 1.03);
    // The duration is measured from the same zero as the progress, so it includes the delay. An
    // animation stopped at that time is within a thousandth of its end value.
    EXPECT_NEAR(IntroView::entranceProgress(IntroView::entranceDuration()), 1, 1e-3);
    EXPECT_NEAR(IntroView::entranceProgress(5), 1, 1e-9);
    // Critically damped springs never overshoot.
    for (double t = 0; t < 3; t += 0.01) EXPECT_LE(IntroView::springProgress(t, 0.5, 1.0), 1.0);
}

}  // namespace
}  // namespace sorvanto
