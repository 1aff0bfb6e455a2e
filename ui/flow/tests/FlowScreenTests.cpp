// What the flow screen object gives the QML screens for a real controller: the clean log
// sheet's text after a run, the intro's accessory and signature, and the module in its theme.

#include <gtest/gtest.h>

#include "modules/tools/ToolDefinitions.h"
#include "modules/tools/ToolScanHistory.h"
#include "orchestration/tests/ControllerHarness.h"
#include "ui/flow/FlowScreen.h"
#include "ui/flow/ToolResultsRecorder.h"

namespace sorvanto {
namespace {

using testsupport::ControllerTest;
using testsupport::makeCategory;
using testsupport::makeGroup;
using testsupport::makeItem;
using Phase = ModuleController::Phase;

class FlowScreenTest : public ControllerTest {};

TEST_F(FlowScreenTest, TheLogSheetShowsTheLastRunsLogLinesAndNothingBeforeARun) {
    auto& c = makeWithResult(ModuleKind::cleanup,
                             {makeCategory("f", {makeGroup("f", {makeItem("a", 5), makeItem("b", 7)})})});
    FlowScreen flow;
    flow.setControllerObject(&c);
    EXPECT_EQ(flow.logText(), QString());
    int changes = 0;
    QObject::connect(&flow, &FlowScreen::changed, [&] { ++changes; });

    ASSERT_TRUE(runToCompletion(c));
    EXPECT_GT(changes, 0);
    EXPECT_EQ(flow.logText(), QStringLiteral("Deleted /tmp/sorvanto-fake/a\nDeleted /tmp/sorvanto-fake/b"));

    // Start over forgets the report: the sheet would be empty.
    c.startOver();
    EXPECT_EQ(flow.logText(), QString());
}

// An empty result that says why it is empty (its scanned folder is missing) shows that, naming
// the folder, rather than the module's words for a tidy folder; any other empty result keeps them.
TEST_F(FlowScreenTest, AnEmptyResultOfAMissingFolderSaysSoInsteadOfTidy) {
    auto missing = makeCategory("missingFolder", {});
    missing.title = "The folder ~/Downloads is missing.";
    missing.note = "It may have been moved, renamed or deleted.";
    missing.explainsResult = true;
    auto& gone = makeWithResult(ModuleKind::clutter, {missing});
    FlowScreen flow;
    flow.setControllerObject(&gone);
    EXPECT_EQ(flow.emptyTitle(), QStringLiteral("The folder ~/Downloads is missing."));
    EXPECT_EQ(flow.emptySubtitle(), QStringLiteral("It may have been moved, renamed or deleted."));
    EXPECT_TRUE(flow.emptyForAReason());
    auto& tidy = makeWithResult(ModuleKind::clutter, {makeCategory("downloads", {})});
    flow.setControllerObject(&tidy);
    EXPECT_EQ(flow.emptyTitle(), QString::fromStdString(tidy.definition().emptyTitle));
    EXPECT_EQ(flow.emptySubtitle(), QString::fromStdString(tidy.definition().emptySubtitle));
    EXPECT_FALSE(flow.emptyForAReason());
}

// A tool is headed with its own name, not its owner module's; and a scan of it that fails stays on
// the tool's screen and says why, where a module's failed scan goes back to its intro. A failed
// scan is no scan of the tool's places for its card's last-scan line.
TEST_F(FlowScreenTest, AToolIsHeadedWithItsNameAndAFailedScanSaysWhyOnItsOwnScreen) {
    for (ToolKind tool : {ToolKind::timeMachineSnapshots, ToolKind::loginItems, ToolKind::downloads}) {
        SCOPED_TRACE(toRaw(tool));
        ModuleDefinition definition = ToolDefinitions::make(tool);
        definition.scanners = [](const ScanContext&) {
            return ModuleDefinition::Scanners{std::make_shared<testsupport::FakeScanner>(
                [](const ScanContext&, const ProgressCallback&) -> std::vector<CleanCategory> {
                    throw std::runtime_error("The local snapshots could not be listed. There is no system bus.");
                })};
        };
        auto& c = make(definition);
        FlowScreen flow;
        flow.setControllerObject(&c);
        EXPECT_EQ(flow.moduleTitle().toStdString(), title(tool));
        ToolResultsRecorder recorder(ToolResultsRecorder::Source{defaults.get(), [this] { return time.clock.now(); }});
        recorder.setTool(QString::fromStdString(toRaw(tool)));
        recorder.setController(&c);

        c.startScan();
        ASSERT_TRUE(executor->runUntil([&] { return c.phase() != Phase::scanning; }));
        EXPECT_EQ(c.phase(), Phase::results);
        EXPECT_EQ(flow.screen().toStdString(), "emptyResults");
        EXPECT_TRUE(flow.emptyForAReason());
        EXPECT_EQ(flow.emptyTitle().toStdString(), "The scan could not be completed.");
        EXPECT_EQ(flow.emptySubtitle().toStdString(),
                  "The local snapshots could not be listed. There is no system bus.");
        EXPECT_EQ(ToolScanHistory::lastScan(tool, *defaults), std::nullopt);
    }
    // The module's own flow keeps its intro, where the error shows.
    auto failing = definitionWith(ModuleKind::performance, [](const ScanContext&) {
        return ModuleDefinition::Scanners{std::make_shared<testsupport::FakeScanner>(
            [](const ScanContext&, const ProgressCallback&) -> std::vector<CleanCategory> {
                throw std::runtime_error("no bus");
            })};
    });
    auto& module = make(failing);
    FlowScreen flow;
    flow.setControllerObject(&module);
    EXPECT_EQ(flow.moduleTitle(), QStringLiteral("Performance"));
    module.startScan();
    ASSERT_TRUE(executor->runUntil([&] { return module.phase() == Phase::intro; }));
    EXPECT_TRUE(flow.showsError());
    EXPECT_EQ(flow.errorText(), QStringLiteral("no bus"));
}

TEST_F(FlowScreenTest, TheIntroCarriesTheModulesControlAndSignature) {
    const struct {
        ModuleKind module;
        const char* accessory;
        bool signature;
    } cases[] = {
        {ModuleKind::checkup, "none", true},
        {ModuleKind::cleanup, "none", false},
        {ModuleKind::protection, "configureScan", false},
        {ModuleKind::clutter, "folderPicker", false},
        {ModuleKind::spaceMap, "diskPicker", false},
    };
    for (const auto& c : cases) {
        auto& controller =
            make(definitionWith(c.module, [](const ScanContext&) { return ModuleDefinition::Scanners{}; }));
        FlowScreen flow;
        flow.setControllerObject(&controller);
        const QVariantMap intro = flow.intro();
        EXPECT_EQ(intro.value("accessory").toString(), QString::fromLatin1(c.accessory)) << toRaw(c.module);
        EXPECT_EQ(intro.value("showsSignature").toBool(), c.signature) << toRaw(c.module);
        EXPECT_EQ(intro.value("heroCaption").toString(), QString());
        EXPECT_FALSE(intro.value("features").toList().isEmpty());
        EXPECT_EQ(flow.theme().value("module").toString(), QString::fromStdString(toRaw(c.module)));
    }
}

TEST_F(FlowScreenTest, WithoutAControllerEveryValueIsEmptyRatherThanMissing) {
    FlowScreen flow;
    EXPECT_EQ(flow.logText(), QString());
    EXPECT_TRUE(flow.intro().isEmpty());
    EXPECT_EQ(flow.module(), QString());
    EXPECT_FALSE(flow.showsBanner());
}

}  // namespace
}  // namespace sorvanto
