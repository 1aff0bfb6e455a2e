/*
 * Checks which single button the shell offers in each phase of a module controller. The first
 * group calls bigButton() on a controller and gets an optional snapshot holding title, symbol,
 * progress, enabled flag and action. The second group reads the same facts through BigButtonModel,
 * which follows the AppState's current module and signals changes. Work runs on the harness's
 * executor, so a test moves a scan or run along with reach or runUntil, and uses a gate to hold it
 * at a known point.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppState.h"
#include "app/BigButtonModel.h"
#include "app/BigButtonState.h"
#include "app/tests/ShellHarness.h"

namespace sorvanto::testsupport {
namespace {

using Phase = ModuleController::Phase;

class BigButtonTest : public ShellTest {
protected:
    // Builds a controller and drives its scan to the results phase. A scan that falls short is
    // recorded as a failure but does not stop the test, so the caller still gets the controller
    // back.
    ModuleController& scanned(ModuleDefinition definition) {
        ModuleController& made = make(std::move(definition));
        made.startScan();
        EXPECT_TRUE(reach(made, Phase::results));
        return made;
    }
};

TEST_F(BigButtonTest, TheIntroScansAndTheCompleteScreenStartsOver) {
    ModuleController& controller = scanned(findingDefinition(ModuleKind::checkup));
    ASSERT_TRUE(runToCompletion(controller));

    auto done = bigButton(controller);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->title, "Done");
    EXPECT_EQ(done->symbol, "checkmark");
    // Progress is an optional, so this asks for no value at all; a progress of 0.0 would fail
    // here.
    EXPECT_FALSE(done->progress);
    EXPECT_TRUE(done->enabled);
    done->action();
    EXPECT_EQ(controller.phase(), Phase::intro);

    // The button is read again after the action, because the earlier snapshot still describes the
    // complete phase.
    auto scan = bigButton(controller);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->title, "Scan");
    EXPECT_EQ(scan->symbol, "magnifyingglass");
    EXPECT_FALSE(scan->progress);
    EXPECT_TRUE(scan->enabled);
    scan->action();
    EXPECT_EQ(controller.phase(), Phase::scanning);
}

TEST_F(BigButtonTest, WhileScanningTheButtonStopsAndFollowsTheProgress) {
    auto release = gate();
    ModuleController& controller = make(definitionWith(
        ModuleKind::cleanup, [&](const ScanContext&) { return ModuleDefinition::Scanners{heldScanner({}, release)}; }));
    controller.startScan();
    auto stop = bigButton(controller);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->title, "Stop");
    EXPECT_EQ(stop->symbol, "stop.fill");
    // An optional compared with 0.0 must hold a value, so a scan shows zero progress from the
    // start rather than none.
    EXPECT_EQ(stop->progress, 0.0);

    ASSERT_TRUE(executor->runUntil([&] { return controller.progress() > 0; }));
    EXPECT_EQ(bigButton(controller)->progress, controller.progress());
    EXPECT_DOUBLE_EQ(*bigButton(controller)->progress, 0.3);

    // The gate is still unset here: Stop returns the controller to its intro without waiting for
    // the held scanner to finish.
    bigButton(controller)->action();
    EXPECT_EQ(controller.phase(), Phase::intro);
}

TEST_F(BigButtonTest, OnlyACheckupResultWithItemsHasARunButton) {
    ModuleController& cleanup = scanned(findingDefinition(ModuleKind::cleanup));
    EXPECT_FALSE(bigButton(cleanup)) << "Cleanup's results screen has its own controls";
    // Using the same controller shows that the phase, not the module alone, decides whether
    // cleanup has a button.
    cleanup.startOver();
    EXPECT_EQ(bigButton(cleanup)->title, "Scan") << "the same controller in its intro";

    ModuleController& emptyCheckup = scanned(definitionWith(
        ModuleKind::checkup, [this](const ScanContext&) { return ModuleDefinition::Scanners{instantScanner({})}; }));
    EXPECT_FALSE(bigButton(emptyCheckup)) << "an empty result";

    ModuleController& checkup = scanned(findingDefinition(ModuleKind::checkup));
    auto run = bigButton(checkup);
    ASSERT_TRUE(run);
    // The 2 belongs to the selection as the scan left it; emptying that selection changes the
    // title, as the next test shows.
    EXPECT_EQ(run->title, "Run 2 Tasks");
    EXPECT_EQ(run->symbol, "play.fill");
    EXPECT_FALSE(run->progress);
    EXPECT_TRUE(run->enabled);
}

TEST_F(BigButtonTest, ACheckupWithNothingSelectedShowsTheEmptySelectionsTitleDisabled) {
    ModuleController& checkup = scanned(findingDefinition(ModuleKind::checkup));
    // An empty selection differs from an empty result: the items are still there, so the button
    // stays but is disabled.
    checkup.setSelection({});
    auto run = bigButton(checkup);
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->enabled);
    EXPECT_EQ(run->title, "Nothing to Run");
}

TEST_F(BigButtonTest, WithoutASelectionTitleFunctionTheFixedActionTitleStands) {
    ModuleDefinition definition = findingDefinition(ModuleKind::checkup);
    // Both titles are set before the definition is moved into the controller. With no function to
    // call, the title no longer depends on the selection.
    definition.actionTitleForSelection = nullptr;
    definition.actionTitle = "Run All";
    ModuleController& checkup = scanned(std::move(definition));
    EXPECT_EQ(bigButton(checkup)->title, "Run All");
}

TEST_F(BigButtonTest, TheManagerNeverShowsTheButtonAndWorkingStops) {
    ModuleController& checkup = scanned(findingDefinition(ModuleKind::checkup));
    checkup.openManager();
    ASSERT_EQ(checkup.phase(), Phase::manager);
    EXPECT_FALSE(bigButton(checkup));
    checkup.closeManager();

    // A run held inside the fake executor until the test lets it go.
    auto release = gate();
    // The gate handle is captured by value, because the stored function outlives this test's local
    // variable.
    performer.answer = [release](const std::vector<CleanItem>& items, const PerformOptions&,
                                 const ProgressCallback& progress) {
        // Progress is reported before the wait, so the test can see 0.5 while the run is still
        // held.
        progress(ProgressUpdate{0.5, std::nullopt});
        release->wait();
        CleanReport report;
        for (const auto& item : items) report.processedItemIDs.insert(item.id);
        report.processedItems = static_cast<int>(items.size());
        return report;
    };
    checkup.run();
    ASSERT_EQ(checkup.phase(), Phase::working);
    auto stop = bigButton(checkup);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->title, "Stop");
    EXPECT_EQ(stop->symbol, "stop.fill");
    // Only the presence of a value is checked, since the held run may not have reported its 0.5
    // yet.
    EXPECT_TRUE(stop->progress);
    ASSERT_TRUE(executor->runUntil([&] { return checkup.progress() >= 0.5; }));
    EXPECT_DOUBLE_EQ(*bigButton(checkup)->progress, checkup.progress());
    // The gate has to open before the wait for completion, or the performer would stay blocked in
    // its wait.
    release->set(true);
    EXPECT_TRUE(reach(checkup, Phase::complete));
}

// The model the window reads, over the state's current controller.
class BigButtonModelTest : public ShellTest {};

TEST_F(BigButtonModelTest, NothingIsComputedOrCreatedBeforeAViewReadsIt) {
    AppState& app = makeState();
    app.select(ModuleKind::cleanup);
    // Selecting a module makes no controller. The first read of the button makes one, and the
    // count staying at one shows that the read made no others.
    EXPECT_EQ(controllersMade, 0);
    EXPECT_TRUE(app.bigButton()->visible());
    EXPECT_EQ(controllersMade, 1);
    EXPECT_NE(app.existingController(ModuleKind::cleanup), nullptr);
    EXPECT_EQ(app.bigButton()->title(), "Scan");
    EXPECT_EQ(app.bigButton()->module(), "cleanup");
    // The model hands progress out as a variant, and an invalid one stands for no progress.
    EXPECT_FALSE(app.bigButton()->progress().isValid());
}

TEST_F(BigButtonModelTest, ItFollowsThePhaseAndNotifiesOnlyChanges) {
    auto release = gate();
    definitions[ModuleKind::checkup] = definitionWith(
        ModuleKind::checkup, [&](const ScanContext&) { return ModuleDefinition::Scanners{heldScanner({}, release)}; });
    AppState& app = makeState();
    BigButtonModel& button = *app.bigButton();
    // This read comes before the signal counters are attached, so whatever the first read sets up
    // is not counted as a change.
    ASSERT_EQ(button.title(), "Scan");
    EXPECT_DOUBLE_EQ(button.glowIntensity(), 0.25);
    SignalCount titles(&button, &BigButtonModel::titleChanged);
    SignalCount visibility(&button, &BigButtonModel::visibleChanged);
    SignalCount modules(&button, &BigButtonModel::moduleChanged);
    SignalCount glow(&button, &BigButtonModel::glowIntensityChanged);

    // No module was selected, so the press lands on checkup, the module the state starts with. One
    // press moves the title from Scan to Stop and the glow from 0.25 to 0.45, each signalled once.
    button.press();
    ModuleController& checkup = app.controller(ModuleKind::checkup);
    EXPECT_EQ(checkup.phase(), Phase::scanning);
    EXPECT_EQ(button.title(), "Stop");
    EXPECT_EQ(button.symbol(), "stop.fill");
    EXPECT_DOUBLE_EQ(button.progress().toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(button.glowIntensity(), 0.45);
    EXPECT_EQ(titles.count, 1);
    EXPECT_EQ(glow.count, 1);

    ASSERT_TRUE(executor->runUntil([&] { return checkup.progress() > 0; }));
    EXPECT_DOUBLE_EQ(button.progress().toDouble(), 0.3);
    EXPECT_EQ(titles.count, 1) << "progress moved; the title did not";

    // An empty Checkup result: no button in the results phase.
    release->set(true);
    ASSERT_TRUE(reach(checkup, Phase::results));
    EXPECT_FALSE(button.visible());
    EXPECT_FALSE(button.progress().isValid());
    // The button stayed visible from intro through scanning, so hiding it now is the first
    // visibility change.
    EXPECT_EQ(visibility.count, 1);
    EXPECT_DOUBLE_EQ(button.glowIntensity(), 0.25);
    EXPECT_EQ(modules.count, 0);

    // Another module's controller: its button, in its theme.
    app.select(ModuleKind::performance);
    EXPECT_TRUE(button.visible());
    EXPECT_EQ(button.title(), "Scan");
    EXPECT_EQ(button.module(), "performance");
    // The module signal stayed at zero through checkup's phases and fires once for the move to
    // performance.
    EXPECT_EQ(modules.count, 1);
}

TEST_F(BigButtonModelTest, WithoutAFlowThereIsNoButtonAndPressingDoesNothing) {
    AppState& app = makeState();
    app.select(ModuleKind::myActivity);
    BigButtonModel& button = *app.bigButton();
    EXPECT_FALSE(button.visible());
    EXPECT_EQ(button.module(), "myActivity");
    // The module name is still published for a hidden button, but neither reading nor pressing it
    // makes a controller.
    button.press();
    EXPECT_EQ(controllersMade, 0);
}

TEST_F(BigButtonModelTest, ADisabledButtonIgnoresPresses) {
    definitions[ModuleKind::checkup] = findingDefinition(ModuleKind::checkup);
    AppState& app = makeState();
    ModuleController& checkup = app.controller(ModuleKind::checkup);
    checkup.startScan();
    ASSERT_TRUE(reach(checkup, Phase::results));
    // Emptying the selection leaves the button visible but disabled, so the press reaches the
    // model's own check. Staying in the results phase shows that no run began.
    checkup.setSelection({});
    BigButtonModel& button = *app.bigButton();
    ASSERT_TRUE(button.visible());
    EXPECT_FALSE(button.enabled());
    button.press();
    EXPECT_EQ(checkup.phase(), Phase::results);
}

}  // namespace
}  // namespace sorvanto::testsupport
