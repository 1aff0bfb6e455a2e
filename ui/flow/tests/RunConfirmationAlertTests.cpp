// The run-confirmation ask loop of a module controller, answered through the alert the main
// window shows: the questions it puts up one at a time, the answers of its two buttons and its
// don't-ask-again box.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "orchestration/tests/ControllerHarness.h"
#include "ui/flow/RunConfirmationAlert.h"

namespace sorvanto {
namespace {

using testsupport::ControllerTest;
using testsupport::makeCategory;
using testsupport::makeGroup;
using testsupport::makeItem;
using Phase = ModuleController::Phase;

// Drives a module controller's run through the questions it must ask first, with test code giving
// the answers a user would give in the alert. SetUp hooks the alert's presenter into the services
// before a controller is made, so run() puts its questions in the alert and answer() passes each
// reply back to the controller that asked. The fixture's performer records what really ran, and
// its memory holds the question kinds that were silenced. After the last yes, the executor has to
// be turned with runUntil before a run completes. The closing tests use the alert's texts and
// memory without a controller.
class RunConfirmationAlertTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        alert = std::make_unique<RunConfirmationAlert>(*memory);
        services.presentRunConfirmation = alert->presenter();
    }
    void TearDown() override {
        // The alert works on the base fixture's memory, so it goes before the base is torn down.
        alert.reset();
        ControllerTest::TearDown();
    }

    // Builds results that lead to two questions, the backup one first and the cloud one second,
    // while "plain" has no tags and leads to none. The "drive:Drive" tag supplies the name in
    // "Also delete from Drive?"; without such a tag the title says "your cloud storage".
    ModuleController& backupAndCloud() {
        auto& c = makeWithResult(
            ModuleKind::cleanup,
            {makeCategory("backups", {makeGroup("b", {makeItem("backup", 10, true, {"latest-backup", "device:Pad"})})}),
             makeCategory("files", {makeGroup("f", {makeItem("cloud", 5, true, {"cloud-synced", "drive:Drive"}),
                                                    makeItem("plain", 1)})})});
        c.setSelected({"backup"}, true);
        return c;
    }

    // Tells, for each item the performer was last given, whether it carried the "user-confirmed"
    // tag. Only the latest call counts, so after two runs the items of the first are absent, and
    // the map is empty when nothing ran.
    std::map<std::string, bool> confirmedInLastRun() {
        std::map<std::string, bool> confirmed;
        const auto calls = performer.callsSoFar();
        // back() on an empty vector is undefined, so a test where nothing ran must leave here.
        if (calls.empty()) return confirmed;
        for (const auto& item : calls.back().items) confirmed[item.id] = item.tags.count("user-confirmed") > 0;
        return confirmed;
    }

    std::unique_ptr<RunConfirmationAlert> alert;
};

TEST_F(RunConfirmationAlertTest, TheAlertShowsEachQuestionInTurnAndProceedingRunsWithConfirmedItemsMarked) {
    auto& c = backupAndCloud();
    int changes = 0;
    // Connected before run() so that the first question's appearance is counted too.
    QObject::connect(alert.get(), &RunConfirmationAlert::questionChanged, [&] { ++changes; });

    c.run();
    ASSERT_TRUE(alert->presented());
    EXPECT_EQ(alert->title(), "Remove your latest backup?");
    EXPECT_EQ(alert->confirmTitle(), "Remove Anyway");
    EXPECT_EQ(alert->cancelTitle(), "Change Selection");
    EXPECT_TRUE(alert->suppressionTitle().isEmpty());  // never silenced: no box
    EXPECT_TRUE(alert->destructive());
    EXPECT_EQ(alert->style(), "critical");
    // The controller stays on its results while a question is open; only the last yes moves it on.
    EXPECT_EQ(c.phase(), Phase::results);

    alert->answer(true, true);  // a box that is not offered is ignored
    ASSERT_TRUE(alert->presented());
    EXPECT_EQ(alert->title(), "Also delete from Drive?");
    EXPECT_EQ(alert->confirmTitle(), "Remove Everywhere");
    EXPECT_EQ(alert->suppressionTitle(), "Don't ask again until Sorvanto quits");
    // The count includes the question being shown, so 1 means that nothing is queued behind it.
    EXPECT_EQ(alert->waiting(), 1u);
    EXPECT_TRUE(memory->suppressed().empty());

    alert->answer(true, false);
    EXPECT_FALSE(alert->presented());
    EXPECT_EQ(c.phase(), Phase::working);
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::complete; }));
    // "plain" ran as well but stays unmarked, because the tag goes only to items that a question
    // covered.
    EXPECT_EQ(confirmedInLastRun(), (std::map<std::string, bool>{{"backup", true}, {"cloud", true}, {"plain", false}}));
    // Shown, replaced by the second question, then gone.
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(memory->suppressed().empty());
}

TEST_F(RunConfirmationAlertTest, ChangeSelectionStopsTheRunAndForgetsEveryAnswerOfTheAttempt) {
    auto& c = backupAndCloud();
    c.run();
    alert->answer(true, false);
    ASSERT_EQ(alert->waiting(), 1u);
    alert->answer(false, true);  // the box never counts for "Change Selection"
    EXPECT_FALSE(alert->presented());
    // The yes given to the backup question is dropped along with the refused one, so it cannot
    // carry over into a later run.
    EXPECT_TRUE(c.acceptedConfirmations().empty());
    EXPECT_EQ(c.phase(), Phase::results);
    EXPECT_TRUE(performer.callsSoFar().empty());
    EXPECT_TRUE(memory->suppressed().empty());
    // Refusing leaves the selection as it was, ready for the user to change.
    EXPECT_EQ(c.selection(), (std::set<std::string>{"backup", "cloud", "plain"}));

    // The next attempt starts again with the first question.
    c.run();
    EXPECT_EQ(alert->title(), "Remove your latest backup?");
}

TEST_F(RunConfirmationAlertTest, TheTickedBoxSilencesTheCloudQuestionForTheSessionOnly) {
    auto& c = makeWithResult(ModuleKind::cleanup,
                             {makeCategory("f", {makeGroup("f", {makeItem("one", 5, true, {"cloud-synced"})})})});
    c.run();
    ASSERT_TRUE(alert->presented());
    EXPECT_EQ(alert->title(), "Also delete from your cloud storage?");
    alert->answer(true, true);
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::complete; }));
    // A ticked box together with a yes records the kind of question, not the item, which is why
    // different cloud items are covered below.
    EXPECT_EQ(memory->suppressed(), (std::set<RunConfirmation::Kind>{RunConfirmation::Kind::cloudSynced}));
    // Only in memory: nothing is written to the defaults.
    EXPECT_FALSE(defaults->boolValue(RunConfirmationMemory::skipKey(RunConfirmation::Kind::cloudSynced)).has_value());

    // Other cloud items later in the session: no question, and still marked as confirmed.
    auto& d = makeWithResult(ModuleKind::cleanup,
                             {makeCategory("f", {makeGroup("f", {makeItem("two", 5, true, {"cloud-synced"}),
                                                                 makeItem("three", 5, true, {"cloud-synced"})})})});
    d.run();
    EXPECT_FALSE(alert->presented());
    ASSERT_TRUE(executor->runUntil([&] { return d.phase() == Phase::complete; }));
    // With no question shown, the mark comes from the silenced kind. The map holds only "two" and
    // "three" because it reads the second run.
    EXPECT_EQ(confirmedInLastRun(), (std::map<std::string, bool>{{"three", true}, {"two", true}}));
}

TEST_F(RunConfirmationAlertTest, QuestionsOfTwoControllersWaitTheirTurnAndAnswersReachTheirOwn) {
    auto& first = makeWithResult(ModuleKind::cleanup,
                                 {makeCategory("f", {makeGroup("f", {makeItem("a", 5, true, {"cloud-synced"})})})});
    // Takes the first controller out of the fixture, so making the second one does not destroy it.
    // The reference stays valid because only the owning pointer moves.
    auto firstOwner = std::move(controller);
    auto& second = makeWithResult(ModuleKind::cleanup,
                                  {makeCategory("b", {makeGroup("b", {makeItem("b", 5, true, {"latest-backup"})})})});
    second.setSelected({"b"}, true);

    first.run();
    second.run();
    // Both controllers share one alert: the first question is shown and the second waits behind
    // it, which gives 2.
    ASSERT_EQ(alert->waiting(), 2u);
    EXPECT_EQ(alert->title(), "Also delete from your cloud storage?");
    alert->answer(false, false);
    // The no reaches only the first controller; the second one's question then comes up and can
    // still be accepted.
    EXPECT_EQ(first.phase(), Phase::results);
    ASSERT_TRUE(alert->presented());
    EXPECT_EQ(alert->title(), "Remove your latest backup?");
    alert->answer(true, false);
    EXPECT_EQ(second.phase(), Phase::working);
    EXPECT_EQ(first.phase(), Phase::results);
    ASSERT_TRUE(executor->runUntil([&] { return second.phase() == Phase::complete; }));
    firstOwner.reset();
}

TEST_F(RunConfirmationAlertTest, AnAnswerForAControllerThatIsGoneIsDroppedAndAnswersWithoutAQuestionDoNothing) {
    alert->answer(true, true);  // nothing shown: nothing happens
    EXPECT_TRUE(memory->suppressed().empty());

    auto& c = makeWithResult(ModuleKind::cleanup,
                             {makeCategory("f", {makeGroup("f", {makeItem("cloud", 5, true, {"cloud-synced"})})})});
    c.run();
    ASSERT_TRUE(alert->presented());
    // Destroys the controller while its question is still on screen. The question stays until it
    // is answered, and that answer must then run nothing.
    controller.reset();
    alert->answer(true, false);
    EXPECT_FALSE(alert->presented());
    EXPECT_TRUE(performer.callsSoFar().empty());
}

TEST_F(RunConfirmationAlertTest, WhenTheAlertIsGoneQuestionsAreDeclinedAndNothingRuns) {
    auto& c = makeWithResult(ModuleKind::cleanup,
                             {makeCategory("f", {makeGroup("f", {makeItem("cloud", 5, true, {"cloud-synced"})})})});
    c.run();
    ASSERT_TRUE(alert->presented());
    alert.reset();  // the waiting question is declined
    EXPECT_EQ(c.phase(), Phase::results);
    // The services still hold the presenter, which outlives the alert and now has to answer no by
    // itself.
    c.run();  // and a later one through the same presenter too
    EXPECT_EQ(c.phase(), Phase::results);
    EXPECT_TRUE(performer.callsSoFar().empty());
}

TEST(RunConfirmationAlertTexts, TheBoxIsTitledByTheSuppression) {
    using S = RunConfirmation::Suppression;
    // An empty title means that no box is offered.
    EXPECT_EQ(RunConfirmationAlert::suppressionTitle(S::never), "");
    EXPECT_EQ(RunConfirmationAlert::suppressionTitle(S::session), "Don't ask again until Sorvanto quits");
    EXPECT_EQ(RunConfirmationAlert::suppressionTitle(S::always), "Don't ask again");
}

TEST(RunConfirmationAlertMemory, AlwaysSuppressedQuestionsAreWrittenToTheSkipKey) {
    std::string pattern = (std::filesystem::temp_directory_path() / "alert-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and afterwards
    // the string names the real directory.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    {
        // The inner scope ends the alert, the memory and the defaults before their directory is
        // removed.
        platform::UserDefaults defaults(pattern + "/prefs.plist");
        RunConfirmationMemory memory(defaults);
        RunConfirmationAlert alert(memory);
        RunConfirmation question;
        question.kind = RunConfirmation::Kind::allCopies;
        question.suppression = RunConfirmation::Suppression::always;
        question.isDestructive = false;
        // Starts empty, so a callback that was never called differs from one called with false.
        std::optional<bool> answered;
        alert.present(question, [&](bool proceed) { answered = proceed; });
        EXPECT_EQ(alert.style(), "warning");
        EXPECT_EQ(alert.suppressionTitle(), "Don't ask again");
        alert.answer(true, true);
        EXPECT_EQ(answered, true);
        // Here the tick reaches the defaults under a key ending in the question's kind, unlike the
        // session case, which writes nothing.
        EXPECT_EQ(defaults.boolValue("confirmations.skip.allCopies"), true);
    }
    std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace sorvanto
