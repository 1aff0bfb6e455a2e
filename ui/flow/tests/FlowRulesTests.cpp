/*
 * Pins the rules that decide what a module's flow shows: which screen a phase leads to, the scan
 * percentage, the geometry of the result tiles and the words of the complete screen. Most tests
 * build clean items or a run report by hand, pass them to a rule and compare the returned enum,
 * number or text. One test goes further: it runs the cleanup performer with handlers that throw
 * and feeds the resulting report to the summary, so both must agree on what counts as deferred.
 * The tests share only small builder functions and no state, so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "cleaning/CleanupPerformer.h"
#include "cleaning/RunningAppsGate.h"
#include "model/AppActionError.h"
#include "model/StartupRecoveryActionError.h"
#include "model/records/SpaceNode.h"
#include "modules/checkup/CheckupModule.h"
#include "privileged/PrivilegedRunner.h"
#include "ui/flow/CompleteView.h"
#include "ui/flow/ModuleFlowView.h"
#include "ui/flow/ResultsView.h"
#include "ui/flow/ScanningView.h"

namespace sorvanto {
namespace {

using Phase = ModuleController::Phase;
using ModuleFlowView::Screen;

// The id doubles as the name. Paths may be left out where a test looks only at ids, but failures
// are matched to items by path, so the failure tests supply them.
CleanItem pathItem(const std::string& id, std::vector<std::string> paths = {}) {
    CleanItem i;
    i.id = id;
    i.name = id;
    i.paths = std::move(paths);
    return i;
}

// Puts the items into one group of one category. With no items the category and the group still
// exist, so resultWith({}) is a result with an empty frame, while ScanResult{} has no category at
// all. The screen tests use both.
ScanResult resultWith(std::vector<CleanItem> items) {
    ScanResult r;
    CleanCategory c;
    c.id = "cat";
    CleanGroup g;
    g.id = "group";
    g.items = std::move(items);
    c.groups.push_back(g);
    r.categories.push_back(c);
    return r;
}

// ---- Phase screen ----

TEST(ModuleFlowViewTest, PhasesOtherThanResultsMapOneToOne) {
    const struct {
        Phase phase;
        Screen screen;
    } cases[] = {{Phase::intro, Screen::intro},
                 {Phase::scanning, Screen::scanning},
                 {Phase::manager, Screen::manager},
                 {Phase::working, Screen::working},
                 {Phase::complete, Screen::complete}};
    // Each phase is asked twice, once with a filled Cleanup result and once for Checkup without
    // any result, to show that neither the module nor the result matters outside the results
    // phase.
    for (const auto& c : cases) {
        EXPECT_EQ(ModuleFlowView::screen(c.phase, ModuleKind::cleanup, resultWith({pathItem("a")})), c.screen);
        EXPECT_EQ(ModuleFlowView::screen(c.phase, ModuleKind::checkup, std::nullopt), c.screen);
    }
}

TEST(ModuleFlowViewTest, ResultsScreenFollowsTreeThenCheckupThenEmptiness) {
    ScanResult tree;
    CleanCategory mapped;
    mapped.id = "map";
    // A bare root node is enough, because the presence of a tree decides the screen, not what the
    // tree holds.
    mapped.tree = std::make_shared<SpaceNode>("/", "/", true, 0);
    tree.categories.push_back(mapped);
    // The first category has neither a tree nor items; the tree sits in the second. The expected
    // screen is results, neither spaceMap nor emptyResults: a tree further back doesn't open the
    // map, but it does keep the result from counting as empty.
    ScanResult treeSecond = resultWith({});
    treeSecond.categories.push_back(mapped);

    // A size tree in the first category wins, even for Checkup.
    EXPECT_EQ(ModuleFlowView::screen(Phase::results, ModuleKind::checkup, tree), Screen::spaceMap);
    EXPECT_EQ(ModuleFlowView::screen(Phase::results, ModuleKind::spaceMap, tree), Screen::spaceMap);
    // Only the first category is examined for a tree.
    EXPECT_EQ(ModuleFlowView::screen(Phase::results, ModuleKind::cleanup, treeSecond), Screen::results);
    // An empty Checkup result still shows the Checkup screen; other modules show the empty one.
    EXPECT_EQ(ModuleFlowView::screen(Phase::results, ModuleKind::checkup, ScanResult{}), Screen::checkupResults);
    // A category with a group but no items still counts as empty.
    EXPECT_EQ(ModuleFlowView::screen(Phase::results, ModuleKind::cleanup, resultWith({})), Screen::emptyResults);
    EXPECT_EQ(ModuleFlowView::screen(Phase::results, ModuleKind::cleanup, resultWith({pathItem("a")})),
              Screen::results);
    // No result at all.
    EXPECT_EQ(ModuleFlowView::screen(Phase::results, ModuleKind::cleanup, std::nullopt), Screen::emptyResults);
    // A missing result comes before the Checkup rule: Checkup shows its own screen for an empty
    // ScanResult, but the empty screen when there is no result at all.
    EXPECT_EQ(ModuleFlowView::screen(Phase::results, ModuleKind::checkup, std::nullopt), Screen::emptyResults);
}

TEST(ModuleFlowViewTest, OverlaysPerPhase) {
    // Starting over is offered only in results and complete. The manager phase is the one with no
    // overlay and no scaling transition, and intro scales but shows no title.
    const struct {
        Phase phase;
        bool startOver, title, scales;
    } cases[] = {
        {Phase::intro, false, false, true},  {Phase::scanning, false, true, true},
        {Phase::results, true, true, true},  {Phase::manager, false, false, false},
        {Phase::working, false, true, true}, {Phase::complete, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.phase));
        EXPECT_EQ(ModuleFlowView::showsStartOver(c.phase), c.startOver);
        EXPECT_EQ(ModuleFlowView::showsTitle(c.phase), c.title);
        EXPECT_EQ(ModuleFlowView::transitionScales(c.phase), c.scales);
    }
}

TEST(ModuleFlowViewTest, BannerOnlyOnIntroOfModuleWantingAccessWhileNotGranted) {
    // These are the states other than granted. Even unavailable and notDetermined show the banner,
    // so the rule is "not granted" and not "denied".
    for (auto state : {PermissionState::needsApproval, PermissionState::denied, PermissionState::notDetermined,
                       PermissionState::unavailable}) {
        EXPECT_TRUE(ModuleFlowView::showsFullDiskAccessBanner(true, state, Phase::intro));
        EXPECT_FALSE(ModuleFlowView::showsFullDiskAccessBanner(false, state, Phase::intro));
        EXPECT_FALSE(ModuleFlowView::showsFullDiskAccessBanner(true, state, Phase::results));
    }
    EXPECT_FALSE(ModuleFlowView::showsFullDiskAccessBanner(true, PermissionState::granted, Phase::intro));
}

TEST(ModuleFlowViewTest, ErrorCapsuleOnlyOnIntro) {
    EXPECT_TRUE(ModuleFlowView::showsError(std::string("Scan failed"), Phase::intro));
    // The presence of an error decides, not its text: an empty message still shows the capsule.
    EXPECT_TRUE(ModuleFlowView::showsError(std::string(), Phase::intro));
    EXPECT_FALSE(ModuleFlowView::showsError(std::nullopt, Phase::intro));
    EXPECT_FALSE(ModuleFlowView::showsError(std::string("Scan failed"), Phase::scanning));
}

// ---- Scanning ----

TEST(ScanningViewTest, PercentIsTruncatedAndClamped) {
    // Truncating keeps "100%" for a finished scan: 0.999 becomes 99.9 and then 99, where rounding
    // would announce the end too early. Values outside 0 to 1 are clamped, infinity included. NaN
    // needs a rule of its own, since converting it to an integer is undefined in C++; it reads as
    // "0%".
    const struct {
        double progress;
        const char* text;
    } cases[] = {{0.0, "0%"},
                 {0.999, "99%"},
                 {1.0, "100%"},
                 {0.5, "50%"},
                 {0.0099, "0%"},
                 {-0.2, "0%"},
                 {1.7, "100%"},
                 {std::numeric_limits<double>::quiet_NaN(), "0%"},
                 {std::numeric_limits<double>::infinity(), "100%"}};
    for (const auto& c : cases) EXPECT_EQ(ScanningView::percentText(c.progress), c.text) << c.progress;
}

// ---- Results ----

TEST(ResultsViewTest, ColumnsShareTheAreaAfterTheGap) {
    // The fields are area, inner, left and right. For 1100 the area is 1100 - 61 = 1039, and
    // taking off the gap of 16 leaves 1023. The left column is 1023 * 341 / 1039 = 335.75, rounded
    // to 336, and the right one gets the other 687.
    EXPECT_EQ(ResultsView::columns(1100), (ResultsView::Columns{1039, 1023, 336, 687}));
    // The content area at its widest (window less the collapsed sidebar).
    const auto wide = ResultsView::columns(1116);
    EXPECT_EQ(wide.area, 1055);
    EXPECT_EQ(wide.left, std::round(1039.0 * 341 / 1039));
    // The right column is what remains after the left one is rounded, so rounding can neither open
    // a gap nor make the columns overlap.
    EXPECT_EQ(wide.left + wide.right, wide.inner);
    // 2078 * 341 / 1039 = 682 exactly; 1039.5 * 341/1039 = 341.164 rounds down.
    EXPECT_EQ(ResultsView::columns(2078 + 16 + 61).left, 682);
}

TEST(ResultsViewTest, ThreeTileColumnsEndAtTheSameHeight) {
    // The tall tile stands beside two ordinary ones stacked with a gap between them. Changing any
    // of the three constants alone would make the columns end at different heights.
    EXPECT_EQ(ResultsView::kTallTileHeight, 2 * ResultsView::kTileHeight + ResultsView::kGap);
}

TEST(ResultsViewTest, PlacementAndWidthsByTileCount) {
    const auto columns = ResultsView::columns(1100);
    const auto three = ResultsView::placement(3);
    EXPECT_TRUE(three.threeTiles);
    EXPECT_FALSE(three.showsHero);
    EXPECT_EQ(three.headingCenterY, 153);
    EXPECT_EQ(three.tilesY, 282);
    // Counts above three keep the layout of three, without a hero.
    EXPECT_EQ(ResultsView::placement(5), three);
    // The first width is the left column's; the other two tiles share the right column and so have
    // the same width. A fourth tile gets no width, as the next line shows.
    EXPECT_EQ(ResultsView::tileWidths(3, columns), (std::vector<double>{336, 687, 687}));
    EXPECT_EQ(ResultsView::tileWidths(4, columns).size(), 3u);

    // No tile at all is laid out like one or two, so the hero and the heading stay where they are.
    for (int count : {0, 1, 2}) {
        const auto p = ResultsView::placement(count);
        EXPECT_TRUE(p.showsHero);
        EXPECT_EQ(p.heroSide, 202);
        EXPECT_EQ(p.heroCenterY, 184);
        EXPECT_EQ(p.headingCenterY, 371);
        EXPECT_EQ(p.tilesY, 494);
        // Half of what the columns leave free at this width: (1100 - 1039) / 2 = 30.5, which
        // centres the tiles.
        EXPECT_EQ(p.tilesX, 30.5);
    }
    // With two tiles the order is reversed: the wide column comes first.
    EXPECT_EQ(ResultsView::tileWidths(2, columns), (std::vector<double>{687, 336}));
    // A single tile takes the whole area of 1039, including the 16 that would otherwise be the
    // gap.
    EXPECT_EQ(ResultsView::tileWidths(1, columns), (std::vector<double>{1039}));
    EXPECT_TRUE(ResultsView::tileWidths(0, columns).empty());
}

TEST(ResultsViewTest, HeadingAddsSubheadlineOnItsOwnLine) {
    // Without a subheadline there is no trailing line feed, which would add an empty line below
    // the heading.
    EXPECT_EQ(ResultsView::headingText("12 GB of junk", ""), "12 GB of junk");
    EXPECT_EQ(ResultsView::headingText("12 GB of junk", "Safe to remove"), "12 GB of junk\nSafe to remove");
}

TEST(ResultsViewTest, TileArtworkAndPaddings) {
    // At most three icons are drawn, however many the tile has.
    EXPECT_EQ(ResultsView::shownIconCount(5), 3);
    EXPECT_EQ(ResultsView::shownIconCount(0), 0);
    EXPECT_EQ(ResultsView::artworkWidth(0), 0);
    // One icon takes 54 and each further one adds 60, so three take 54 + 2 * 60 = 174. With no
    // icons the width is 0, not a negative step.
    EXPECT_EQ(ResultsView::artworkWidth(1), 54);
    EXPECT_EQ(ResultsView::artworkWidth(3), 174);

    // No icons: the text keeps a 15 pt trailing padding.
    EXPECT_EQ(ResultsView::textPadding(false, false, 0), (ResultsView::TilePadding{22.5, 18.8, 15}));
    // The trailing padding makes room for the icons: 15 plus the 114 of two icons is 129.
    EXPECT_EQ(ResultsView::textPadding(false, false, 2), (ResultsView::TilePadding{22.5, 18.8, 129}));
    // In this layout the icons don't widen the padding: with three of them it stays at 19.5
    // instead of growing by 174.
    EXPECT_EQ(ResultsView::textPadding(true, true, 3), (ResultsView::TilePadding{18.5, 22.8, 19.5}));
    EXPECT_EQ(ResultsView::descriptionLines(true), 3);
    EXPECT_EQ(ResultsView::descriptionLines(false), 2);
}

TEST(ResultsViewTest, ActionNeedsOneOfTheTilesItemsSelected) {
    const std::vector<CleanItem> items{pathItem("a"), pathItem("b")};
    EXPECT_FALSE(ResultsView::tileSelected(items, {}));
    // A selection made up only of other tiles' items doesn't enable this tile's action; one shared
    // id is enough, as the next line shows.
    EXPECT_FALSE(ResultsView::tileSelected(items, {"c"}));
    EXPECT_TRUE(ResultsView::tileSelected(items, {"c", "b"}));
    // A tile without items can never be acted on, whatever else is selected.
    EXPECT_FALSE(ResultsView::tileSelected({}, {"a"}));
    EXPECT_EQ(ResultsView::actionTooltip(false), "Select items with Review first.");
    EXPECT_EQ(ResultsView::actionTooltip(true), "");
}

// ---- Complete ----

ModuleDefinition flowDefinition() {
    // The two titles differ, so a test can tell which one the summary picked. The failure wording
    // is left unset, which makes the summary use its default line.
    ModuleDefinition d;
    d.completeTitle = "Your computer is clean";
    d.completeFailedTitle = "Some items remain";
    return d;
}

TEST(CompleteViewTest, NoReportReadsAsAnEmptySuccessfulRun) {
    const auto s = CompleteView::summarize(std::nullopt, flowDefinition(), {});
    // A missing report is treated like one with nothing in it: success, a count of zero and no
    // notes. Fields not listed here take their default values.
    EXPECT_EQ(s, (CompleteView::Summary{"Your computer is clean", true, "0 items processed", {}, {}, {}}));
}

TEST(CompleteViewTest, TitleSuccessAndOutcomeRules) {
    const CleanFailure failure{"/x", "busy"};
    struct Case {
        const char* name;
        CleanReport report;
        const char* title;
        bool success;
        const char* outcome;
    };
    // Starts from a default report and applies one change, so each row of the table spells out
    // only the fields that matter to it.
    auto report = [](auto change) {
        CleanReport r;
        change(r);
        return r;
    };
    // The rows fix which rule wins when several apply. For the title, cancelled comes before dry
    // run, and failures come before both the startup flag and deferred items. For the outcome
    // line, a dry run comes before freed bytes, and freed bytes come before the item count.
    const Case cases[] = {
        {"cancelled dry run", report([](CleanReport& r) { r.cancelled = r.dryRun = true; }), "Operation stopped", false,
         "Dry run \u2014 nothing was changed."},
        {"dry run frees nothing", report([](CleanReport& r) {
             r.dryRun = true;
             // Set on purpose: a dry run must not claim the 5000 bytes as cleaned.
             r.freedBytes = 5000;
         }),
         "Dry Run Complete", true, "Dry run \u2014 nothing was changed."},
        {"freed bytes", report([](CleanReport& r) {
             // Sizes use decimal units, so 1500000 bytes read as 1.5 MB; with units of 1024 it
             // would be about 1.4. The three processed items are not mentioned once bytes were
             // freed.
             r.freedBytes = 1500000;
             r.processedItems = 3;
         }),
         "Your computer is clean", true, "1.5 MB successfully cleaned"},
        {"processed only", report([](CleanReport& r) { r.processedItems = 4; }), "Your computer is clean", true,
         "4 items processed"},
        {"startup with failures", report([&](CleanReport& r) {
             // The startup flag alone is a success with a title of its own, but any failure
             // replaces both.
             r.startupInventoryRefreshed = true;
             r.failures = {failure};
         }),
         "Some items remain", false, "0 items processed"},
        {"startup flag alone", report([](CleanReport& r) { r.startupInventoryRefreshed = true; }),
         "Scan again to review startup items", true, "0 items processed"},
        {"deferred", report([](CleanReport& r) { r.deferredItemIDs = {"a"}; }), "Finish the remaining steps", false,
         "0 items processed"},
        {"deferred and failed", report([&](CleanReport& r) {
             r.deferredItemIDs = {"a"};
             r.failures = {failure};
         }),
         "Some items remain", false, "0 items processed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = CompleteView::summarize(c.report, flowDefinition(), {});
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.success, c.success);
        EXPECT_EQ(s.outcome, c.outcome);
    }
}

// Flags are added one after the other and never cleared, so each expected text shows that the new
// flag outranks those already set. The order is startup inventory, Login Items settings,
// installer, recovery. A branch put in the wrong place would leave the previous text standing.
TEST(CompleteViewTest, DeferredNoteFollowsTheFirstFlagAndNeedsDeferredItems) {
    CleanReport r;
    r.deferredToInstaller = true;
    r.deferredToRecovery = true;
    EXPECT_FALSE(CompleteView::summarize(r, flowDefinition(), {}).deferredNote);  // flags without ids
    r.deferredItemIDs = {"a"};
    EXPECT_EQ(*CompleteView::summarize(r, flowDefinition(), {}).deferredNote,
              "Complete the verified package installation in Installer, then scan again. The package location is in "
              "the operation log.");
    r.deferredToLoginItemsSettings = true;
    EXPECT_EQ(*CompleteView::summarize(r, flowDefinition(), {}).deferredNote,
              "Change the selected items in Login Items settings, then scan again to refresh their status.");
    r.startupInventoryRefreshed = true;
    EXPECT_EQ(*CompleteView::summarize(r, flowDefinition(), {}).deferredNote,
              "Startup registrations are ready. Scan again in Performance or Applications to review them.");
    CleanReport none;
    // Deferred items with no flag get the App Store text. That is the fallback, which is why the
    // App Store case in the next test has no flag to expect.
    none.deferredItemIDs = {"a"};
    EXPECT_EQ(*CompleteView::summarize(none, flowDefinition(), {}).deferredNote,
              "Complete the updates in the App Store, then scan again to refresh their status.");
}

// A run whose custom actions hand their items to another program, or whose application the user
// left open, ends with the steps to finish: the executor records each such item as deferred (neither
// processed nor failed), and the complete screen asks the user to finish the remaining steps.
TEST(CompleteViewTest, ActionsFinishedElsewhereEndTheRunWithTheRemainingSteps) {
    using AppActions::ActionError;
    struct Case {
        const char* name;
        std::function<void()> thrown;
        // A pointer to the report's member, so that one loop can check every flag. It is null for
        // the software store, which is expected to set none.
        bool CleanReport::*flag;  // the flag set, or none
        std::string log;
        std::string title;
    };
    const std::string finish = "Finish the remaining steps";
    const Case cases[] = {
        {"package handed over", [] { throw ActionError::finishInInstaller("/tmp/v/tool.deb"); },
         &CleanReport::deferredToInstaller,
         "The package installer is open. Finish updating Tool, then scan again. Verified package: /tmp/v/tool.deb",
         finish},
        {"startup settings", [] { throw ActionError::finishInLoginItemsSettings(); },
         &CleanReport::deferredToLoginItemsSettings,
         "Startup application settings are open. Finish changing Tool there, then scan again.", finish},
        {"software store", [] { throw ActionError::finishInAppStore(); }, nullptr,
         "The software store is open. Finish updating Tool there, then scan again.", finish},
        {"previous version kept", [] { throw ActionError::finishInUpdateRecovery("/opt/Tool.old"); },
         &CleanReport::deferredToRecovery,
         "Review the retained previous application in the file manager: /opt/Tool.old. No application was launched "
         "or restored.",
         finish},
        {"startup registrations read", [] { throw ActionError::scanAgainForStartupItems(); },
         &CleanReport::startupInventoryRefreshed,
         "Startup registrations were read. Scan again to review their current status.",
         "Scan again to review startup items"},
        {"recovery files shown", [] { throw StartupRecoveryActions::ActionError::reviewInFinder("shown"); },
         &CleanReport::deferredToRecovery,
         "The file manager is open at the startup recovery files. Review the saved journal and backups, then scan "
         "again.",
         finish},
        {"left open in the quit sheet", [] { throw RunningAppsGate::Failure::skipped("Chromium"); },
         &CleanReport::deferredForOpenApplications, "Skipped Tool because Chromium is still open.", finish},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CleanItem item = pathItem("tool");
        // The name differs from the id in its capital letter, so the test shows that the log uses
        // "Tool" while the deferred set holds "tool".
        item.name = "Tool";
        item.action = ItemActions::Custom{"module.action"};
        // Stands in for a module's custom action. Each case throws, so the return is not reached;
        // it is there because the handler has to return a number.
        const CleanupPerformer::CustomHandler handler = [&](const CleanItem&, const PerformOptions&) -> std::int64_t {
            c.thrown();
            return 0;
        };
        PerformOptions options;
        // A folder that shouldn't exist keeps the run away from the real home.
        options.home = "/nonexistent";
        const auto report = CleanupPerformer::perform({item}, options, handler, CleanupPreflight::Runtime{},
                                                      std::nullopt, SystemHelper::Client{}, {});
        EXPECT_TRUE(report.failures.empty());
        EXPECT_TRUE(report.processedItemIDs.empty());
        // The item must appear here and in neither list above. If it counted as a failure, the
        // title would become the failed one and the remaining steps would be lost.
        EXPECT_EQ(report.deferredItemIDs, std::set<std::string>{"tool"});
        EXPECT_EQ(report.log, std::vector<std::string>{c.log});
        // Checks that the expected flag is set and the other four are not. A null pointer equals
        // none of them, so the software store case requires all five to be false.
        for (auto flag : {&CleanReport::deferredToInstaller, &CleanReport::deferredToLoginItemsSettings,
                          &CleanReport::deferredToRecovery, &CleanReport::startupInventoryRefreshed,
                          &CleanReport::deferredForOpenApplications}) {
            EXPECT_EQ(report.*flag, flag == c.flag);
        }
        const auto summary = CompleteView::summarize(report, flowDefinition(), {item});
        EXPECT_EQ(summary.title, c.title);
        // Holds for the startup case too, although the flag alone counts as a success in the table
        // above: here the deferred item makes the difference.
        EXPECT_FALSE(summary.success);
        EXPECT_TRUE(summary.deferredNote);
        EXPECT_FALSE(summary.failureNote);
    }
}

// Items left for later were not done: the outcome counts only what was, and items whose
// application the user kept open are named as skipped, with their number, not sent to the
// software store.
TEST(CompleteViewTest, DeferredItemsAreNotCountedAsProcessedAndSkippedOnesAreNamed) {
    // processedItems counts the items the run went through, including those it deferred, so the
    // summary has to subtract: 44 - 36 = 8. Without that the screen would claim 44 items were
    // done.
    CleanReport r;
    r.processedItems = 44;  // the run went through all of them
    for (int i = 0; i < 36; ++i) r.deferredItemIDs.insert("later" + std::to_string(i));
    r.deferredForOpenApplications = true;
    auto s = CompleteView::summarize(r, flowDefinition(), {});
    EXPECT_EQ(s.title, "Finish the remaining steps");
    EXPECT_EQ(s.outcome, "8 items processed");
    EXPECT_EQ(s.deferredNote, "36 items were skipped because their apps stayed open. Close them, then run again.");
    r.processedItems = 1;
    // One item gone through and the same one deferred leaves 1 - 1 = 0. It also checks the
    // singular wording, where "its app" and "Close it" change along with the noun.
    r.deferredItemIDs = {"one"};
    s = CompleteView::summarize(r, flowDefinition(), {});
    EXPECT_EQ(s.outcome, "0 items processed");
    EXPECT_EQ(s.deferredNote, "1 item was skipped because its app stayed open. Close it, then run again.");
}

// A Checkup runs tasks: a failed one is a failed task, not an item that could not be removed, and
// a run whose every task failed is not "mostly done".
TEST(CompleteViewTest, ACheckupSaysWhichOfItsTasksFailed) {
    // Uses the module's real definition, because the titles and the task wording come from there
    // and not from the summary's defaults.
    const ModuleDefinition checkup = CheckupModule::definition(CheckupModule::Runtime{});
    const std::vector<CleanItem> items{pathItem("quarantine", {"/home/other/evil"}), pathItem("junk", {"/u/cache"})};
    const std::string refused = "The file belongs to another account.";
    CleanReport one;
    one.processedItems = 1;
    // The failure names a task and not a path, so it lies under none of the items' paths. It must
    // still count as one failure, or the run would look like a success.
    one.failures = {{"Quarantine evil", refused}};
    auto s = CompleteView::summarize(one, checkup, {items[0]});
    EXPECT_EQ(s.title, "No task could be completed");
    EXPECT_EQ(s.outcome, "0 items processed");
    EXPECT_EQ(s.failureNote, "1 task failed.");
    EXPECT_EQ(s.reasonNote, refused);
    EXPECT_FALSE(s.success);

    // Starts from the first report, so the failed task stays in. With two processed and one
    // failed, 2 - 1 = 1 is done, and that one completed task moves the title from "No task" to
    // "Most tasks".
    CleanReport half = one;
    half.processedItems = 2;
    half.processedItemIDs = {"junk"};
    s = CompleteView::summarize(half, checkup, items);
    EXPECT_EQ(s.title, "Most tasks are done");
    EXPECT_EQ(s.outcome, "1 item processed");
    EXPECT_EQ(s.failureNote, "1 task failed.");
}

TEST(CompleteViewTest, KeptNoteCountsKeptItems) {
    CleanReport r;
    r.keptItemIDs = {"a", "b"};
    EXPECT_EQ(*CompleteView::summarize(r, flowDefinition(), {}).keptNote,
              "2 items were kept because their apps stayed open.");
    // Kept items don't spoil the success, unlike deferred ones, which turn it to false.
    EXPECT_TRUE(CompleteView::summarize(r, flowDefinition(), {}).success);
    r.keptItemIDs = {"a"};
    EXPECT_EQ(*CompleteView::summarize(r, flowDefinition(), {}).keptNote,
              "1 item was kept because its app stayed open.");
}

// One item with several failed paths is one item that could not be removed.
TEST(CompleteViewTest, FailureNoteCountsItemsNotPaths) {
    const std::vector<CleanItem> items{pathItem("caches", {"/u/Library/Caches/a", "/u/Library/Caches/b"}),
                                       pathItem("logs", {"/u/Library/Logs/x"}), pathItem("clean", {"/u/tmp/ok"})};
    CleanReport r;
    // The first three failures lie at or below the two paths of "caches" and count once; the
    // fourth belongs to "logs". Four failures therefore make 2 items, and "clean" is not touched.
    r.failures = {{"/u/Library/Caches/a", "busy"},
                  {"/u/Library/Caches/b", "busy"},
                  {"/u/Library/Caches/a/deep/file", "locked"},
                  {"/u/Library/Logs/x", "denied"}};
    EXPECT_EQ(CompleteView::failedItemCount(r.failures, items), 2);
    EXPECT_EQ(*CompleteView::summarize(r, flowDefinition(), items).failureNote, "2 items could not be removed.");
    // A module whose run removes nothing (a re-enable) words the line itself, from the count.
    auto worded = flowDefinition();
    // The wording hook gets the number of failed items and the items of the run. It returns an
    // empty text unless it receives all three, so the expected line also proves that the whole
    // list was passed on.
    worded.failureNoteForSelection = [](long long failed, const std::vector<CleanItem>& run) {
        return run.size() == 3 ? std::to_string(failed) + " items could not be re-enabled." : std::string();
    };
    EXPECT_EQ(*CompleteView::summarize(r, worded, items).failureNote, "2 items could not be re-enabled.");

    // A sibling sharing a name prefix is not inside a target.
    EXPECT_EQ(CompleteView::failedItemCount({{"/u/tmp/okay", "x"}}, items), 1);
    // A failure under no item still counts, once per distinct path.
    EXPECT_EQ(CompleteView::failedItemCount({{"/elsewhere", "x"}, {"/elsewhere", "y"}}, items), 1);
    // With no items to match against, the path itself is counted, so a failure doesn't vanish from
    // the number.
    EXPECT_EQ(CompleteView::failedItemCount({{"/elsewhere", "x"}}, {}), 1);
}

// The outcome and failure lines count each item once, in the right number, and a step that
// found no password prompt says so on the screen, as does a cause all failures share.
TEST(CompleteViewTest, OutcomeAndFailureLinesAgreeAndNameAMissingPasswordPrompt) {
    const std::vector<CleanItem> items{pathItem("ram", {"/tasks/ram"}), pathItem("dns", {"/tasks/dns"}),
                                       pathItem("logs", {"/tasks/logs"})};
    // Taken from the runner, not typed out, so the comparison follows the runner if its wording
    // changes.
    const std::string noPrompt = PrivilegedRunner::noPasswordPromptText();
    struct Case {
        const char* name;
        int processed;  // items the run went through
        std::vector<CleanFailure> failures;
        const char* outcome;
        std::optional<std::string> failureNote;
        // A flag is enough here because the note, when there is one, is expected to be exactly the
        // runner's text.
        bool administratorNote;
        std::optional<std::string> reasonNote = std::nullopt;
    };
    const std::string noTool = "The flatpak tool is not installed on this computer, so nothing was uninstalled.";
    // The outcome is the processed count less the failed items: 3 - 2 = 1 in the last row. The
    // reason is given only when the failures share one cause, so "busy" beside a missing tool
    // names none. Failures for want of a password prompt are left out of that comparison because
    // they have their own note: in the last row "busy" is then the only cause left, and in the
    // first row no reason remains.
    const Case cases[] = {
        {"one of two needed a prompt nobody could show",
         2,
         {{"/tasks/ram", noPrompt}},
         "1 item processed",
         "1 item could not be removed.",
         true},
        {"all three failed otherwise",
         3,
         {{"/tasks/ram", "busy"}, {"/tasks/dns", "busy"}, {"/tasks/logs", "busy"}},
         "0 items processed",
         "3 items could not be removed.",
         false,
         "busy"},
        {"the one item failed for a missing tool",
         1,
         {{"/tasks/logs", noTool}},
         "0 items processed",
         "1 item could not be removed.",
         false,
         noTool},
        {"two causes: none is said to be the cause",
         3,
         {{"/tasks/ram", "busy"}, {"/tasks/dns", noTool}},
         "1 item processed",
         "2 items could not be removed.",
         false},
        {"one done", 1, {}, "1 item processed", std::nullopt, false},
        {"two of three failed, one of them without a prompt",
         3,
         {{"/tasks/ram", noPrompt}, {"/tasks/dns", "busy"}},
         "1 item processed",
         "2 items could not be removed.",
         true,
         "busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CleanReport r;
        r.processedItems = c.processed;
        r.failures = c.failures;
        const auto s = CompleteView::summarize(r, flowDefinition(), items);
        EXPECT_EQ(s.outcome, c.outcome);
        EXPECT_EQ(s.failureNote, c.failureNote);
        // Compares the whole optional, so a note that appears when none is expected fails as well
        // as a wrong text.
        EXPECT_EQ(s.administratorNote, c.administratorNote ? std::optional<std::string>(noPrompt) : std::nullopt);
        EXPECT_EQ(s.reasonNote, c.reasonNote);
    }
}

// The rule compares the result's item ids with the ids the run processed, so a run that did some
// of the work leaves the rest on offer.
TEST(CompleteViewTest, RemainingItemsAreThoseTheRunDidNotProcess) {
    const auto result = resultWith({pathItem("a"), pathItem("b")});
    CleanReport all;
    all.processedItemIDs = {"a", "b"};
    CleanReport some;
    some.processedItemIDs = {"a"};
    // Without a result, or with one that holds no items, nothing can remain, whatever the report
    // says.
    EXPECT_FALSE(CompleteView::hasRemainingItems(std::nullopt, all));
    EXPECT_FALSE(CompleteView::hasRemainingItems(resultWith({}), std::nullopt));
    EXPECT_FALSE(CompleteView::hasRemainingItems(result, all));
    EXPECT_TRUE(CompleteView::hasRemainingItems(result, some));
    // A report that processed nothing and a missing report both leave every item remaining.
    EXPECT_TRUE(CompleteView::hasRemainingItems(result, CleanReport{}));
    EXPECT_TRUE(CompleteView::hasRemainingItems(result, std::nullopt));
}

}  // namespace
}  // namespace sorvanto
