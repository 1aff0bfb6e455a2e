// The controller's scan and run, driven by fake scanners and a fake executor on the manual main
// executor and virtual time.

#include <QSignalSpy>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "orchestration/tests/ControllerHarness.h"

using namespace sorvanto;
using namespace sorvanto::testsupport;
using Phase = ModuleController::Phase;

namespace {

// Reading goes through the raw stream buffer in binary mode, so line ends arrive unchanged and a
// test can compare the whole file with one string. A file that cannot be opened yields an empty
// string instead of an error, and the comparison with the expected text is what then fails.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The error_code form of the iterator turns a missing folder into an empty list, which lets a test
// state that no log was written even when the folder was not created. The names are sorted because
// the order of a directory listing is unspecified.
std::vector<std::string> fileNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A missing result and a result without categories both come back as an empty list. Tests that
// care about the difference therefore check the result itself as well, before or beside this list.
std::vector<std::string> categoryIDs(const std::optional<ScanResult>& result) {
    std::vector<std::string> ids;
    if (result) {
        for (const auto& category : result->categories) ids.push_back(category.id);
    }
    return ids;
}

class ModuleControllerTest : public ControllerTest {};

// ---- The minimum scan display ----

struct DisplayCase {
    const char* name;
    // Virtual time, not real time: the fake scanner moves the test clock forward by this much
    // while it scans.
    std::chrono::milliseconds scanTakes;
    std::optional<std::chrono::milliseconds> waitAsked;  // none: the result is shown at once
};

// The parameter interface is mixed in separately because ControllerTest is already the test
// fixture.
class MinimumDisplayTest : public ControllerTest, public ::testing::WithParamInterface<DisplayCase> {};

// Each case checks both the wait that the controller asks for and the moment the result appears.
// For "fast" the scan takes 200 ms, so a wait of 1400 ms is requested; after 1399 ms the phase is
// still scanning, and the last millisecond brings the result at 1600 ms. For "slow" the scan takes
// 3000 ms, no wait is requested and the result appears at 3000 ms.
TEST_P(MinimumDisplayTest, ResultsAppearNoSoonerThanOnePointSixSecondsAfterTheStart) {
    const auto& param = GetParam();
    auto scanner = std::make_shared<FakeScanner>([&](const ScanContext&, const ProgressCallback&) {
        time.advance(param.scanTakes);
        return std::vector<CleanCategory>{makeCategory("junk", {makeGroup("g", {makeItem("a", 10)})})};
    });
    auto& c = make(definitionWith(ModuleKind::cleanup,
                                  [scanner](const ScanContext&) { return ModuleDefinition::Scanners{scanner}; }));
    // Read before startScan, so that the time the scanner adds to the clock counts towards the
    // measured span.
    const Date started = time.clock.now();
    c.startScan();
    EXPECT_EQ(c.phase(), Phase::scanning);

    if (param.waitAsked) {
        // The wait has to be registered before the clock moves. Without this line the test could
        // advance the time before the controller had begun to sleep, and the steps below would
        // measure nothing.
        ASSERT_TRUE(time.waitForSleepers(1));
        EXPECT_EQ(time.requested(), std::vector<std::chrono::nanoseconds>{*param.waitAsked});
        // Short of the end of the wait nothing is shown yet.
        time.advance(*param.waitAsked - 1ms);
        // Everything queued on the main executor is delivered first. Otherwise the phase could
        // still read scanning merely because a finished result had not been handled yet.
        executor->runAll();
        EXPECT_EQ(time.waiting(), 1);
        EXPECT_EQ(c.phase(), Phase::scanning);
        EXPECT_FALSE(c.result());
        time.advance(1ms);
    }
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::results; }));
    EXPECT_EQ(time.requested().size(), param.waitAsked ? 1u : 0u);
    const auto shownAfter = c.result()->finishedAt - started;
    // The later of the two times decides: max(200 ms, 1600 ms) gives 1600 ms, max(3000 ms, 1600
    // ms) gives 3000 ms. finishedAt thus includes the wait and is not the moment the scanner
    // returned.
    EXPECT_EQ(shownAfter, std::max<std::chrono::system_clock::duration>(param.scanTakes, 1600ms));
    EXPECT_EQ(c.progress(), 1.0);
}

// The "exactly" case sits on the boundary: a scan of 1600 ms already fills the minimum, so no wait
// of zero length may be requested. The names become part of the test names, where GoogleTest
// accepts letters and digits but no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(ScanDurations, MinimumDisplayTest,
                         ::testing::Values(DisplayCase{"instant", 0ms, 1600ms}, DisplayCase{"fast", 200ms, 1400ms},
                                           DisplayCase{"exactly", 1600ms, std::nullopt},
                                           DisplayCase{"slow", 3000ms, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Phases and what a scan leaves ----

TEST_F(ModuleControllerTest, PhaseChangesNotifyOncePerChangeAndAScanClearsTheLastState) {
    // Item b is built as not pre-selected, so the selection checked after the scan can tell "the
    // defaults" from "all items": it holds a and leaves b out.
    auto scanner =
        instantScanner({makeCategory("junk", {makeGroup("g", {makeItem("a", 10), makeItem("b", 5, false)})})});
    int scanStarts = 0;
    auto& c = make(definitionWith(ModuleKind::cleanup,
                                  [scanner](const ScanContext&) { return ModuleDefinition::Scanners{scanner}; }));
    c.setOnScanStart([&] { ++scanStarts; });
    // Both spies are attached before startScan because the change to scanning happens inside that
    // call, before the executor runs. Attached later, they would count one phase change too few.
    QSignalSpy phases(&c, &ModuleController::phaseChanged);
    QSignalSpy results(&c, &ModuleController::resultChanged);

    c.startScan();
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::results; }));
    EXPECT_EQ(phases.count(), 2);  // scanning, results
    EXPECT_EQ(results.count(), 1);
    EXPECT_EQ(scanStarts, 1);
    EXPECT_EQ(c.selection(), (std::set<std::string>{"a"}));
    EXPECT_EQ(c.managerCategoryID(), std::optional<std::string>("junk"));

    // No category is named here, yet the manager keeps "junk", which the scan had set. The run
    // that follows also shows that a run may start from the manager phase and not just from the
    // results.
    c.openManager(std::nullopt, std::string("g"));
    c.setManagerCategoryID(std::string("junk"));  // an equal value does not notify
    EXPECT_EQ(c.phase(), Phase::manager);
    ASSERT_TRUE(runToCompletion(c));
    ASSERT_TRUE(c.report());

    // A new scan starts from nothing: result, report, selection, manager state and progress.
    phases.clear();
    // The checks that follow run without touching the executor, so the clearing must be done when
    // startScan returns. Were it left to the background part of the scan, the interface could show
    // the old result and selection under the new phase.
    c.startScan();
    EXPECT_EQ(c.phase(), Phase::scanning);
    EXPECT_FALSE(c.result());
    EXPECT_FALSE(c.report());
    EXPECT_TRUE(c.selection().empty());
    // The items handed to the last run are state of their own, separate from result and report,
    // and have to be cleared along with them.
    EXPECT_TRUE(c.performedItems().empty());
    EXPECT_FALSE(c.managerCategoryID());
    EXPECT_FALSE(c.managerGroupID());
    EXPECT_EQ(c.progress(), 0.0);
    EXPECT_EQ(phases.count(), 1);
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::results; }));
    EXPECT_EQ(scanStarts, 2);
}

TEST_F(ModuleControllerTest, EmptyCategoriesAreDroppedUnlessTheyCarryASizeTree) {
    // The category has no groups at all; the tree set below is the one thing that keeps it in the
    // result.
    CleanCategory tree = makeCategory("map", {});
    tree.tree = std::make_shared<SpaceNode>("/", "Macintosh HD", true, 100);
    auto& c = makeWithResult(ModuleKind::spaceMap,
                             {makeCategory("empty", {makeGroup("none", {})}), tree, makeCategory("nothing", {})});
    // Emptiness is judged by items, not by groups: "empty" has one group but nothing in it and
    // goes, just as "nothing" does with no group. The manager's category is chosen after this
    // filtering, which is why it is "map" although "empty" came first.
    EXPECT_EQ(categoryIDs(c.result()), std::vector<std::string>{"map"});
    EXPECT_EQ(c.managerCategoryID(), std::optional<std::string>("map"));

    // A scan that finds nothing still ends in the results phase with a result that holds no
    // categories. Callers must therefore not read "has a result" as "has something to show", and
    // the manager category stays unset.
    auto& d = makeWithResult(ModuleKind::cleanup, {makeCategory("empty", {makeGroup("none", {})})});
    EXPECT_EQ(d.phase(), Phase::results);
    ASSERT_TRUE(d.result());
    EXPECT_TRUE(d.result()->categories.empty());
    EXPECT_FALSE(d.managerCategoryID());
}

TEST_F(ModuleControllerTest, SelectionAfterAScanFollowsTheSmartPolicyOrTheDefinitionsOwnRule) {
    // The scanner offers both items as pre-selected. Any difference after the scan comes from the
    // controller's own pass over the items.
    auto admin = makeItem("admin", 100, true);
    admin.requiresAdmin = true;
    auto plain = makeItem("plain", 50, true);
    // The reason is removed so that the text found later can be attributed to the selection policy
    // and not to the item helper.
    plain.selectionReason.reset();
    auto scanner = instantScanner({makeCategory("junk", {makeGroup("g", {admin, plain})})});
    auto definition = definitionWith(ModuleKind::cleanup,
                                     [scanner](const ScanContext&) { return ModuleDefinition::Scanners{scanner}; });
    auto& c = make(definition);
    c.startScan();
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::results; }));
    // The administrator item loses its pre-selection; the plain one gains a reason.
    EXPECT_EQ(c.selection(), (std::set<std::string>{"plain"}));
    // The order of the scanner's items is kept, so index 0 is admin and index 1 is plain. The
    // policy changes the items inside the result too, not just the set of selected identifiers.
    const auto items = c.result()->allItems();
    EXPECT_FALSE(items[0].selectedByDefault);
    EXPECT_EQ(items[1].selectionReason,
              std::optional<std::string>("The scanner identified regenerable data or a recommended maintenance task."));

    // The definition's rule replaces the outcome of the policy as a whole: it picks the
    // administrator item, which the policy had just deselected, and plain is no longer chosen.
    definition.initialSelection = [](const ScanResult&) { return std::set<std::string>{"admin"}; };
    auto& d = make(definition);
    d.startScan();
    ASSERT_TRUE(executor->runUntil([&] { return d.phase() == Phase::results; }));
    EXPECT_EQ(d.selection(), (std::set<std::string>{"admin"}));
}

TEST_F(ModuleControllerTest, ManagerOpensOnTheFirstCategoryInManagerOrder) {
    // An update check that could not run stays in the result for its note, but is no page of the
    // manager: it has nothing to review.
    auto checks = makeCategory("updateCheck", {makeGroup("packages", {})});
    // The note is text for display, while explainsResult is the property that keeps a category
    // without items from being dropped by the scan.
    checks.note = "Package updates could not be checked.";
    checks.explainsResult = true;
    auto scanner = instantScanner({checks, makeCategory("leftovers", {makeGroup("l", {makeItem("l1", 1, false)})}),
                                   makeCategory("other", {makeGroup("o", {makeItem("o1", 1, false)})}),
                                   makeCategory("updater", {makeGroup("u", {makeItem("u1", 1, false)})})});
    auto definition = definitionWith(ModuleKind::applications,
                                     [scanner](const ScanContext&) { return ModuleDefinition::Scanners{scanner}; });
    // The list names a category that the scan does not deliver, and the scan delivers one that the
    // list does not name. The first is skipped and the second goes to the end: {"uninstaller",
    // "updater", "leftovers"} applied to leftovers, other, updater gives updater, leftovers,
    // other.
    definition.managerCategoryOrder = {"uninstaller", "updater", "leftovers"};
    auto& c = make(definition);
    c.startScan();
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::results; }));
    EXPECT_EQ(c.managerCategoryID(), std::optional<std::string>("updater"));
    std::vector<std::string> order;
    for (const auto& category : c.managerCategories()) order.push_back(category.id);
    EXPECT_EQ(order, (std::vector<std::string>{"updater", "leftovers", "other"}));
    // The result and the manager's list are separate views: "updateCheck" is missing from the
    // order checked above but must still be found among the result's categories.
    const auto& kept = c.result()->categories;
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](const CleanCategory& k) { return k.id == "updateCheck"; }));

    // A scope limits the list; without a category the manager opens on the first of the scope.
    c.openManager(std::nullopt, std::nullopt, ManagerScope{{"other", "leftovers"}, "Scoped"});
    // The scope names "other" first, yet "leftovers" opens, since the manager order still decides
    // the sequence inside a scope.
    EXPECT_EQ(c.managerCategoryID(), std::optional<std::string>("leftovers"));
    EXPECT_EQ(c.managerCategories().size(), 2u);
    // A scope that matches nothing keeps the previous category.
    c.openManager(std::nullopt, std::string("g"), ManagerScope{{"missing"}, "None"});
    EXPECT_EQ(c.managerCategoryID(), std::optional<std::string>("leftovers"));
    EXPECT_EQ(c.managerGroupID(), std::optional<std::string>("g"));
    // Closing drops the group and the scope but keeps the category, so the manager can open again
    // at the same page. A scope left behind would go on limiting the list for a later, unscoped
    // opening.
    c.closeManager();
    EXPECT_EQ(c.phase(), Phase::results);
    EXPECT_EQ(c.managerCategoryID(), std::optional<std::string>("leftovers"));
    EXPECT_FALSE(c.managerGroupID());
    EXPECT_FALSE(c.managerScope());
}

TEST_F(ModuleControllerTest, TheManagerListIsTheResultItselfUnlessReorderedOrScoped) {
    auto scanner = instantScanner({makeCategory("a", {makeGroup("ga", {makeItem("a1", 1, false)})}),
                                   makeCategory("b", {makeGroup("gb", {makeItem("b1", 1, false)})})});
    auto& c = make(definitionWith(ModuleKind::clutter,
                                  [scanner](const ScanContext&) { return ModuleDefinition::Scanners{scanner}; }));
    // Before the first scan the pointer already refers to an empty list, so a caller can read it
    // without a null check.
    EXPECT_TRUE(c.managerCategoryList()->empty());
    c.startScan();
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::results; }));
    // The result's own list: a result of many items opens the manager without a copy of them.
    const auto list = c.managerCategoryList();
    // The addresses are compared, not the contents: an equal copy would pass a comparison by value
    // and still cost the copying of all items.
    EXPECT_EQ(list.get(), &c.result()->categories);
    // A scope makes a list of its own.
    c.openManager(std::nullopt, std::nullopt, ManagerScope{{"b"}, "Scoped"});
    const auto scoped = c.managerCategoryList();
    // This has to be an ASSERT because the next line calls front(), which is undefined on an empty
    // vector.
    ASSERT_EQ(scoped->size(), 1u);
    EXPECT_EQ(scoped->front().id, "b");
    EXPECT_NE(scoped.get(), &c.result()->categories);

    // While resultChanged is delivered, the items of the replaced result can still be read.
    const CleanItem* before = &c.result()->categories.front().groups.front().items.front();
    std::string seen;
    // The slot has no receiver object, so Qt calls it directly while the signal is being emitted.
    // It reads through a pointer into the old result, which means stageItems must keep that result
    // alive until the emission returns. Releasing it before the signal would make this a read of
    // freed memory, and views that still hold references would do the same.
    QObject::connect(&c, &ModuleController::resultChanged, [&] { seen = before->id; });
    c.stageItems({makeItem("staged", 2, true)}, "a");
    EXPECT_EQ(seen, "a1");
}

// ---- Progress ----

TEST_F(ModuleControllerTest, ProgressOnlyGrowsIsCappedAndIgnoresUpdatesOutsideScanningAndWorking) {
    // The run is held at a gate in the middle of its updates, so the main thread can look at the
    // progress between two known points.
    auto& c = makeWithResult(ModuleKind::cleanup, {makeCategory("junk", {makeGroup("g", {makeItem("a", 10)})})});
    auto release = gate();
    // The first update sets 0.4. The 0.2 is lower and leaves it there, and NaN is no usable
    // fraction, though the text that comes with it is still taken. A negative value changes
    // nothing either. After the gate, 1.5 must not push the value above 1.0.
    performer.answer = [&](const std::vector<CleanItem>&, const PerformOptions&, const ProgressCallback& progress) {
        progress(ProgressUpdate{0.4, std::string("Removing a")});
        progress(ProgressUpdate{0.2, std::nullopt});
        progress(ProgressUpdate{std::nan(""), std::string("Still a")});
        progress(ProgressUpdate{-1.0, std::nullopt});
        release->wait();
        progress(ProgressUpdate{1.5, std::nullopt});
        return CleanReport{};
    };
    c.run();
    // The text "Still a" travels with the NaN update, so once it is visible that update has been
    // handled, and the 0.4 checked next has survived both the lower and the unusable value.
    ASSERT_TRUE(executor->runUntil([&] { return c.progressDetail() == "Still a"; }));
    EXPECT_EQ(c.progress(), 0.4);
    release->set(true);
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::complete; }));
    EXPECT_EQ(c.progress(), 1.0);

    // The run's sink after completion changes nothing: the phase is complete.
    ProgressCallback stale;
    {
        // The performer stores its callback while the run works in the background, so it is copied
        // under the mutex. The call itself comes after the lock is gone.
        std::lock_guard lock(performer.mutex);
        stale = performer.lastProgress;
    }
    stale(ProgressUpdate{0.1, std::string("late")});
    executor->runAll();
    // Both parts of the late update have to be ignored, the text as well as the number. The value
    // alone would prove little, because 0.1 is lower than 1.0 and would be refused anyway.
    EXPECT_EQ(c.progressDetail(), "Still a");
    EXPECT_EQ(c.progress(), 1.0);
}

// ---- Cancellation and supersession ----

TEST_F(ModuleControllerTest, StopDuringAScanReturnsToTheIntroAndDropsWhatTheScanStillDelivers) {
    auto release = gate();
    // A weak pointer observes the scanner without keeping it alive. When it expires, the scan has
    // let go of its scanner, and this is the test's sign that the late result has been dealt with.
    std::weak_ptr<FakeScanner> watched;
    // The scanner is created inside the factory so that the test keeps no shared pointer to it.
    // One held by the test would stop the weak pointer from expiring, and the wait further down
    // could not succeed.
    auto& c = make(definitionWith(ModuleKind::cleanup, [&](const ScanContext&) {
        auto scanner = std::make_shared<FakeScanner>(
            [release](const ScanContext&, const ProgressCallback& progress) {
                progress(ProgressUpdate{0.3, std::string("Looking")});
                // Ignores cancellation and comes back with categories after all.
                release->wait(std::stop_token());
                return std::vector<CleanCategory>{makeCategory("late", {makeGroup("g", {makeItem("x", 1)})})};
            },
            executor);
        watched = scanner;
        return ModuleDefinition::Scanners{scanner};
    }));
    c.startScan();
    ASSERT_TRUE(executor->runUntil([&] { return c.progressDetail() == "Looking"; }));
    // The phase changes within stop itself, while the scanner is still blocked at the gate.
    // Stopping does not wait for the scan to end.
    c.stop();
    EXPECT_EQ(c.phase(), Phase::intro);

    // The scan ends after all; every copy of its scanner is let go once its result was handled.
    release->set(true);
    ASSERT_TRUE(executor->runUntil([&] { return watched.expired(); }));
    EXPECT_EQ(c.phase(), Phase::intro);
    EXPECT_FALSE(c.result());
    EXPECT_FALSE(c.lastError());
    // Stopping leaves the last progress text in place; it is startScan and startOver that clear
    // it.
    EXPECT_EQ(c.progressDetail(), "Looking");
}

TEST_F(ModuleControllerTest, ANewScanSupersedesTheRunningOneWhoseLateResultNeverAppears) {
    auto release = gate();
    int scans = 0;
    std::weak_ptr<FakeScanner> first;
    // The counter gives the first scan a scanner that blocks and the next one a scanner that
    // finishes, so the second scan can complete while the first still runs.
    auto& c = make(definitionWith(ModuleKind::cleanup, [&](const ScanContext&) {
        ++scans;
        if (scans == 1) {
            auto slow = std::make_shared<FakeScanner>(
                [release](const ScanContext&, const ProgressCallback& progress) {
                    progress(ProgressUpdate{0.7, std::string("old")});
                    // A default-constructed stop token can never be signalled, so cancelling the
                    // scan does not end this wait and only the gate does. The scanner thereby
                    // stands for one that does not react to being stopped.
                    release->wait(std::stop_token());
                    return std::vector<CleanCategory>{makeCategory("old", {makeGroup("g", {makeItem("o", 1)})})};
                },
                executor);
            first = slow;
            return ModuleDefinition::Scanners{slow};
        }
        return ModuleDefinition::Scanners{instantScanner({makeCategory("new", {makeGroup("g", {makeItem("n", 1)})})})};
    }));

    c.startScan();
    ASSERT_TRUE(executor->runUntil([&] { return c.progress() == 0.7; }));
    // Starting during a scan is allowed and replaces it. The progress falls from 0.7 to 0.0, an
    // exception to the rule that it only grows: that rule holds within one scan or run.
    c.startScan();
    EXPECT_EQ(c.phase(), Phase::scanning);
    EXPECT_EQ(c.progress(), 0.0);
    EXPECT_EQ(c.progressDetail(), "");
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::results; }));
    EXPECT_EQ(categoryIDs(c.result()), std::vector<std::string>{"new"});

    // The first scan now finishes: its categories and progress are dropped.
    release->set(true);
    // Waiting for the first scanner to be released makes the following checks meaningful. Directly
    // after the gate opens, the old categories might merely not have arrived yet.
    ASSERT_TRUE(executor->runUntil([&] { return first.expired(); }));
    EXPECT_EQ(categoryIDs(c.result()), std::vector<std::string>{"new"});
    EXPECT_EQ(c.phase(), Phase::results);
    EXPECT_EQ(c.progress(), 1.0);
}

TEST_F(ModuleControllerTest, StartOverClearsEverythingButAcceptedConfirmations) {
    auto alternative = makeItem("alt", 3);
    alternative.alternateAction = AlternateItemAction{"Remove",
                                                      "Disable",
                                                      ItemActions::Custom{"disableLaunchItem|/L/agent.plist"},
                                                      "Keeps the file but stops it.",
                                                      {"disable"}};
    auto& c = makeWithResult(
        ModuleKind::cleanup,
        {makeCategory("backups", {makeGroup("b", {makeItem("backup", 10, true, {"latest-backup", "device:Pad"})})}),
         makeCategory("files",
                      {makeGroup("f", {makeItem("cloud", 5, true, {"cloud-synced", "drive:Drive"}), alternative})})});
    // The backup has to be chosen by hand, because a scan does not leave the latest backup
    // selected. Without it the run below would have one question fewer.
    c.setSelected({"backup"}, true);
    // This is a copy, so it stays valid when the result it came from is replaced or cleared. It is
    // the last item of the last category, and the check below guards against a change of that
    // order.
    const CleanItem alt = c.result()->allItems().back();
    ASSERT_EQ(alt.id, "alt");
    c.setAlternateAction(true, alt);
    c.confirmFileProvider(true, alt);
    c.openManager(std::string("files"), std::string("f"), ManagerScope{{"files"}, "Files"});

    // A run attempt half way through its confirmations: the first accepted, the second still asked.
    c.run();
    // The first question is asked within run itself, and the second within the answer to the
    // first. No executor step is needed between them, so the sizes can be checked at once.
    ASSERT_EQ(asked.size(), 1u);
    asked[0].answer(true);
    ASSERT_EQ(asked.size(), 2u);
    // Taken as a copy before startOver, since it serves as the expected value afterwards. It holds
    // the identifier of the one accepted question; the second is still open.
    const std::set<std::string> accepted = c.acceptedConfirmations();
    ASSERT_EQ(accepted, (std::set<std::string>{asked[0].confirmation.id()}));
    ASSERT_FALSE(c.fileProviderConfirmations().empty());
    ASSERT_FALSE(c.alternateActionIDs().empty());

    // Attached after all the preparation, so the count covers startOver alone: from manager to
    // intro is one change, however many fields are cleared with it.
    QSignalSpy phases(&c, &ModuleController::phaseChanged);
    c.startOver();
    EXPECT_EQ(phases.count(), 1);
    EXPECT_EQ(c.phase(), Phase::intro);
    EXPECT_FALSE(c.result());
    EXPECT_FALSE(c.report());
    EXPECT_TRUE(c.selection().empty());
    EXPECT_TRUE(c.resourceSelection().empty());
    EXPECT_TRUE(c.resetOptions().empty());
    EXPECT_TRUE(c.resetItems().empty());
    EXPECT_TRUE(c.fileProviderConfirmations().empty());
    EXPECT_TRUE(c.alternateActionIDs().empty());
    EXPECT_TRUE(c.performedItems().empty());
    EXPECT_FALSE(c.managerScope());
    EXPECT_FALSE(c.managerCategoryID());
    EXPECT_FALSE(c.managerGroupID());
    EXPECT_FALSE(c.lastError());
    EXPECT_EQ(c.progress(), 0.0);
    EXPECT_EQ(c.progressDetail(), "");
    // The confirmations the user already accepted survive, as a scan start leaves them too.
    EXPECT_EQ(c.acceptedConfirmations(), accepted);
    // One unanswered question is enough to hold back the whole run; the answer already given does
    // not start a part of it.
    EXPECT_TRUE(performer.callsSoFar().empty());
}

// ---- Errors ----

TEST_F(ModuleControllerTest, AScannerErrorEndsInTheIntroWithItsDescription) {
    struct Case {
        std::function<void()> fail;
        std::string expected;
    };
    // A standard exception contributes its own message. Something thrown that is not an exception,
    // here an int, has no message to offer, and the general sentence takes its place, so the user
    // still sees that the scan failed.
    const std::vector<Case> cases{
        {[] { throw std::runtime_error("The backup folder could not be read."); },
         "The backup folder could not be read."},
        {[] { throw 42; }, "The scan could not be completed."},
    };
    for (const auto& testCase : cases) {
        // The update before the failure gives the progress a value other than 0, which makes it
        // visible that a failure leaves it as it was.
        auto scanner = std::make_shared<FakeScanner>([&](const ScanContext&, const ProgressCallback& progress) {
            progress(ProgressUpdate{0.25, std::nullopt});
            testCase.fail();
            return std::vector<CleanCategory>{};
        });
        auto& c = make(definitionWith(ModuleKind::cleanup,
                                      [scanner](const ScanContext&) { return ModuleDefinition::Scanners{scanner}; }));
        c.startScan();
        // startScan has already moved the phase to scanning, so reaching the intro means that the
        // failure was handled.
        ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::intro; }));
        EXPECT_EQ(c.lastError(), std::optional<std::string>(testCase.expected));
        EXPECT_FALSE(c.result());
        EXPECT_EQ(c.progress(), 0.25);          // the progress keeps its last value
        EXPECT_TRUE(time.requested().empty());  // a failure is shown at once

        // The next scan clears the error.
        c.startScan();
        EXPECT_FALSE(c.lastError());
        // The second scan is driven to its end inside the loop body. Its scanner refers to
        // testCase by reference, and that reference must not outlive this round of the loop.
        executor->runUntil([&] { return c.phase() == Phase::intro; });
    }
}

TEST_F(ModuleControllerTest, AScanStoppedBeforeItFailsReportsNoError) {
    auto release = gate();
    std::weak_ptr<FakeScanner> watched;
    auto& c = make(definitionWith(ModuleKind::cleanup, [&](const ScanContext&) {
        // The return type is written out because the body ends in a throw and has no return
        // statement; deduced, it would be void and would not fit the scanner's signature.
        auto scanner = std::make_shared<FakeScanner>(
            [release](const ScanContext&, const ProgressCallback&) -> std::vector<CleanCategory> {
                release->wait(std::stop_token());
                throw std::runtime_error("too late");
            },
            executor);
        watched = scanner;
        return ModuleDefinition::Scanners{scanner};
    }));
    c.startScan();
    c.stop();
    release->set(true);
    ASSERT_TRUE(executor->runUntil([&] { return watched.expired(); }));
    EXPECT_EQ(c.phase(), Phase::intro);
    // The scan was already given up when its exception arrived, so it must not put an error on an
    // intro screen the user came back to on purpose.
    EXPECT_FALSE(c.lastError());
}

// ---- Statistics after a scan ----

TEST_F(ModuleControllerTest, FindingsOfACheckupScanAreRecordedUnderCheckupAndTheJunkShareUnderCleanup) {
    makeWithResult(ModuleKind::checkup, {makeCategory("systemJunk", {makeGroup("s", {makeItem("s1", 100)})}),
                                         makeCategory("mailAttachments", {makeGroup("m", {makeItem("m1", 20)})}),
                                         makeCategory("malware", {makeGroup("t", {makeItem("t1", 5, false)})}),
                                         makeCategory("trashBins", {makeGroup("b", {makeItem("b1", 3)})})});
    // The checkup figure counts all items, selected or not: 100 + 20 + 5 + 3 = 128. The cleanup
    // figure leaves out the malware category: 100 + 20 + 3 = 123.
    EXPECT_EQ(stats->lastFindings().at(ModuleKind::checkup), 128);
    EXPECT_EQ(stats->lastFindings().at(ModuleKind::cleanup), 123);
}

TEST_F(ModuleControllerTest, AThreatScannerSetsThePendingCountAndRecordsTheScanDateEvenWithNoThreat) {
    // The scanner is recognised by its type and not by what it finds. This is what allows a scan
    // that returns no categories at all to count as a threat scan.
    services.isMalwareScanner = [](const ModuleScanner& scanner) {
        return dynamic_cast<const FakeThreatScanner*>(&scanner) != nullptr;
    };
    // Every scanner counts as an updater scanner here, so one scan feeds both counters: the items
    // tagged "threat" give 2 and the item tagged "update" gives 1.
    services.isUpdaterScanner = [](const ModuleScanner&) { return true; };
    // The counters start at values the scan cannot produce, so 2 and 1 afterwards show that they
    // are set anew and not added to.
    stats->setPendingThreats(7);
    stats->setOutdatedApps(4);

    auto threats = std::make_shared<FakeThreatScanner>([&](const ScanContext&, const ProgressCallback&) {
        // Two seconds are longer than the minimum display time, so the result needs no further
        // wait. The clock still stands at the end of the scan when the recorded date is compared
        // with it.
        time.advance(2s);
        return std::vector<CleanCategory>{makeCategory(
            "malware", {makeGroup("g", {makeItem("t1", 1, true, {"threat"}), makeItem("u1", 1, false, {"update"}),
                                        makeItem("t2", 1, true, {"threat"})})})};
    });
    auto& c = make(definitionWith(ModuleKind::protection,
                                  [threats](const ScanContext&) { return ModuleDefinition::Scanners{threats}; }));
    c.startScan();
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::results; }));
    EXPECT_EQ(stats->pendingThreats(), 2);
    EXPECT_EQ(stats->outdatedApps(), 1);
    EXPECT_EQ(stats->scanDates().at("malware"), time.clock.now());

    // No threat found still records the date and sets the counter to 0.
    auto clean = std::make_shared<FakeThreatScanner>([&](const ScanContext&, const ProgressCallback&) {
        // Moving the clock again makes the second date differ from the first. Without this step
        // the date of the earlier scan would pass as the new one.
        time.advance(5s);
        return std::vector<CleanCategory>{};
    });
    auto& d = make(definitionWith(ModuleKind::protection,
                                  [clean](const ScanContext&) { return ModuleDefinition::Scanners{clean}; }));
    d.startScan();
    ASSERT_TRUE(executor->runUntil([&] { return d.phase() == Phase::results; }));
    EXPECT_EQ(stats->pendingThreats(), 0);
    EXPECT_EQ(stats->scanDates().at("malware"), time.clock.now());

    // A scan without a threat scanner leaves counter and date alone.
    services.isMalwareScanner = [](const ModuleScanner&) { return false; };
    stats->setPendingThreats(3);
    // Copied before the next scan; a reference into the store would follow any change and the
    // comparison below could not fail.
    const Date before = stats->scanDates().at("malware");
    // The item carries the "threat" tag on purpose: the tag does not touch the counter when no
    // scanner of the scan is a threat scanner.
    makeWithResult(ModuleKind::cleanup, {makeCategory("junk", {makeGroup("g", {makeItem("a", 1, true, {"threat"})})})});
    EXPECT_EQ(stats->pendingThreats(), 3);
    EXPECT_EQ(stats->scanDates().at("malware"), before);
}

// ---- Runs ----

TEST_F(ModuleControllerTest, RunIsIgnoredOutsideResultsAndManagerAndWithNothingSelected) {
    // The definition has no scanners because this controller never scans; it stays in the intro,
    // where run has nothing to work on.
    auto& c =
        make(definitionWith(ModuleKind::cleanup, [](const ScanContext&) { return ModuleDefinition::Scanners{}; }));
    c.run();  // intro
    EXPECT_EQ(c.phase(), Phase::intro);
    auto& d = makeWithResult(ModuleKind::cleanup, {makeCategory("junk", {makeGroup("g", {makeItem("a", 10)})})});
    // The scan had pre-selected the item, so it is removed to reach the results phase with an
    // empty selection. The run then stops before any question is asked or any item handed over.
    d.setSelected({"a"}, false);
    d.run();
    EXPECT_EQ(d.phase(), Phase::results);
    EXPECT_TRUE(performer.callsSoFar().empty());
    EXPECT_TRUE(asked.empty());
}

TEST_F(ModuleControllerTest, ARunRecordsStatisticsKeepsTheResultAndWritesTheCleanLog) {
    defaults->setBool("playSounds", true);
    // The counter is set to 2 while the run will remove three threats, so a plain subtraction
    // would end at -1.
    stats->setPendingThreats(2);
    stats->setOutdatedApps(1);
    auto& c = makeWithResult(
        ModuleKind::cleanup,
        {makeCategory("systemJunk",
                      {makeGroup("g", {makeItem("a", 1000), makeItem("b", 500), makeItem("c", 1, false)})}),
         makeCategory("malware",
                      {makeGroup("t", {makeItem("t1", 1, true, {"threat"}), makeItem("t2", 1, true, {"threat"}),
                                       makeItem("t3", 1, true, {"threat"})})})});
    // The report describes a partial success: a and the three threats are processed, b is left out
    // and listed as a failure. The freed bytes are 1000 + 1 + 1 + 1 = 1003, without the 500 of b.
    performer.answer = [](const std::vector<CleanItem>& items, const PerformOptions&, const ProgressCallback&) {
        CleanReport report;
        for (const auto& item : items) {
            if (item.id == "b") continue;  // b fails
            report.processedItemIDs.insert(item.id);
            report.freedBytes += item.size;
        }
        report.log = {"Deleted /tmp/sorvanto-fake/a", "Moved to Trash /tmp/sorvanto-fake/t1"};
        report.failures = {CleanFailure{"/tmp/sorvanto-fake/b", "Permission denied"}};
        return report;
    };
    // The clock moves on between scan and run, so the date of the event and the name of the log
    // can be told apart from the time of the scan.
    time.advance(10s);
    ASSERT_TRUE(runToCompletion(c));

    const auto calls = performer.callsSoFar();
    ASSERT_EQ(calls.size(), 1u);
    // Five of the six items are passed on: a, b and the three threats. Item c was not pre-selected
    // and does not reach the performer.
    EXPECT_EQ(calls[0].items.size(), 5u);
    EXPECT_EQ(calls[0].options.home, folder + "/home");

    // Statistics: one event, the counters lowered without going below zero.
    ASSERT_EQ(stats->events().size(), 1u);
    const auto& event = stats->events().front();
    EXPECT_EQ(event.module, ModuleKind::cleanup);
    EXPECT_EQ(event.activity, "junk");
    EXPECT_EQ(event.storage, StorageKind::systemJunk);
    EXPECT_EQ(event.bytes, 1003);
    // The estimate uses what was really processed, 1003 bytes and 4 items, and not the 5 items
    // that were requested.
    EXPECT_EQ(event.secondsSaved, StatsStore::estimatedSecondsSaved("junk", 1003, 4));
    EXPECT_EQ(event.date, time.clock.now());
    EXPECT_TRUE(std::filesystem::exists(stats->fileURL()));
    // Three processed threats against a count of 2 give 0. The update counter stays at 1, as no
    // processed item was tagged as an update.
    EXPECT_EQ(stats->pendingThreats(), 0);
    EXPECT_EQ(stats->outdatedApps(), 1);

    // The result keeps everything; the findings already count only what remains (b and c).
    EXPECT_EQ(c.result()->allItems().size(), 6u);
    // The result keeps all six items for display, but the findings are reduced at the end of the
    // run: b with 500 and c with 1 are left, which makes 501.
    EXPECT_EQ(stats->lastFindings().at(ModuleKind::cleanup), 501);
    EXPECT_EQ(c.phase(), Phase::complete);
    EXPECT_EQ(c.progress(), 1.0);
    ASSERT_TRUE(c.report());
    // One failure is enough for the warning sound, even though four of the five items went
    // through.
    EXPECT_EQ(sounds, std::vector<std::string>{"dialog-warning"});

    // The clean log: named after the module and the local time, the log lines, then failures.
    EXPECT_EQ(fileNames(logFolder()), std::vector<std::string>{"cleanup-2025-03-07_14-05-21.log"});
    // The log lines are joined by line breaks, an empty line separates the failures, and each
    // failure reads as path, colon, reason. The text has no line break at its end, so the
    // comparison is exact to the last character.
    EXPECT_EQ(readFile(logFolder() + "/cleanup-2025-03-07_14-05-21.log"),
              "Deleted /tmp/sorvanto-fake/a\nMoved to Trash /tmp/sorvanto-fake/t1\n\nFailures:\n"
              "/tmp/sorvanto-fake/b: Permission denied");
}

TEST_F(ModuleControllerTest, TwoRunsInTheSameSecondKeepBothCleanLogs) {
    auto& first = makeWithResult(ModuleKind::cleanup, {makeCategory("junk", {makeGroup("g", {makeItem("a", 10)})})});
    auto scanner = instantScanner({makeCategory("junk", {makeGroup("g", {makeItem("b", 10)})})});
    // The test owns this second controller itself, so both exist side by side. They share the
    // statistics and the log folder, which is where their file names can meet.
    auto second = std::make_unique<ModuleController>(
        definitionWith(ModuleKind::cleanup,
                       [scanner](const ScanContext&) { return ModuleDefinition::Scanners{scanner}; }),
        *stats, environment());
    second->startScan();
    ASSERT_TRUE(executor->runUntil([&] { return second->phase() == Phase::results; }));

    // Both runs end at the same virtual second.
    ASSERT_TRUE(runToCompletion(first));
    ASSERT_TRUE(runToCompletion(*second));
    // The first run gets the plain name and the second the suffix "-2"; the list shows them the
    // other way round because it is sorted and "-" comes before "." in ASCII. Using the same name
    // twice would overwrite the first log.
    EXPECT_EQ(fileNames(logFolder()),
              (std::vector<std::string>{"cleanup-2025-03-07_14-05-13-2.log", "cleanup-2025-03-07_14-05-13.log"}));
    EXPECT_EQ(readFile(logFolder() + "/cleanup-2025-03-07_14-05-13.log"), "Deleted /tmp/sorvanto-fake/a");
    EXPECT_EQ(readFile(logFolder() + "/cleanup-2025-03-07_14-05-13-2.log"), "Deleted /tmp/sorvanto-fake/b");
    second.reset();
}

TEST_F(ModuleControllerTest, FinishingSoundsAndStatisticsFollowTheReport) {
    struct Case {
        const char* name;
        // Applied to a report in which everything succeeded, so a case states just how it differs
        // from that.
        std::function<void(CleanReport&)> shape;
        bool dryRun;
        bool playSounds;
        std::vector<std::string> sounds;
        std::size_t events;
    };
    // An event is recorded when something was really processed: the deferred, failed and dry runs
    // add none. The sound follows a different rule, since the dry run still counts as finished
    // well. With playSounds off there is no sound, but the event is recorded all the same.
    const std::vector<Case> cases{
        {"clean", [](CleanReport&) {}, false, true, {"complete"}, 1},
        {"silent", [](CleanReport&) {}, false, false, {}, 1},
        {"deferred only",
         [](CleanReport& r) {
             r.processedItemIDs.clear();
             r.freedBytes = 0;
             r.deferredItemIDs = {"a"};
             r.deferredToInstaller = true;
         },
         false,
         true,
         {"dialog-warning"},
         0},
        {"all failed",
         [](CleanReport& r) {
             r.processedItemIDs.clear();
             r.freedBytes = 0;
             r.failures = {CleanFailure{"Item a", "It is locked."}};
         },
         false,
         true,
         {"dialog-warning"},
         0},
        {"dry run", [](CleanReport&) {}, true, true, {"complete"}, 0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        sounds.clear();
        defaults->setBool("playSounds", testCase.playSounds);
        // The cases share one statistics store, so events add up from case to case and each case
        // is judged by the difference.
        const auto eventsBefore = stats->events().size();
        stats->setPendingThreats(5);
        auto& c = makeWithResult(ModuleKind::cleanup,
                                 {makeCategory("junk", {makeGroup("g", {makeItem("a", 10, true, {"threat"})})})});
        c.setOptionsProvider([&] {
            PerformOptions options;
            options.dryRun = testCase.dryRun;
            return options;
        });
        performer.answer = [&](const std::vector<CleanItem>& items, const PerformOptions& options,
                               const ProgressCallback&) {
            CleanReport report;
            // The flag is copied from the options into the report, which is where the last check
            // of the loop reads it.
            report.dryRun = options.dryRun;
            for (const auto& item : items) {
                report.processedItemIDs.insert(item.id);
                report.freedBytes += item.size;
            }
            // Runs last, so that a case can take back the identifiers and bytes filled in above.
            testCase.shape(report);
            return report;
        };
        ASSERT_TRUE(runToCompletion(c));
        EXPECT_EQ(sounds, testCase.sounds);
        EXPECT_EQ(stats->events().size() - eventsBefore, testCase.events);
        // The counter goes from 5 to 4 when the threat was really removed, as in the "clean" and
        // "silent" cases. In the dry, deferred and failed cases the threat is still there and the
        // count stays at 5.
        EXPECT_EQ(stats->pendingThreats(), testCase.dryRun || testCase.events == 0 ? 5 : 4);
        ASSERT_TRUE(c.report());
        EXPECT_EQ(c.report()->dryRun, testCase.dryRun);
    }
}

TEST_F(ModuleControllerTest, StopDuringARunCompletesWithTheCancelledReportAndScanAndStartOverAreIgnored) {
    defaults->setBool("playSounds", true);
    auto& c = makeWithResult(ModuleKind::cleanup, {makeCategory("junk", {makeGroup("g", {makeItem("a", 10)})})});
    auto started = gate();
    performer.answer = [&](const std::vector<CleanItem>&, const PerformOptions&, const ProgressCallback&) {
        started->set(true);
        CleanReport report;
        // Nothing ever sets this value, so the wait can end in one way here, by the cancellation
        // of the run, which arrives as an exception. Catching it lets the performer still return a
        // report of what it did and skipped.
        concurrency::OnceResult<bool> never;
        try {
            never.wait();
        } catch (const concurrency::CancellationError&) {
            report.cancelled = true;
            report.log.push_back("Skipped Item a: cancelled");
        }
        return report;
    };
    c.run();
    EXPECT_EQ(c.phase(), Phase::working);
    // The main thread waits until the performer is really at work; otherwise stop might arrive
    // before it began, and there would be no report from it to check.
    started->wait(std::stop_token());

    // Once files are being changed, neither a new scan nor starting over may take the result away,
    // so both calls are ignored while the phase is working.
    c.startScan();
    c.startOver();
    EXPECT_EQ(c.phase(), Phase::working);
    EXPECT_TRUE(c.result());

    // Unlike a stopped scan, a stopped run does not fall back to the intro. It goes on to the
    // complete phase, because the user has to learn what was done before the stop, and it leaves a
    // clean log as well.
    c.stop();
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::complete; }));
    ASSERT_TRUE(c.report());
    EXPECT_TRUE(c.report()->cancelled);
    EXPECT_EQ(sounds, std::vector<std::string>{"dialog-warning"});
    EXPECT_EQ(fileNames(logFolder()).size(), 1u);
}

TEST_F(ModuleControllerTest, ARunWithoutAnInstalledExecutorFailsEveryItemRatherThanPretending) {
    // With no function to carry out the work, the run still finishes, but each item is reported as
    // a failure. An empty report would look like a success, and no event may be recorded for work
    // that was not done.
    services.perform = nullptr;
    auto& c = makeWithResult(ModuleKind::cleanup, {makeCategory("junk", {makeGroup("g", {makeItem("a", 10)})})});
    ASSERT_TRUE(runToCompletion(c));
    ASSERT_TRUE(c.report());
    EXPECT_TRUE(c.report()->processedItemIDs.empty());
    ASSERT_EQ(c.report()->failures.size(), 1u);
    EXPECT_EQ(c.report()->failures[0].path, "Item a");
    EXPECT_TRUE(stats->events().empty());
}

TEST_F(ModuleControllerTest, AReportArrivingAfterTheControllerIsGoneIsDropped) {
    auto& c = makeWithResult(ModuleKind::cleanup, {makeCategory("junk", {makeGroup("g", {makeItem("a", 10)})})});
    auto started = gate();
    performer.answer = [&](const std::vector<CleanItem>&, const PerformOptions&, const ProgressCallback&) {
        started->set(true);
        concurrency::OnceResult<bool> never;
        // The cancellation exception is not caught here, so the performer leaves by that exception
        // and the return below it is not reached.
        never.wait();  // until the run is cancelled
        return CleanReport{};
    };
    c.run();
    started->wait(std::stop_token());
    controller.reset();  // cancels and joins the run; its report finds no one
    // Whatever the ended run still queued for the main thread is delivered now, so the two checks
    // below cover it too: without a controller there is neither an event nor a log.
    executor->runAll();
    EXPECT_TRUE(stats->events().empty());
    EXPECT_TRUE(fileNames(logFolder()).empty());
}

// ---- What remains ----

TEST_F(ModuleControllerTest, ReviewRemainingOpensTheManagerOnWhatTheRunLeft) {
    // Items a and c are pre-selected and b is not. The run empties the group "done" and the whole
    // category "two", so both disappear, and just the group "kept" with b is left.
    auto& c = makeWithResult(
        ModuleKind::cleanup,
        {makeCategory("one", {makeGroup("done", {makeItem("a", 10)}), makeGroup("kept", {makeItem("b", 5, false)})}),
         makeCategory("two", {makeGroup("g", {makeItem("c", 7)})})});
    ASSERT_TRUE(runToCompletion(c));
    c.reviewRemaining();
    EXPECT_EQ(c.phase(), Phase::manager);
    EXPECT_EQ(categoryIDs(c.result()), std::vector<std::string>{"one"});
    ASSERT_EQ(c.result()->categories[0].groups.size(), 1u);
    EXPECT_EQ(c.result()->categories[0].groups[0].id, "kept");
    // Item b is offered for review, not selected for removal; the user has to choose it again.
    EXPECT_TRUE(c.selection().empty());
    EXPECT_FALSE(c.report());
    EXPECT_EQ(c.managerCategoryID(), std::optional<std::string>("one"));
    // The remaining items form a new result with a date of its own.
    EXPECT_EQ(c.result()->finishedAt, time.clock.now());

    // Everything processed: back to the intro with an empty result.
    c.setSelected({"b"}, true);
    ASSERT_TRUE(runToCompletion(c));
    c.reviewRemaining();
    EXPECT_EQ(c.phase(), Phase::intro);
    ASSERT_TRUE(c.result());
    // The result exists but is empty, unlike after starting over, where there is none. The report
    // is gone in both cases, and that is why the next call takes the path without a report.
    EXPECT_TRUE(c.result()->categories.empty());
    EXPECT_FALSE(c.report());

    // Without a report it starts over.
    c.reviewRemaining();
    EXPECT_EQ(c.phase(), Phase::intro);
    EXPECT_FALSE(c.result());
}

// A category that explains the result (a check that could not run, a folder that is missing) is
// kept by what it is, not by its name: through the scan, and through every result a run leaves,
// with the empty groups that say what it explains.
TEST_F(ModuleControllerTest, ACategoryThatExplainsTheResultStaysThroughTheScanAndWhatARunLeaves) {
    auto explains = makeCategory("whyNothing", {makeGroup("facility:reason", {})});
    explains.note = "This could not be checked.";
    explains.explainsResult = true;
    // The same shape without the property is an empty category like any other.
    auto plain = makeCategory("missingFolder", {makeGroup("none", {})});
    // This category differs from the one above in the missing property alone, which shows that a
    // note does not save an empty category.
    plain.note = "A note alone explains nothing.";
    auto& c = makeWithResult(ModuleKind::checkup,
                             {explains, plain, makeCategory("junk", {makeGroup("g", {makeItem("a", 10)})})});
    EXPECT_EQ(categoryIDs(c.result()), (std::vector<std::string>{"whyNothing", "junk"}));

    ASSERT_TRUE(runToCompletion(c));
    // The phase depends on whether items are left, not categories. The explaining category remains
    // but has nothing to select, so the manager would open on an empty page.
    c.reviewRemaining();
    // Nothing is left to review: the intro, with the explaining category still in the result.
    EXPECT_EQ(c.phase(), Phase::intro);
    ASSERT_TRUE(c.result());
    ASSERT_EQ(categoryIDs(c.result()), std::vector<std::string>{"whyNothing"});
    // The whole category is compared, so its note and its empty group must come through the scan
    // and the run unchanged.
    EXPECT_EQ(c.result()->categories[0], explains);
}

// A set of copies whose extra copies went keeps only its original: that is no set of copies any
// more, and leaving it would let a later selection take the last copy.
TEST_F(ModuleControllerTest, ASetOfCopiesThinnedToOneFileLeavesWhatRemains) {
    // The same rule has to hold for both kinds of category, so the test runs once for each
    // identifier.
    for (const char* id : {"duplicates", "similarImages"}) {
        auto& c = makeWithResult(
            ModuleKind::clutter,
            {makeCategory(id,
                          {makeGroup("done", {makeItem("original", 10, false), makeItem("copy", 10)}),
                           makeGroup("part", {makeItem("o2", 5, false), makeItem("c2", 5, false), makeItem("c3", 5)}),
                           makeGroup("untouched", {makeItem("o3", 7, false), makeItem("c4", 7, false)})}),
             makeCategory("largeFiles", {makeGroup("big", {makeItem("l1", 99, false)})})});
        // "done" loses its copy and is left with one file, so the group goes. "part" shrinks from
        // three files to two and is still a set of copies. "untouched" keeps both of its files.
        c.setSelected({"copy", "c3"}, true);
        ASSERT_TRUE(runAccepting(c));
        c.reviewRemaining();
        ASSERT_TRUE(c.result()) << id;
        ASSERT_EQ(categoryIDs(c.result()), (std::vector<std::string>{id, "largeFiles"})) << id;
        std::vector<std::string> groups;
        for (const auto& group : c.result()->categories[0].groups) groups.push_back(group.id);
        EXPECT_EQ(groups, (std::vector<std::string>{"part", "untouched"})) << id;
        // The rule is tied to the kind of category and not to the size of a group: a single item
        // outside the copy categories is still worth reviewing.
        EXPECT_EQ(c.result()->categories[1].groups.size(), 1u) << "a lone large file stays: " << id;
    }
}

TEST_F(ModuleControllerTest, ADryRunLeavesEveryItemToReview) {
    auto& c = makeWithResult(ModuleKind::cleanup, {makeCategory("junk", {makeGroup("g", {makeItem("a", 10)})})});
    c.setOptionsProvider([] {
        PerformOptions options;
        options.dryRun = true;
        return options;
    });
    // A dry run changes no file, so its items must not be taken out of the result as done. The
    // manager opens with the item still listed but no longer selected.
    ASSERT_TRUE(runToCompletion(c));
    c.reviewRemaining();
    EXPECT_EQ(c.phase(), Phase::manager);
    EXPECT_EQ(c.result()->allItems().size(), 1u);
    EXPECT_TRUE(c.selection().empty());
}

TEST_F(ModuleControllerTest, AnApplicationItemRemainsWithTheResourcesTheRunDidNotRemove) {
    // All removable resources of an application are chosen by default, so the test can name just
    // those it wants to spare.
    services.defaultResourceIDs = [](const CleanItem& item) {
        std::set<std::string> ids;
        for (const auto& resource : item.removableResources()) ids.insert(resource.path);
        return ids;
    };
    auto resource = [](const std::string& path, std::int64_t size, std::set<std::string> owners = {"app"},
                       std::optional<std::string> protection = std::nullopt) {
        AppResource r;
        r.path = path;
        r.size = size;
        r.owners = std::move(owners);
        r.protectionReason = std::move(protection);
        return r;
    };
    auto partly = makeItem("partly", 0);
    // Sizes 1, 2, 4 and 8 give a different sum for each combination, so a wrong choice of
    // resources would show up in the size of the remaining item.
    partly.resources = {resource("/A/one", 1), resource("/A/two", 2), resource("/A/three", 4),
                        resource("/A/inside", 8)};
    auto wholly = makeItem("wholly", 0);
    // The shared and the protected resource are not up for removal, which leaves "/B/one" as the
    // one to take. They must not keep the application in the list once that is gone.
    wholly.resources = {resource("/B/one", 1), resource("/B/shared", 2, {"app", "other"}),
                        resource("/B/kept", 4, {"app"}, std::string("In use \u2014 kept"))};
    auto& c =
        makeWithResult(ModuleKind::applications, {makeCategory("uninstaller", {makeGroup("g", {partly, wholly})})});
    // Choose two of partly's four resources.
    c.setResources({"/A/three", "/A/inside"}, partly, false);
    ASSERT_TRUE(runToCompletion(c));
    const auto calls = performer.callsSoFar();
    ASSERT_EQ(calls.size(), 1u);
    // The chosen resources become the paths of the item handed to the performer, so the performer
    // does not see the two that were spared.
    EXPECT_EQ(calls[0].items[0].paths, (std::vector<std::string>{"/A/one", "/A/two"}));

    c.reviewRemaining();
    const auto remaining = c.result()->allItems();
    // "wholly" is gone although two of its resources are still on disk, since nothing removable is
    // left of it. "partly" stays with the two resources that were not chosen.
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_EQ(remaining[0].id, "partly");
    EXPECT_EQ(remaining[0].paths, (std::vector<std::string>{"/A/three", "/A/inside"}));
    // The size is computed anew from what is left: 4 + 8 = 12.
    EXPECT_EQ(remaining[0].size, 12);
    EXPECT_EQ(remaining[0].resources.size(), 2u);
}

TEST_F(ModuleControllerTest, StagedItemsBecomeTheOneSelectedGroupOfTheirCategory) {
    auto& c = makeWithResult(ModuleKind::spaceMap,
                             {makeCategory("withGroups", {makeGroup("first", {makeItem("a", 1)}, "First"),
                                                          makeGroup("second", {makeItem("b", 1)})}),
                              makeCategory("noGroups", {makeGroup("x", {makeItem("x1", 1)})})});
    c.stageItems({makeItem("s1", 3), makeItem("s2", 4)}, "withGroups");
    const auto& staged = c.result()->categories[0];
    // Staging replaces the groups of the category and does not add to them: "second" and the items
    // a and b are gone. The new group takes over the identifier and title of the first one.
    ASSERT_EQ(staged.groups.size(), 1u);
    EXPECT_EQ(staged.groups[0].id, "first");
    EXPECT_EQ(staged.groups[0].title, "First");
    EXPECT_EQ(staged.groups[0].icon, ItemIcon(ItemIcons::Symbol{"checkmark.circle"}));
    // The selection is replaced as well: x1 from the other category was pre-selected by the scan
    // and is no longer in it.
    EXPECT_EQ(c.selection(), (std::set<std::string>{"s1", "s2"}));

    // An unknown category makes the call do nothing. Had the selection been changed before the
    // category was looked up, it would now name an item that the result does not contain.
    c.stageItems({makeItem("z", 1)}, "missing");
    EXPECT_EQ(c.selection(), (std::set<std::string>{"s1", "s2"}));

    // A category without groups (a size tree) gets the group "staged".
    CleanCategory map = makeCategory("map", {});
    map.tree = std::make_shared<SpaceNode>("/", "Macintosh HD", true, 100);
    auto& d = makeWithResult(ModuleKind::spaceMap, {map});
    d.stageItems({makeItem("n1", 9)}, "map");
    const auto& group = d.result()->categories[0].groups.at(0);
    EXPECT_EQ(group.id, "staged");
    EXPECT_EQ(group.title, "Selected Items");
    EXPECT_EQ(group.subtitle, std::nullopt);
    EXPECT_EQ(d.selection(), (std::set<std::string>{"n1"}));
}

// ---- Run confirmations ----

TEST_F(ModuleControllerTest, ConfirmationsAreAskedOneAtATimeAndConfirmedItemsAreMarked) {
    auto& c = makeWithResult(
        ModuleKind::cleanup,
        {makeCategory("backups", {makeGroup("b", {makeItem("backup", 10, true, {"latest-backup", "device:Pad"})})}),
         makeCategory("files", {makeGroup("f", {makeItem("cloud", 5, true, {"cloud-synced", "drive:Drive"}),
                                                makeItem("plain", 1)})})});
    // Smart selection clears the latest backup; the user selects it.
    c.setSelected({"backup"}, true);

    c.run();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].confirmation.kind, RunConfirmation::Kind::latestBackup);
    // The phase stays at results while a question is open; working begins with the last
    // acceptance.
    EXPECT_EQ(c.phase(), Phase::results);
    asked[0].answer(true);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].confirmation.kind, RunConfirmation::Kind::cloudSynced);
    // Declining the second forgets the first: the next attempt asks it again.
    asked[1].answer(false);
    // Declining clears the accepted questions, which is the opposite of starting over, where they
    // are kept.
    EXPECT_TRUE(c.acceptedConfirmations().empty());
    EXPECT_EQ(c.phase(), Phase::results);
    EXPECT_TRUE(performer.callsSoFar().empty());

    c.run();
    // The list of questions goes on growing over both attempts, so the third entry is the first
    // question of the second attempt.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2].confirmation.kind, RunConfirmation::Kind::latestBackup);
    asked[2].answer(true);
    ASSERT_EQ(asked.size(), 4u);
    asked[3].answer(true);
    EXPECT_EQ(c.phase(), Phase::working);
    // The acceptances are used up by the run they allowed, so a later run has to ask again.
    EXPECT_TRUE(c.acceptedConfirmations().empty());
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::complete; }));

    const auto calls = performer.callsSoFar();
    ASSERT_EQ(calls.size(), 1u);
    std::map<std::string, bool> confirmed;
    for (const auto& item : calls[0].items) confirmed[item.id] = item.tags.count("user-confirmed") > 0;
    // The mark goes on the items that a question covered; plain raised none and is passed on
    // unmarked. The performer can thus tell a confirmed item from one that needed no consent.
    EXPECT_EQ(confirmed, (std::map<std::string, bool>{{"backup", true}, {"cloud", true}, {"plain", false}}));
    // The controller keeps the items as they were handed over, marks included, not as they stand
    // in the result.
    EXPECT_EQ(c.performedItems(), calls[0].items);
}

// A Flatpak uninstall needs the flatpak tool: without it no confirmation is asked for a change that
// cannot start, and the run goes straight to the executor, whose action says why nothing changed.
TEST_F(ModuleControllerTest, AFlatpakUninstallIsConfirmedOnlyWhereTheToolIsThere) {
    for (const bool tool : {true, false}) {
        SCOPED_TRACE(tool ? "with the tool" : "without the tool");
        // The list of questions belongs to the fixture and would otherwise carry the first round's
        // question into the second.
        asked.clear();
        services.facilities = [tool] {
            RunConfirmationPolicy::Facilities facilities;
            facilities.flatpakTool = tool;
            return facilities;
        };
        auto& c = makeWithResult(
            ModuleKind::applications,
            {makeCategory("uninstaller", {makeGroup("u", {makeItem("chat", 5, true, {"flatpak:user:org.x.Chat"})})})});
        c.setSelected({"chat"}, true);
        c.run();
        if (tool) {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].confirmation.kind, RunConfirmation::Kind::flatpakRemoval);
            EXPECT_EQ(c.phase(), Phase::results);
            EXPECT_TRUE(performer.callsSoFar().empty());
        } else {
            EXPECT_TRUE(asked.empty());
            EXPECT_EQ(c.phase(), Phase::working);
            ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::complete; }));
            // A count of 1 over both rounds: the question of the first round was left open, so
            // that round handed nothing over.
            ASSERT_EQ(performer.callsSoFar().size(), 1u);
            // No question was asked, so the item must not carry the mark of a confirmed one.
            EXPECT_FALSE(performer.callsSoFar()[0].items[0].tags.count(RunConfirmationPolicy::kConfirmedTag));
        }
    }
}

TEST_F(ModuleControllerTest, AnAnswerAfterTheControllerIsGoneIsDropped) {
    auto& c = makeWithResult(ModuleKind::cleanup,
                             {makeCategory("f", {makeGroup("f", {makeItem("cloud", 5, true, {"cloud-synced"})})})});
    c.run();
    ASSERT_EQ(asked.size(), 1u);
    // The question is still open and the test keeps its answer function, which now outlives the
    // controller. Calling it must not reach into the destroyed object.
    controller.reset();
    asked[0].answer(true);  // nothing to run, nothing crashes
    EXPECT_TRUE(performer.callsSoFar().empty());
}

TEST_F(ModuleControllerTest, ASilencedCloudQuestionIsRememberedForTheSessionButBackupsAreAlwaysAsked) {
    // The replacement answers from within the call that asks, so the controller has to cope with
    // an answer that arrives before the presenting function returns.
    services.presentRunConfirmation = [this](const RunConfirmation& confirmation, std::function<void(bool)> done) {
        asked.push_back(AskedConfirmation{confirmation, done});
        // The user ticks "Don't ask again until Sorvanto quits" and proceeds.
        memory->suppress(confirmation);
        done(true);
    };
    auto& c = makeWithResult(ModuleKind::cleanup,
                             {makeCategory("f", {makeGroup("f", {makeItem("one", 5, true, {"cloud-synced"})})})});
    ASSERT_TRUE(runToCompletion(c));
    ASSERT_EQ(asked.size(), 1u);

    auto& d = makeWithResult(ModuleKind::cleanup,
                             {makeCategory("f", {makeGroup("f", {makeItem("two", 5, true, {"cloud-synced"}),
                                                                 makeItem("three", 5, true, {"cloud-synced"})})})});
    ASSERT_TRUE(runToCompletion(d));
    EXPECT_EQ(asked.size(), 1u);  // not asked again
    const auto calls = performer.callsSoFar();
    // A silenced question counts as accepted: the items still get the mark, although nobody was
    // asked this time.
    for (const auto& item : calls.back().items) EXPECT_TRUE(item.tags.count("user-confirmed"));

    // A skip key for the backup question changes nothing: it is asked every time.
    defaults->setBool("confirmations.skip.latestBackup", true);
    auto& e = makeWithResult(ModuleKind::cleanup,
                             {makeCategory("b", {makeGroup("b", {makeItem("backup", 5, true, {"latest-backup"})})})});
    // As the scan does not pre-select the latest backup, it is selected here by hand; otherwise
    // the run would have nothing to do and would ask nothing.
    e.setSelected({"backup"}, true);
    ASSERT_TRUE(runToCompletion(e));
    // The count rises from 1 to 2 despite the stored key, so the question about the latest backup
    // was presented again.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].confirmation.kind, RunConfirmation::Kind::latestBackup);
}

TEST_F(ModuleControllerTest, WithoutAnInstalledAlertEveryQuestionIsDeclined) {
    // With nobody to ask, silence is taken as a refusal. The run does not start and the controller
    // stays at the results, so an item that needs consent is not touched without it.
    services.presentRunConfirmation = nullptr;
    auto& c = makeWithResult(ModuleKind::cleanup,
                             {makeCategory("f", {makeGroup("f", {makeItem("cloud", 5, true, {"cloud-synced"})})})});
    c.run();
    EXPECT_EQ(c.phase(), Phase::results);
    EXPECT_TRUE(performer.callsSoFar().empty());
}

}  // namespace
