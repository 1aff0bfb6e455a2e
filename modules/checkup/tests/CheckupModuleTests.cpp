/*
 * Checks how a Checkup chooses, describes and dispatches work, using hand-made items whose files
 * are not created here. The builders wrap items into groups and categories, which the tests pass
 * to the selection and card functions and compare with literal results. Action routing is tested
 * with recording lambdas in place of the real owners. The definition test swaps in counting
 * scanner factories and changes the stored task list between two calls, so it shows when that list
 * is read. No scanner made here is ever run.
 */
#include <gtest/gtest.h>

#include "modules/applications/updates/UpdaterScanner.h"
#include "modules/checkup/CheckupModule.h"

namespace sorvanto {
namespace checkup_module_tests {

// The id also serves as name and as last path component, so item("cache", 5, true) gets the path
// /tmp/checkup-fake/cache. Ids must differ within a test, because selections are compared as sets
// of ids.
CleanItem item(const std::string& id, std::int64_t size, bool selected, std::set<std::string> tags = {}) {
    CleanItem i;
    i.id = i.name = id;
    i.size = size;
    i.paths = {"/tmp/checkup-fake/" + id};
    i.selectedByDefault = selected;
    i.tags = std::move(tags);
    return i;
}

// Each inner vector becomes one group, numbered from zero: category("duplicates", {x, y}) holds
// groups duplicates0 and duplicates1. The grouping matters to the clutter card, which works out
// the extra copies group by group.
CleanCategory category(const std::string& id, std::vector<std::vector<CleanItem>> groups) {
    CleanCategory c;
    c.id = c.title = id;
    int n = 0;
    // The loop variable is a non-const reference so that the items can be moved out. That leaves
    // only this function's own copy empty, since `groups` is taken by value.
    for (auto& items : groups) {
        CleanGroup g;
        g.id = id + std::to_string(n++);
        g.items = std::move(items);
        c.groups.push_back(std::move(g));
    }
    return c;
}

// The name becomes both the item id and the custom action's text. Size is zero and the item is not
// pre-selected, so routing can depend on nothing but the action.
CleanItem custom(const std::string& name) {
    CleanItem i = item(name, 0, false);
    i.action = ItemActions::Custom{name};
    return i;
}

// Of the seven items only two survive. "unticked" is not selected by default, "admin" needs
// administrator rights and "privileged" runs a command with its flag set. "update" and "movie"
// stay out although both are pre-selected and need no rights.
TEST(CheckupSelectionTest, SelectsOnlyWhatACheckupMayRunUnasked) {
    CleanItem admin = item("admin", 10, true);
    admin.requiresAdmin = true;
    CleanItem privileged = item("privileged", 10, true);
    // This command and the plain one below differ only in the second field. As neither item sets
    // requiresAdmin here, the result shows that the command's own flag is enough to keep an item
    // out.
    privileged.action = ItemActions::Command{{"/usr/bin/true"}, true};
    CleanItem plainCommand = item("plainCommand", 10, true);
    plainCommand.action = ItemActions::Command{{"/usr/bin/true"}, false};
    const std::vector<CleanCategory> categories{
        category("systemJunk", {{item("cache", 5, true), item("unticked", 5, false), admin}}),
        category("maintenance", {{privileged, plainCommand}}),
        category("updater", {{item("update", 1, true, {"update"})}}),
        category("largeFiles", {{item("movie", 100, true)}}),
    };
    EXPECT_EQ(CheckupSelection::smart(categories), (std::set<std::string>{"cache", "plainCommand"}));
    // With nothing else to choose, the answer is an empty set; the function does not fall back to
    // the pre-selected large file.
    EXPECT_TRUE(CheckupSelection::smart({category("largeFiles", {{item("movie", 100, true)}})}).empty());
}

TEST(CheckupCardTest, ExtraCopiesNeverCountTheCopyThatStays) {
    // Pre-selected copies are the extra ones.
    EXPECT_EQ(CheckupCards::extraCopies({item("a", 1, false), item("b", 1, true), item("c", 1, true)}).size(), 2u);
    // None pre-selected: one of the three stays, so two would go.
    const auto copies = CheckupCards::extraCopies({item("a", 1, false), item("b", 1, false), item("c", 1, false)});
    // An ASSERT is used because the next line indexes the vector, which would be undefined
    // behaviour if it were empty.
    ASSERT_EQ(copies.size(), 2u);
    // The first copy in group order is the one that stays, so "a" is kept and the extras start at
    // "b".
    EXPECT_EQ(copies[0].id, "b");
    EXPECT_TRUE(CheckupCards::extraCopies({}).empty());
}

// The cleanup size comes from the first of three sources that is not empty: the current selection,
// then the smart selection, then every item. With {"b"} selected the card shows 2 MB although "a"
// is pre-selected too; with no selection and only "a" pre-selected it shows 1 MB; with neither it
// adds both up to 3 MB.
TEST(CheckupCardTest, StatusOfEachCard) {
    // `selection` holds item ids, as the user's ticks would, and is separate from each item's
    // selectedByDefault. `expected` is the figure followed by its caption, both compared as exact
    // text, so singular and plural forms are covered as well.
    struct Case {
        const char* name;
        CheckupCard card;
        std::vector<CleanCategory> categories;
        std::set<std::string> selection;
        CheckupCards::Status expected;
    };
    // Protection counts threats first: two threats beside one untagged item read "2 threats", and
    // untagged items count only when there is no threat. Clutter without pre-selected copies keeps
    // one per group, so groups of three and two give 2 + 1 = 3. For applications, a found update
    // outranks a failed check, and when both package and flatpak checks fail, the package reason
    // is the one shown.
    const std::vector<Case> cases{
        {"empty cleanup", CheckupCard::cleanup, {}, {}, {"No junk", "to clean"}},
        {"empty protection", CheckupCard::protection, {}, {}, {"No threats", "to remove"}},
        {"empty performance", CheckupCard::performance, {}, {}, {"No tasks", "to run"}},
        {"empty applications", CheckupCard::applications, {}, {}, {"No updates", "to install"}},
        {"empty clutter", CheckupCard::clutter, {}, {}, {"No duplicates", "to remove"}},
        {"empty large files", CheckupCard::largeFiles, {}, {}, {"No large files", "to review"}},
        {"cleanup: the selected size",
         CheckupCard::cleanup,
         {category("systemJunk", {{item("a", 1'000'000, true), item("b", 2'000'000, true)}})},
         {"b"},
         {"2 MB of junk", "to clean"}},
        {"cleanup: the smart size when nothing is selected",
         CheckupCard::cleanup,
         {category("systemJunk", {{item("a", 1'000'000, true), item("b", 2'000'000, false)}})},
         {},
         {"1 MB of junk", "to clean"}},
        {"cleanup: everything when the smart size is zero too",
         CheckupCard::cleanup,
         {category("trashBins", {{item("a", 1'000'000, false), item("b", 2'000'000, false)}})},
         {},
         {"3 MB of junk", "to clean"}},
        {"protection: threats",
         CheckupCard::protection,
         {category("malware",
                   {{item("t1", 1, false, {"threat"}), item("t2", 1, false, {"threat"}), item("s", 1, false)}})},
         {},
         {"2 threats", "to remove"}},
        {"protection: one suspicious item",
         CheckupCard::protection,
         {category("malware", {{item("s", 1, false)}})},
         {},
         {"1 item", "to review"}},
        {"protection: a quarantine record is no finding",
         CheckupCard::protection,
         {category("malware", {{item("s", 1, false), item("r", 1, false, {"quarantine"})}})},
         {},
         {"1 item", "to review"}},
        {"protection: only quarantine records",
         CheckupCard::protection,
         {category("malware", {{item("r", 1, false, {"quarantine"})}})},
         {},
         {"No threats", "to remove"}},
        {"performance: none selected by default",
         CheckupCard::performance,
         {category("maintenance", {{item("m", 0, false)}})},
         {},
         {"No tasks", "to run"}},
        {"performance: one task",
         CheckupCard::performance,
         {category("maintenance", {{item("m", 0, true), item("n", 0, false)}})},
         {},
         {"1 task", "to run"}},
        {"applications: updates",
         CheckupCard::applications,
         {category("updater", {{item("u1", 1, true, {"update"}), item("u2", 1, true, {"update"})}})},
         {},
         {"2 updates", "to install"}},
        // An update check that could not run says so and why, never "No updates".
        {"applications: the package check could not run",
         CheckupCard::applications,
         {UpdaterScanner::checkCategory({{"packages", "noSystemBus", "no bus"}})},
         {},
         {"Not checked", "No system bus"}},
        {"applications: no package service",
         CheckupCard::applications,
         {UpdaterScanner::checkCategory(
             {{"packages", "notInstalled", "not installed"}, {"flatpak:user", "toolFailed", "offline"}})},
         {},
         {"Not checked", "No package service"}},
        {"applications: updates found beside a check that could not run",
         CheckupCard::applications,
         {category("updater", {{item("u1", 1, true, {"update"})}}),
          UpdaterScanner::checkCategory({{"packages", "serviceError", "failed"}})},
         {},
         {"1 update", "to install"}},
        {"clutter: none pre-selected counts the extra copies only",
         CheckupCard::clutter,
         {category("duplicates", {{item("a", 1, false), item("b", 1, false), item("c", 1, false)},
                                  {item("d", 1, false), item("e", 1, false)}})},
         {},
         {"3 duplicates", "to remove"}},
        {"clutter: one pre-selected copy",
         CheckupCard::clutter,
         {category("duplicates", {{item("a", 1, false), item("b", 1, true)}})},
         {},
         {"1 duplicate", "to remove"}},
        {"large files",
         CheckupCard::largeFiles,
         {category("largeFiles", {{item("x", 1, false)}})},
         {},
         {"1 large file", "to review"}},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the streamed name tells which row
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(CheckupCards::status(c.card, c.categories, c.selection), c.expected) << c.name;
}

// The mapping from category id to card must include the updater's separate check category. Without
// it, a check that could not run would have no card to appear on.
TEST(CheckupCardTest, TilesCoverTheResultCategoriesAndTasks) {
    EXPECT_EQ(CheckupCards::cardOf("mailAttachments"), CheckupCard::cleanup);
    EXPECT_EQ(CheckupCards::cardOf("updater"), CheckupCard::applications);
    EXPECT_EQ(CheckupCards::cardOf(UpdaterScanner::kCheckCategoryID), CheckupCard::applications);
    // A category that belongs to no card yields nullopt rather than a default card, so callers
    // have to handle the empty case.
    EXPECT_EQ(CheckupCards::cardOf("uninstaller"), std::nullopt);
    EXPECT_EQ(CheckupCards::tasks(CheckupCard::cleanup).size(), 14u);
    // Index 10 is the eleventh entry, which pins mail behind ten other cleanup tasks. Reordering
    // the list breaks this line even when the size stays at 14.
    EXPECT_EQ(CheckupCards::tasks(CheckupCard::cleanup)[10], CheckupTask::mail);
    // Adding up the tasks of every card and comparing with the full list catches a new task that
    // was given no card: the sum would then fall one short.
    std::size_t tasks = 0;
    for (CheckupCard card : CheckupCards::all()) tasks += CheckupCards::tasks(card).size();
    EXPECT_EQ(tasks, CheckupTasks::all().size());
    EXPECT_EQ(CheckupCards::glow(CheckupCard::largeFiles), (CheckupCards::Colour{159, 140, 255}));
    // The large files card leads to two different modules, the space map as its hero and clutter
    // as its manager, so neither value can be derived from the other.
    EXPECT_EQ(CheckupCards::heroModule(CheckupCard::largeFiles), ModuleKind::spaceMap);
    EXPECT_EQ(CheckupCards::managerModule(CheckupCard::largeFiles), ModuleKind::clutter);
    EXPECT_TRUE(CheckupCards::needsFullDiskAccess(CheckupCard::clutter));
    EXPECT_FALSE(CheckupCards::needsFullDiskAccess(CheckupCard::applications));
}

// Each route returns its own number, 1, 2 or 3. The returned value then proves that handle()
// passes on the result of the route it called, while `calls` proves which route that was.
TEST(CheckupActionsTest, RoutesEachNameToItsOwner) {
    std::vector<std::string> calls;
    CheckupActions::Routes routes;
    routes.protection = [&](const CleanItem&, const PerformOptions&) {
        calls.push_back("protection");
        return std::int64_t(1);
    };
    routes.applications = [&](const CleanItem&, const PerformOptions&) {
        calls.push_back("applications");
        return std::int64_t(2);
    };
    routes.performance = [&](const CleanItem&, const PerformOptions&) {
        calls.push_back("performance");
        return std::int64_t(3);
    };
    // Text after the first bar is an argument and does not change the owner, as the two
    // removeThreat rows show. A bare "restoreQuarantine" without its argument is not taken by
    // protection and ends up with performance, which also receives the names that neither of the
    // other owners claims.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"removeThreat", "protection"},
        {"removeThreat|/Library/LaunchAgents/x.plist", "protection"},
        {"privacy|com.example|all", "protection"},
        {"restoreQuarantine|ABC", "protection"},
        {"restoreQuarantine", "performance"},
        {"update|appcast", "applications"},
        {"uninstall", "applications"},
        {"reset", "applications"},
        {"removeLeftovers", "applications"},
        {"reviewUpdateRecovery|R1", "applications"},
        {"freeUpPurgeableSpace", "performance"},
        {"compactMail", "performance"},
    };
    for (const auto& [name, owner] : cases) {
        // Clearing first means the vector holds this row's calls only. Comparing it with a
        // one-element vector then checks that exactly one route ran, and ran once.
        calls.clear();
        const auto freed = CheckupActions::handle(custom(name), PerformOptions{}, routes);
        ASSERT_EQ(calls, std::vector<std::string>{owner}) << name;
        EXPECT_EQ(freed, owner == "protection" ? 1 : owner == "applications" ? 2 : 3) << name;
    }
    calls.clear();
    // An item without a custom action is not routed at all. The result is 0 and not the item's
    // size of 9, because nothing was freed.
    EXPECT_EQ(CheckupActions::handle(item("plain", 9, true), PerformOptions{}, routes), 0);
    EXPECT_TRUE(calls.empty());
    // The explicit return type is needed: a body that only throws would be deduced as returning
    // void and could not stand in for a route that returns a number. The test expects the
    // exception to reach the caller instead of turning into a freed size of 0.
    routes.applications = [](const CleanItem&, const PerformOptions&) -> std::int64_t {
        throw std::runtime_error("no room");
    };
    EXPECT_THROW(CheckupActions::handle(custom("update|x"), PerformOptions{}, routes), std::runtime_error);
}

TEST(CheckupDefinitionTest, RecordAndScannersFromTheStoredTasksAtEveryScan) {
    std::set<std::string> stored;
    CheckupModule::Runtime runtime;
    // The lambda captures `stored` by reference, so the assignment made after the definition is
    // built is what the next scanners() call sees.
    runtime.disabledTasks = [&] { return stored; };
    int made = 0;
    // Every source shares this counter, so `made` is the total number of scanners created across
    // all calls, whichever source made them.
    const auto count = [&made] {
        ++made;
        return std::make_shared<CheckupPlan::NothingToScan>();
    };
    // The junk and trash sources take the set of disabled tasks, which `count` does not accept, so
    // each needs a small wrapper that drops the argument.
    runtime.sources.systemJunk = [&](const std::set<std::string>&) { return count(); };
    runtime.sources.trashBins = [&](const std::set<std::string>&) { return count(); };
    runtime.sources.mailAttachments = runtime.sources.malware = runtime.sources.maintenance = runtime.sources.updates =
        runtime.sources.duplicates = runtime.sources.largeFiles = count;
    const ModuleDefinition d = CheckupModule::definition(runtime);
    EXPECT_EQ(d.module, ModuleKind::checkup);
    EXPECT_EQ(d.scanningTitle, "Running a quick scan...");
    EXPECT_EQ(d.completeTitle, "Well done! Your computer is in great shape!");
    EXPECT_EQ(d.activity, "junk");
    EXPECT_EQ(d.storage, StorageKind::systemJunk);
    EXPECT_FALSE(d.usesTarget);
    EXPECT_FALSE(d.wantsFullDiskAccess);
    EXPECT_EQ(d.headline(ScanResult{}), "Your tasks are ready to run. Look what we found:");
    EXPECT_EQ(d.runTitle({}), "Run");
    EXPECT_EQ(d.scanners(ScanContext{}).size(), 8u);
    // Each of these three tasks is the only one behind its scanner, so switching them off removes
    // three of the eight and leaves five.
    stored = {"mail", "updates", "largeFiles"};
    EXPECT_EQ(d.scanners(ScanContext{}).size(), 5u);
    // Eight from the first call plus five from the second make 13. A definition that kept its
    // scanners, or read the stored tasks only once, would give another total.
    EXPECT_EQ(made, 13);
    ScanResult result;
    result.categories = {category("largeFiles", {{item("movie", 1, true)}})};
    // The movie is selected by default, yet the initial selection is empty: the definition follows
    // the smart selection and not the item's own flag.
    EXPECT_TRUE(d.initialSelection(result).empty());
}

}  // namespace checkup_module_tests
}  // namespace sorvanto
