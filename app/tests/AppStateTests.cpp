/*
 * Exercises the state object behind the application shell: the selected module, the remembered
 * locations, the controllers made on demand, the contexts scans start with, and the tools opened
 * from My Tools. The fixture tests build an AppState with makeState(), after storing the settings
 * they want it to start from. They then drive it through its setters and controllers and check
 * getters, stored defaults and signal counts. Harness counters such as controllersMade and
 * runningReads show what work was done or avoided. Two tests need no state object: one feeds a
 * table to the static rule for the Space Map's first target, the other checks the tool names and
 * owner modules.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppState.h"
#include "app/tests/ShellHarness.h"

namespace sorvanto::testsupport {
namespace {

using Phase = ModuleController::Phase;

class AppStateTest : public ShellTest {};

TEST_F(AppStateTest, AFirstLaunchSelectsCheckupExpandedWithDefaultLocationsAndWritesNothing) {
    AppState& app = makeState();
    EXPECT_EQ(app.selection(), ModuleKind::checkup);
    EXPECT_FALSE(app.sidebarCollapsed());
    EXPECT_EQ(app.clutterFolder(), home);
    EXPECT_EQ(app.spaceMapTarget(), "/");
    EXPECT_FALSE(app.activeTool());
    // No controller exists until something asks for one.
    EXPECT_EQ(controllersMade, 0);
    // existingController() only looks a controller up; controller() would make the missing one and
    // so defeat the check.
    for (const ModuleKind module : kAllModuleKinds) EXPECT_EQ(app.existingController(module), nullptr);
    // The presence of each key is tested, not its value: a default written back on launch would
    // equal the fallback and go unnoticed by the getters above.
    for (const char* key : {AppState::kClutterFolderKey, AppState::kSpaceMapTargetKey, AppState::kCollapsedSidebarKey,
                            AppState::kInitialModuleKey}) {
        EXPECT_FALSE(defaults->object(key)) << key;
    }
}

TEST_F(AppStateTest, TheInitialModuleSettingSelectsOnlyAModuleItNames) {
    // The stored text must match a module's raw name exactly. "spaceMap" selects the Space Map,
    // while "SpaceMap", "space map" and the empty string all fall back to Checkup.
    const std::vector<std::pair<std::string, ModuleKind>> cases{
        {"spaceMap", ModuleKind::spaceMap}, {"myActivity", ModuleKind::myActivity}, {"checkup", ModuleKind::checkup},
        {"SpaceMap", ModuleKind::checkup},  {"space map", ModuleKind::checkup},     {"", ModuleKind::checkup},
    };
    for (const auto& [stored, expected] : cases) {
        defaults->setString(AppState::kInitialModuleKey, stored);
        EXPECT_EQ(makeState().selection(), expected) << "\"" << stored << "\"";
        // The setting only decides the first selection, so each case needs a newly built state and
        // the old one is dropped before the next value is stored.
        state.reset();
    }
    defaults->setInt(AppState::kInitialModuleKey, 3);  // not a string: ignored
    EXPECT_EQ(makeState().selection(), ModuleKind::checkup);
}

TEST_F(AppStateTest, TheCollapsedSidebarSettingIsReadOnce) {
    defaults->setBool(AppState::kCollapsedSidebarKey, true);
    AppState& app = makeState();
    EXPECT_TRUE(app.sidebarCollapsed());
    // The stored value changes after the state has been built, yet the getter still answers true:
    // the state keeps its own copy. The scan depth differs, being read again at each scanContext()
    // call.
    defaults->setBool(AppState::kCollapsedSidebarKey, false);
    EXPECT_TRUE(app.sidebarCollapsed());
}

TEST_F(AppStateTest, StoredLocationsAreUsedOnlyWhileTheyExist) {
    const std::string pictures = home + "/Pictures";
    // The folder must be on disk before its stored path is read. Otherwise the clutter folder
    // would fall back to home, just as the missing "/gone" target below falls back to "/".
    std::filesystem::create_directories(pictures);
    defaults->setString(AppState::kClutterFolderKey, pictures);
    defaults->setString(AppState::kSpaceMapTargetKey, home + "/gone");
    AppState& app = makeState();
    EXPECT_EQ(app.clutterFolder(), pictures);
    EXPECT_EQ(app.spaceMapTarget(), "/");
    // The stale text stays until the property is next assigned.
    EXPECT_EQ(defaults->stringValue(AppState::kSpaceMapTargetKey), home + "/gone");
}

TEST(AppStateSpaceMapTarget, InAMacShapedTreeTheMapStartsOnTheTreesRootAndNeverOutsideIt) {
    struct Case {
        const char* root;
        std::optional<std::string> stored;
        bool exists;
        const char* expected;
    };
    // A stored place has to pass two tests: it exists, and it lies inside the root.
    // "/tmp/demo-other" is there for the second: it begins with the text "/tmp/demo" but is a
    // sibling folder, so a plain prefix comparison would wrongly accept it.
    // "/tmp/demo/Volumes/Gone" lies inside and fails only for not existing.
    const Case cases[] = {
        // The real system: "/" and any existing stored place.
        {"/", std::nullopt, false, "/"},
        {"/", "/srv/data", true, "/srv/data"},
        {"/", "/srv/gone", false, "/"},
        // A tree: its root is the startup disk; a stored place outside it (the real "/", a real
        // folder) is not taken, one inside it is.
        {"/tmp/demo", std::nullopt, false, "/tmp/demo"},
        {"/tmp/demo", "/", true, "/tmp/demo"},
        {"/tmp/demo", "/home/someone", true, "/tmp/demo"},
        {"/tmp/demo", "/tmp/demo-other", true, "/tmp/demo"},
        {"/tmp/demo", "/tmp/demo/Users/demo", true, "/tmp/demo/Users/demo"},
        {"/tmp/demo", "/tmp/demo/Volumes/Gone", false, "/tmp/demo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " " + c.stored.value_or("(none)"));
        // The answer is the case's flag whatever path is asked about, and false when there is no
        // path. In the rows with a false flag the root is still expected, so the fallback does not
        // depend on the root passing this check.
        const auto exists = [&c](const std::optional<std::string>& path) { return path.has_value() && c.exists; };
        EXPECT_EQ(AppState::initialSpaceMapTarget(c.stored, exists, platform::SystemPaths{c.root}), c.expected);
    }
}

TEST_F(AppStateTest, AssigningALocationAlwaysWritesItButNotifiesOnlyAChange) {
    // A stale stored folder makes the getter and the store disagree: the state reports home while
    // the setting still says "/gone". Only so can assigning home, which is no change for the
    // state, be seen to rewrite the stored text.
    defaults->setString(AppState::kClutterFolderKey, home + "/gone");
    AppState& app = makeState();
    SignalCount changed(&app, &AppState::clutterFolderChanged);
    ASSERT_EQ(app.clutterFolder(), home);

    app.setClutterFolder(home);  // the value it has: rewritten, nobody told
    EXPECT_EQ(defaults->stringValue(AppState::kClutterFolderKey), home);
    EXPECT_EQ(changed.count, 0);

    app.setClutterFolderText(QString::fromStdString(home + "/Downloads"));
    EXPECT_EQ(app.clutterFolder(), home + "/Downloads");
    EXPECT_EQ(defaults->stringValue(AppState::kClutterFolderKey), home + "/Downloads");
    EXPECT_EQ(changed.count, 1);

    SignalCount mapChanged(&app, &AppState::spaceMapTargetChanged);
    // Nothing was stored for the map, so its target is already "/". The assignment puts the key
    // into the store but raises no signal.
    app.setSpaceMapTarget("/");
    EXPECT_EQ(defaults->stringValue(AppState::kSpaceMapTargetKey), "/");
    EXPECT_EQ(mapChanged.count, 0);
}

TEST_F(AppStateTest, SelectingNotifiesOnlyAChange) {
    AppState& app = makeState();
    SignalCount selection(&app, &AppState::selectionChanged);
    SignalCount flow(&app, &AppState::flowChanged);
    // Checkup is the selection a first launch starts with, so choosing it again must stay silent
    // on both signals.
    app.select(ModuleKind::checkup);
    EXPECT_EQ(selection.count, 0);
    EXPECT_EQ(flow.count, 0);
    // One real change raises each signal once: the flow shown depends on the selection, so it is
    // announced along with it.
    app.select(QStringLiteral("cleanup"));
    EXPECT_EQ(app.selection(), ModuleKind::cleanup);
    EXPECT_EQ(selection.count, 1);
    EXPECT_EQ(flow.count, 1);
    // A name that matches no module is ignored; the selection stays where it was and does not fall
    // back to Checkup as an unknown initial setting does.
    app.select(QStringLiteral("nowhere"));
    EXPECT_EQ(app.selection(), ModuleKind::cleanup);
    EXPECT_EQ(app.selectionName(), "cleanup");
}

TEST_F(AppStateTest, ControllersAreMadeOnFirstUseAndKept) {
    AppState& app = makeState();
    SignalCount created(&app, &AppState::controllersChanged);
    EXPECT_EQ(app.existingControllerFor("cleanup"), nullptr);
    ModuleController& first = app.controller(ModuleKind::cleanup);
    ModuleController& again = app.controller(ModuleKind::cleanup);
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(app.existingController(ModuleKind::cleanup), &first);
    EXPECT_EQ(app.controllerFor("cleanup"), &first);
    EXPECT_EQ(first.definition().module, ModuleKind::cleanup);
    EXPECT_EQ(first.parent(), &app) << "the state owns it, not the QML engine that is handed it";
    // By now the controller has been asked for three times, twice by kind and once by name, but it
    // was made once, so the signal count and the revision both stand at 1.
    EXPECT_EQ(controllersMade, 1);
    EXPECT_EQ(created.count, 1);
    EXPECT_EQ(app.controllerRevision(), 1);
    EXPECT_EQ(app.existingController(ModuleKind::checkup), nullptr);

    // Tools keep controllers of their own, apart from the modules' ones. Asking twice looks up the
    // tool's definition once and makes one controller, which brings the total from 1 to 2.
    ModuleController& tool = app.toolController(ToolKind::largeFiles);
    EXPECT_EQ(&app.toolController(ToolKind::largeFiles), &tool);
    EXPECT_NE(&tool, &first);
    EXPECT_EQ(toolDefinitionsAsked, std::vector<ToolKind>{ToolKind::largeFiles});
    EXPECT_EQ(controllersMade, 2);
}

TEST_F(AppStateTest, TheScanContextFollowsTheModuleAndTheSettingsAtEachCall) {
    defaults->setStringArray(AppState::kIgnoreListKey, {home + "/Keep", "/Volumes/Backup"});
    AppState& app = makeState();
    app.setClutterFolder(home + "/Projects");
    app.setSpaceMapTarget("/Volumes/Data");

    struct Case {
        ModuleKind module;
        std::optional<std::string> target;
    };
    // Both locations are set above, yet only Clutter and the Space Map receive one as their
    // target. The other modules must get no target, not an empty path.
    const std::vector<Case> cases{
        {ModuleKind::checkup, std::nullopt},       {ModuleKind::cleanup, std::nullopt},
        {ModuleKind::clutter, home + "/Projects"}, {ModuleKind::spaceMap, "/Volumes/Data"},
        {ModuleKind::protection, std::nullopt},    {ModuleKind::myTools, std::nullopt},
    };
    // Taken as a baseline, so that only probes made inside the loop are counted; each context must
    // add exactly one.
    int probes = fullDiskAccessProbes;
    for (const auto& c : cases) {
        const ScanContext context = app.scanContext(c.module);
        EXPECT_EQ(context.target, c.target) << toRaw(c.module);
        EXPECT_EQ(context.home, home);
        EXPECT_EQ(context.depth, ScanDepth::balanced);
        EXPECT_EQ(context.ignoreList.paths, (std::vector<std::string>{home + "/Keep", "/Volumes/Backup"}));
        EXPECT_EQ(context.runningBundleIDs, running);
        EXPECT_EQ(context.quittableBundleIDs, quittable);
        EXPECT_EQ(fullDiskAccessProbes, ++probes) << "every scan start re-probes Full Disk Access";
    }
    // These are absolute counts, unlike the probes: six cases give six reads, so neither building
    // the state nor setting a location reads the application lists.
    EXPECT_EQ(runningReads, static_cast<int>(cases.size()));
    EXPECT_EQ(quittableReads, static_cast<int>(cases.size()));
    EXPECT_EQ(controllersMade, 0) << "building a context creates no controller";
}

TEST_F(AppStateTest, TheScanDepthSettingIsReadStrictly) {
    // One state serves all the cases, which works only because the depth is read from the settings
    // at each call and not kept from construction.
    AppState& app = makeState();
    const std::vector<std::pair<std::optional<std::string>, ScanDepth>> cases{
        {"quick", ScanDepth::quick},         {"deep", ScanDepth::deep},      {"balanced", ScanDepth::balanced},
        {"Deep", ScanDepth::balanced},       {"QUICK", ScanDepth::balanced}, {"", ScanDepth::balanced},
        {std::nullopt, ScanDepth::balanced},
    };
    for (const auto& [stored, depth] : cases) {
        // A missing setting is a case of its own, apart from the empty string. The key has to be
        // removed for it, or the value of the previous case would still be there.
        if (stored)
            defaults->setString(AppState::kScanDepthKey, *stored);
        else
            defaults->remove(AppState::kScanDepthKey);
        EXPECT_EQ(app.scanContext(ModuleKind::cleanup).depth, depth) << stored.value_or("(none)");
    }
    // A value of the wrong type counts as no setting, as with the initial module: the depth falls
    // back to balanced.
    defaults->setBool(AppState::kScanDepthKey, true);
    EXPECT_EQ(app.scanContext(ModuleKind::cleanup).depth, ScanDepth::balanced);
    defaults->remove(AppState::kIgnoreListKey);
    EXPECT_TRUE(app.scanContext(ModuleKind::cleanup).ignoreList.paths.empty());
}

TEST_F(AppStateTest, AControllerScansWithTheStatesContextAndCollapsesTheSidebarOnce) {
    AppState& app = makeState();
    app.setClutterFolder(home + "/Projects");
    std::vector<ScanContext> seen;
    // Put in place before controller() is first called, because a controller is made on first use
    // and then kept. The factory records each context it is handed, so the test sees what the scan
    // really started with.
    definitions[ModuleKind::clutter] = definitionWith(ModuleKind::clutter, [&](const ScanContext& context) {
        seen.push_back(context);
        return ModuleDefinition::Scanners{instantScanner({})};
    });
    SignalCount collapsed(&app, &AppState::sidebarCollapsedChanged);

    ModuleController& clutter = app.controller(ModuleKind::clutter);
    clutter.startScan();
    // Checked before waiting for the results: the sidebar collapses and the context is built
    // within startScan() itself, not when the scan ends.
    EXPECT_TRUE(app.sidebarCollapsed());
    EXPECT_EQ(collapsed.count, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, home + "/Projects");
    EXPECT_EQ(seen[0].runningBundleIDs, running);
    ASSERT_TRUE(reach(clutter, Phase::results));

    // Scanning again, or scanning another module, leaves a collapsed sidebar alone.
    clutter.startScan();
    // The signal count stays at 1 after three scans in two modules, since only the first found the
    // sidebar expanded.
    app.controller(ModuleKind::checkup).startScan();
    EXPECT_TRUE(app.sidebarCollapsed());
    EXPECT_EQ(collapsed.count, 1);
}

TEST_F(AppStateTest, AToolScansItsOwnerModulesContextWithItsFolderOrTheHomeFolder) {
    AppState& app = makeState();
    app.setClutterFolder(home + "/Projects");
    app.setSpaceMapTarget("/Volumes/Data");

    // A Clutter tool without a folder scans the home folder, not the clutter folder.
    EXPECT_EQ(toolScanContext(ToolKind::largeFiles).target, home);
    // Every tool context has a target, also of a tool that does not use one.
    EXPECT_EQ(toolScanContext(ToolKind::systemJunk).target, home);

    app.startTool(ToolKind::largeFiles, home + "/Movies");
    ASSERT_TRUE(reach(app.toolController(ToolKind::largeFiles), Phase::results));
    // The recorded context of the scan that ran. Large Files belongs to Clutter, so its ignore
    // list equals that of Clutter's context, while the target is the tool's own folder and not
    // "/Projects".
    const ScanContext chosen = toolContexts.at(ToolKind::largeFiles);
    EXPECT_EQ(chosen.target, home + "/Movies");
    EXPECT_EQ(chosen.ignoreList, app.scanContext(ModuleKind::clutter).ignoreList);
    EXPECT_EQ(chosen.runningBundleIDs, running);

    // No folder forgets the one chosen before.
    app.startTool(ToolKind::largeFiles, std::nullopt);
    ASSERT_TRUE(reach(app.toolController(ToolKind::largeFiles), Phase::results));
    EXPECT_EQ(toolContexts.at(ToolKind::largeFiles).target, home);
}

TEST_F(AppStateTest, StartingAToolRemembersItsFolderOpensItAndScans) {
    AppState& app = makeState();
    app.select(ModuleKind::myTools);
    SignalCount active(&app, &AppState::activeToolChanged);
    app.startTool(QStringLiteral("duplicateFinder"), QString::fromStdString(home + "/Pictures"));
    EXPECT_EQ(app.activeTool(), ToolKind::duplicateFinder);
    EXPECT_EQ(app.activeToolName(), "duplicateFinder");
    EXPECT_EQ(active.count, 1);
    // The lookup that makes nothing is used, so a controller found here can only have been made by
    // startTool().
    ModuleController* tool = app.existingToolController(ToolKind::duplicateFinder);
    ASSERT_NE(tool, nullptr);
    // Compared with the intro and not with the scanning phase, because the scan may already have
    // moved on by the time it is checked.
    EXPECT_NE(tool->phase(), Phase::intro);
    EXPECT_TRUE(app.sidebarCollapsed());
    EXPECT_EQ(app.currentFlowController(), tool);
}

TEST_F(AppStateTest, TheCurrentFlowControllerByTheSelection) {
    AppState& app = makeState();

    // A module with a scan flow: its own controller, made on the way.
    ModuleController* shown = app.currentFlowController();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown, app.existingController(ModuleKind::checkup));

    // My Tools with no tool open: none, and no tool controller is made for it.
    app.select(ModuleKind::myTools);
    // Taken after Checkup's controller was made above, so the comparison below concerns My Tools
    // alone.
    const int made = controllersMade;
    EXPECT_EQ(app.currentFlowController(), nullptr);
    EXPECT_EQ(controllersMade, made);
    EXPECT_EQ(app.displayedModule(), ModuleKind::myTools);

    // A tool that is open but back at its intro: none.
    app.setActiveTool(ToolKind::trashBins);
    EXPECT_EQ(app.currentFlowController(), nullptr);
    ModuleController& tool = app.toolController(ToolKind::trashBins);
    tool.startScan();
    EXPECT_EQ(app.currentFlowController(), &tool);
    // While a tool's flow shows, the displayed module is the tool's owner, although the selection
    // is still My Tools. With no flow to show, as above, it is the selection itself.
    EXPECT_EQ(app.displayedModule(), ModuleKind::cleanup) << "the tool's definition belongs to Cleanup";
    ASSERT_TRUE(reach(tool, Phase::results));
    // Starting over returns the tool to its intro, which takes its controller off the screen
    // again.
    tool.startOver();
    EXPECT_EQ(app.currentFlowController(), nullptr);

    app.select(ModuleKind::myActivity);
    EXPECT_EQ(app.currentFlowController(), nullptr);
    EXPECT_EQ(app.displayedModule(), ModuleKind::myActivity);
}

// The My Tools row of the sidebar, clicked on a tool's results, goes back to the tools grid;
// clicked elsewhere it only selects, and a tool left by choosing another module is found again.
TEST_F(AppStateTest, MyToolsInTheSidebarGoesBackToTheGridFromAToolsFlow) {
    AppState& app = makeState();
    app.openFromSidebar(ModuleKind::myTools);
    EXPECT_EQ(app.selection(), ModuleKind::myTools);
    app.startTool(ToolKind::trashBins, std::nullopt);
    ModuleController& tool = app.toolController(ToolKind::trashBins);
    ASSERT_TRUE(reach(tool, Phase::results));
    ASSERT_EQ(app.currentFlowController(), &tool);

    // A detour through another module. The first click on My Tools afterwards only changes the
    // selection, so the open tool is still there; the next click finds My Tools already selected
    // and closes the tool.
    app.openFromSidebar(ModuleKind::cleanup);
    app.openFromSidebar(ModuleKind::myTools);
    EXPECT_EQ(app.currentFlowController(), &tool) << "coming back from another module shows the tool again";

    // Counted from here so that only the return to the grid is measured: closing the tool must
    // announce the flow once, with no change of selection.
    SignalCount flow(&app, &AppState::flowChanged);
    app.openFromSidebar(ModuleKind::myTools);
    EXPECT_EQ(app.selection(), ModuleKind::myTools);
    EXPECT_EQ(app.activeTool(), std::nullopt);
    EXPECT_EQ(app.currentFlowController(), nullptr) << "the grid shows";
    EXPECT_EQ(flow.count, 1);
    EXPECT_TRUE(app.showsBell());
    EXPECT_EQ(tool.phase(), Phase::results) << "the tool's results are not thrown away";

    // Another module's row clicked again does nothing, as before.
    app.openFromSidebar(ModuleKind::cleanup);
    // The counters start after the switch to Cleanup, whose own change would otherwise be counted.
    SignalCount again(&app, &AppState::flowChanged);
    SignalCount selection(&app, &AppState::selectionChanged);
    app.openFromSidebar(ModuleKind::cleanup);
    EXPECT_EQ(again.count, 0);
    EXPECT_EQ(selection.count, 0);
}

TEST_F(AppStateTest, TheFlowIsAnnouncedWhenTheShownControllersPhaseChanges) {
    AppState& app = makeState();
    // Checkup is the selected module and so the one shown. Both controllers are made before
    // counting begins, which leaves only phase changes to be counted.
    ModuleController& checkup = app.controller(ModuleKind::checkup);
    ModuleController& cleanup = app.controller(ModuleKind::cleanup);
    SignalCount flow(&app, &AppState::flowChanged);

    cleanup.startScan();  // not the one shown
    EXPECT_EQ(flow.count, 0);
    checkup.startScan();
    EXPECT_EQ(flow.count, 1);

    // An open tool's phase changes what My Tools shows.
    app.select(ModuleKind::myTools);
    app.setActiveTool(ToolKind::systemJunk);
    // Selecting My Tools and opening a tool can announce the flow themselves, so the scan is
    // measured from here. The tool's controller is also made after this point, and the total still
    // rises by just one.
    const int before = flow.count;
    app.toolController(ToolKind::systemJunk).startScan();
    EXPECT_EQ(flow.count, before + 1);
}

TEST_F(AppStateTest, TheBellShowsInAnIntroAndWhileNoToolFlowIsUnderWay) {
    AppState& app = makeState();
    auto release = gate();
    // The held scanner keeps Cleanup in its scanning phase, so the bell is checked in the middle
    // of a scan and not after one that ended at once.
    definitions[ModuleKind::cleanup] = definitionWith(
        ModuleKind::cleanup, [&](const ScanContext&) { return ModuleDefinition::Scanners{heldScanner({}, release)}; });

    EXPECT_TRUE(app.showsBell()) << "Checkup in its intro";
    app.select(ModuleKind::cleanup);
    EXPECT_TRUE(app.showsBell());
    app.controller(ModuleKind::cleanup).startScan();
    EXPECT_FALSE(app.showsBell()) << "scanning";

    app.select(ModuleKind::myTools);
    EXPECT_TRUE(app.showsBell()) << "no tool flow";
    app.startTool(ToolKind::largeFiles, std::nullopt);
    EXPECT_FALSE(app.showsBell()) << "a tool flow under way";

    // My Activity has no flow controller, just like the tools grid, but shows no bell. The absence
    // of a flow is therefore not enough; the bell belongs to intros and to the grid.
    app.select(ModuleKind::myActivity);
    EXPECT_FALSE(app.showsBell());
}

TEST_F(AppStateTest, TheActiveToolNotifiesOnlyAChange) {
    AppState& app = makeState();
    SignalCount active(&app, &AppState::activeToolChanged);
    // Four calls give two changes: the first opens the tool, the second repeats it, the unknown
    // name is ignored, and the empty name closes the tool. Unknown and empty names must stay
    // distinct.
    app.setActiveToolName(QStringLiteral("uninstaller"));
    app.setActiveToolName(QStringLiteral("uninstaller"));
    app.setActiveToolName(QStringLiteral("no such tool"));
    EXPECT_EQ(app.activeTool(), ToolKind::uninstaller);
    app.setActiveToolName(QString());
    EXPECT_FALSE(app.activeTool());
    EXPECT_EQ(active.count, 2);
}

TEST(ToolKindTest, RawValuesAndOwnerModules) {
    EXPECT_EQ(kAllToolKinds.size(), 17u);
    // Each raw name must lead back to its own kind, since tools are started and set active by
    // name. The match is case-sensitive, as "LargeFiles" below shows.
    for (const ToolKind tool : kAllToolKinds) EXPECT_EQ(toolKindFromRaw(toRaw(tool)), tool);
    EXPECT_FALSE(toolKindFromRaw("LargeFiles"));
    const std::vector<std::pair<ToolKind, ModuleKind>> owners{
        {ToolKind::appLeftovers, ModuleKind::applications},
        {ToolKind::appUpdater, ModuleKind::applications},
        {ToolKind::applicationPermissions, ModuleKind::protection},
        {ToolKind::backgroundItems, ModuleKind::performance},
        {ToolKind::downloads, ModuleKind::clutter},
        {ToolKind::duplicateFinder, ModuleKind::clutter},
        {ToolKind::largeFiles, ModuleKind::clutter},
        {ToolKind::loginItems, ModuleKind::performance},
        {ToolKind::mailAttachments, ModuleKind::cleanup},
        {ToolKind::maintenanceTasks, ModuleKind::performance},
        {ToolKind::malwareFinder, ModuleKind::protection},
        {ToolKind::privacyItems, ModuleKind::protection},
        {ToolKind::similarImages, ModuleKind::clutter},
        {ToolKind::systemJunk, ModuleKind::cleanup},
        {ToolKind::timeMachineSnapshots, ModuleKind::performance},
        {ToolKind::trashBins, ModuleKind::cleanup},
        {ToolKind::uninstaller, ModuleKind::applications},
    };
    // Ties the table to the full list of kinds: a tool added there without an owner row here fails
    // at this point, where the loop below would simply not look at it.
    ASSERT_EQ(owners.size(), kAllToolKinds.size());
    for (const auto& [tool, module] : owners) EXPECT_EQ(ownerModule(tool), module) << toRaw(tool);
}

}  // namespace
}  // namespace sorvanto::testsupport
