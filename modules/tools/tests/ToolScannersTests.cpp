// The filtered scanner as a table, the local snapshots scanner on fixture listings, and
// the tools' definitions: what each factory makes and with which options.

#include <unicode/locid.h>

#include <cctype>
#include <map>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "modules/applications/updates/UpdaterScanner.h"
#include "modules/clutter/ClutterScanner.h"
#include "modules/clutter/SimilarImagePreference.h"
#include "modules/performance/MaintenanceCommand.h"
#include "modules/tools/FilteredScanner.h"
#include "modules/tools/TimeMachineSnapshotScanner.h"
#include "modules/tools/ToolDefinitions.h"
#include "orchestration/tests/ControllerHarness.h"
#include "platform/PackageKit.h"
#include "platform/UserDefaults.h"
#include "tests/support/SnapshotToolStandIn.h"

namespace sorvanto {
namespace {

using Ids = std::vector<std::string>;

// A base scanner that returns one empty category for each ID it was given, in that order, after a
// single progress update. The tests recognise by the IDs which scanner ran and what a filter left
// of its result.
class CategoriesScanner : public ModuleScanner {
public:
    explicit CategoriesScanner(Ids ids) : ids_(std::move(ids)) {}
    std::vector<CleanCategory> scan(const ScanContext&, const ProgressCallback& progress) const override {
        // Several tests pass nullptr for the callback, and calling an empty std::function would
        // throw.
        if (progress) progress(ProgressUpdate{0.5, std::string("halfway")});
        std::vector<CleanCategory> categories;
        for (const auto& id : ids_) {
            CleanCategory category;
            category.id = id;
            // The title is derived from the ID, so a test can tell that a category came through a
            // filter with its other fields intact.
            category.title = "Title " + id;
            categories.push_back(category);
        }
        return categories;
    }

private:
    Ids ids_;
};

Ids idsOf(const std::vector<CleanCategory>& categories) {
    Ids ids;
    for (const auto& category : categories) ids.push_back(category.id);
    return ids;
}

// Every kind the launch filters deal with, in a deliberately mixed order, plus "other", which
// neither tool keeps. The mix shows whether a result follows the base scanner or the order of the
// kept set.
const Ids kLaunchCategories{
    "startupRecoveryIssue", "managedBackgroundItems", "loginItems",        "disabledBackgroundItems",
    "backgroundItems",      "disabledLoginItems",     "managedLoginItems", "other"};

// Each row gives a base result and a kept set. A disabled category follows its own kind without
// being named: keeping "loginItems" also keeps "disabledLoginItems", whereas keeping only
// "managedLoginItems" does not. The recovery issue appears beside the kept launch categories in
// the first two rows and goes in the row that keeps only managed items.
TEST(FilteredScanner, KeepsChosenCategoriesInBaseOrder) {
    struct Row {
        const char* name;
        Ids base;
        std::set<std::string> kept;
        Ids expected;
    };
    const Row rows[] = {
        {"login items",
         kLaunchCategories,
         {"loginItems", "managedLoginItems"},
         {"startupRecoveryIssue", "loginItems", "disabledLoginItems", "managedLoginItems"}},
        {"background items",
         kLaunchCategories,
         {"backgroundItems", "managedBackgroundItems"},
         {"startupRecoveryIssue", "managedBackgroundItems", "disabledBackgroundItems", "backgroundItems"}},
        {"kept order in another order", {"b", "a", "c"}, {"c", "a"}, {"a", "c"}},
        {"nothing of the kept kinds", {"other", "disabledLoginItems"}, {"backgroundItems"}, {}},
        {"disabled kinds need their own kind",
         {"disabledLoginItems", "startupRecoveryIssue"},
         {"managedLoginItems"},
         {}},
        {"empty base", {}, {"loginItems"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<ProgressUpdate> progress;
        FilteredScanner scanner(std::make_shared<CategoriesScanner>(row.base), row.kept);
        // The callback is handed to the filter and not to the base, so the one update seen below
        // proves that the filter passes progress on.
        const auto kept = scanner.scan(ScanContext{}, [&](const ProgressUpdate& u) { progress.push_back(u); });
        EXPECT_EQ(idsOf(kept), row.expected);
        // Stops here when no update came, since the next line reads the first element.
        ASSERT_EQ(progress.size(), 1u);
        EXPECT_EQ(progress[0].detail, "halfway");
        for (const auto& category : kept) EXPECT_EQ(category.title, "Title " + category.id);
    }
}

TEST(FilteredScanner, BaseErrorsPassThrough) {
    // A base scanner that fails at once. The filter must let the error out, because an empty
    // result in its place would look like a scan that found nothing.
    class Failing : public ModuleScanner {
    public:
        std::vector<CleanCategory> scan(const ScanContext&, const ProgressCallback&) const override {
            throw std::runtime_error("base failed");
        }
    };
    FilteredScanner scanner(std::make_shared<Failing>(), {"loginItems"});
    EXPECT_THROW(scanner.scan(ScanContext{}, nullptr), std::runtime_error);
}

// Feeds the snapshot scanner with prepared tool listings. Each test can change standIn before it
// scans, because the listing is made when the scanner runs and not when it is built.
class SnapshotScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        // Snapshot names are dates written by the locale, so it is set before every test of this
        // fixture.
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        // The first snapshot has no size and the second has one of 1048576 bytes, so both forms of
        // the record are read.
        standIn.snapper["root"] = {{1, "2026-12-18 04:23:24", "before upgrade", std::nullopt},
                                   {12, "2026-12-18 05:00:00", "after upgrade", 1048576}};
        standIn.timeshift = {"0    >  2026-12-01_10-15-00  O     before the kernel update"};
    }
    // The scanner's lister points back at this fixture but holds its own copy of the tool list. It
    // may outlive the caller's list, but not the test.
    TimeMachineSnapshotScanner scanner(std::vector<platform::LocalSnapshots::Tool> tools) {
        return TimeMachineSnapshotScanner(
            [this, tools] { return platform::LocalSnapshots::list(tools, standIn.runner(), true); });
    }
    test::SnapshotToolStandIn standIn;
};

// Snapshots kept by snapper and Timeshift are listed through their own commands, each removed
// through the same tool as root.
TEST_F(SnapshotScannerTest, SnapperAndTimeshiftSnapshotsAreListedAndRemovedThroughTheirTools) {
    using Tool = platform::LocalSnapshots::Tool;
    std::vector<ProgressUpdate> progress;
    const auto categories = scanner({Tool::snapper, Tool::timeshift}).scan(ScanContext{}, [&](const ProgressUpdate& u) {
        progress.push_back(u);
    });
    // Both tools' snapshots share one category.
    ASSERT_EQ(categories.size(), 1u);
    EXPECT_EQ(categories[0].id, "snapshots");
    const auto items = categories[0].allItems();
    // Two snapshots from snapper and one from Timeshift, in the order in which the tools were
    // asked for.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, "snapshot:snapper:root:1");
    EXPECT_EQ(items[0].detail, "snapper root #1 \u00b7 before upgrade");
    // Named by the locale's long date and short time of snapper's UTC date.
    EXPECT_EQ(items[0].date, dateFromUnixSeconds(1797567804));
    // Looks for the year alone, so the check does not depend on the exact punctuation of the
    // locale's date.
    EXPECT_NE(items[0].name.find("2026"), std::string::npos) << items[0].name;
    EXPECT_EQ(items[1].size, 1048576);
    EXPECT_EQ(items[2].id, "snapshot:timeshift:2026-12-01_10-15-00");
    // Rules for every snapshot whatever its tool: the user has to choose it, removing it needs
    // administrator rights, and it carries no file paths because a command removes it.
    for (const auto& item : items) {
        EXPECT_FALSE(item.selectedByDefault);
        EXPECT_TRUE(item.requiresAdmin);
        EXPECT_TRUE(item.paths.empty());
        EXPECT_TRUE(item.tags.count("snapshots"));
    }
    EXPECT_TRUE(items[0].tags.count("localsnapshot:snapper root #1, " + items[0].name));
    // std::get throws when the action is of another kind, which fails the test.
    const auto& command = std::get<ItemActions::Command>(items[1].action);
    EXPECT_TRUE(command.privileged);
    // The expected value is built with the same bounded helper, so this pins the tool's own
    // arguments and the 300 but not the form of the wrapping. The 12 is the snapshot's number from
    // the listing.
    EXPECT_EQ(command.arguments,
              MaintenanceCommand::bounded({"/usr/bin/snapper", "--no-dbus", "-c", "root", "delete", "12"}, 300));
    EXPECT_EQ(std::get<ItemActions::Command>(items[2].action).arguments,
              MaintenanceCommand::bounded(
                  {"/usr/bin/timeshift", "--delete", "--snapshot", "2026-12-01_10-15-00", "--scripted"}, 300));
    // Two updates are expected, but only the text of the first is pinned.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].detail, "Looking for local snapshots");
}

// No snapshot is "none here" only where a tool answered; a listing that failed says so.
TEST_F(SnapshotScannerTest, NothingFoundNamesTheToolsAndAFailedListingIsAnError) {
    using Tool = platform::LocalSnapshots::Tool;
    // With no tool to ask, the result is empty and no error is raised.
    EXPECT_TRUE(scanner({}).scan(ScanContext{}, nullptr).empty());
    // The "root" configuration stays and only its snapshots go, so snapper still answers, with an
    // empty list.
    standIn.snapper["root"].clear();
    EXPECT_TRUE(scanner({Tool::snapper}).scan(ScanContext{}, nullptr).empty());
    // Same tool and same listings, but the last argument is false where the fixture passes true;
    // the listing then fails with the bus error expected below.
    TimeMachineSnapshotScanner withoutBus([this] {
        return platform::LocalSnapshots::list({platform::LocalSnapshots::Tool::snapper}, standIn.runner(), false);
    });
    // A try block takes the place of EXPECT_THROW because the message is checked as well as the
    // type.
    try {
        withoutBus.scan(ScanContext{}, nullptr);
        // Reached only when scan returned normally.
        ADD_FAILURE() << "a failed listing gave no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The local snapshots could not be listed. snapper: Failure (dbus fatal exception).");
    }
    EXPECT_EQ(TimeMachineSnapshotScanner::emptySubtitle({}),
              "Looked for snapper and Timeshift, the tools that keep local snapshots on this computer: neither is "
              "installed.");
    EXPECT_EQ(TimeMachineSnapshotScanner::emptySubtitle({Tool::snapper}),
              "snapper keeps no local snapshots on this computer.");
    // Compares with the tools installed on the machine that runs the test, so the check holds
    // whatever that machine has.
    EXPECT_EQ(ToolDefinitions::make(ToolKind::timeMachineSnapshots, ToolDefinitions::Sources{}).emptySubtitle,
              TimeMachineSnapshotScanner::emptySubtitle(platform::LocalSnapshots::installed()));
}

// The record that countingSources writes to: how often each plain source was called, and with
// which arguments the launch and maintenance sources were called. lastClutter keeps the concrete
// type, whose options the tests read, and keeps the scanner alive after the factory's result is
// gone.
struct Made {
    std::map<std::string, int> counts;
    std::vector<bool> launchLogin;
    std::vector<MaintenanceFlow> flows;
    std::shared_ptr<ClutterScanner> lastClutter;
};

// Builds sources that note each call in made and return harmless scanners. The functions hold made
// by reference, so it must outlive every definition or factory built from them.
ToolDefinitions::Sources countingSources(Made& made) {
    const auto counting = [&made](const char* name) {
        return [&made, name]() -> ToolDefinitions::ScannerPointer {
            // The first call for a name starts from 0, as the map creates the entry.
            ++made.counts[name];
            // The only category is named after the source, so scanning the made scanner reveals
            // which source a tool took.
            return std::make_shared<CategoriesScanner>(Ids{name});
        };
    };
    ToolDefinitions::Sources sources;
    sources.leftovers = counting("leftovers");
    sources.updater = counting("updater");
    sources.uninstaller = counting("uninstaller");
    sources.appPermissions = counting("appPermissions");
    sources.privacy = counting("privacy");
    sources.malware = counting("malware");
    // Returns the full launch list whatever login says. What is missing from a tool's result was
    // therefore cut by the tool's filter, while the flag itself is checked through launchLogin.
    sources.launchItems = [&made](bool login) -> ToolDefinitions::ScannerPointer {
        made.launchLogin.push_back(login);
        return std::make_shared<CategoriesScanner>(kLaunchCategories);
    };
    sources.maintenance = [&made](MaintenanceFlow flow) -> ToolDefinitions::ScannerPointer {
        made.flows.push_back(flow);
        return std::make_shared<CategoriesScanner>(Ids{"maintenance"});
    };
    sources.snapshots = counting("snapshots");
    // A real clutter scanner, because its option fields are what the tests look at. The tests that
    // use these sources never scan with it.
    sources.clutter = [&made] {
        made.lastClutter = std::make_shared<ClutterScanner>();
        return made.lastClutter;
    };
    sources.systemJunk = counting("systemJunk");
    sources.mailAttachments = counting("mailAttachments");
    sources.trashBins = counting("trashBins");
    return sources;
}

// Compares each tool's definition with that of its owner module, field by field. The review title
// and the missing preset selection are the tool's own, and the other fields compared here must
// equal the owner's.
TEST(ToolDefinitionsTest, EachToolKeepsItsOwnerRecordAndMakesOneScanner) {
    for (auto tool : kAllToolKinds) {
        SCOPED_TRACE(toRaw(tool));
        Made made;
        // The sources are a temporary that is gone after this statement, yet the factory runs
        // further down, so the definition has to keep its own copy of the functions it needs.
        const auto definition = ToolDefinitions::make(tool, countingSources(made));
        const auto owner = ModuleDefinition::make(ownerModule(tool));
        EXPECT_EQ(definition.module, ownerModule(tool));
        EXPECT_EQ(definition.reviewAllTitle, "Review All Items");
        EXPECT_FALSE(definition.initialSelection);
        EXPECT_EQ(definition.activity, owner.activity);
        EXPECT_EQ(definition.storage, owner.storage);
        EXPECT_EQ(definition.actionTitle, owner.actionTitle);
        EXPECT_EQ(definition.usesTarget, owner.usesTarget);
        EXPECT_EQ(definition.wantsFullDiskAccess, owner.wantsFullDiskAccess);
        EXPECT_EQ(definition.managerCategoryOrder, owner.managerCategoryOrder);
        ScanContext context;
        // A target is given to every tool, so the Downloads factory runs with one and the others
        // show that it does not disturb them.
        context.target = "/Users/tester/Documents";
        EXPECT_EQ(definition.scanners(context).size(), 1u);
        // Every call makes new scanners.
        const auto first = definition.scanners(context);
        const auto second = definition.scanners(context);
        // Both results are still alive here, so different addresses do mean different scanners and
        // not reused memory.
        EXPECT_NE(first.at(0).get(), second.at(0).get());
    }
}

// Runs each factory once and scans with what it made. The clutter tools are left out because their
// difference lies in options and not in categories, and the next test covers them.
TEST(ToolDefinitionsTest, FactoriesPickTheirScannerAndOptions) {
    struct Row {
        ToolKind tool;
        Ids categories;
    };
    const Row rows[] = {
        {ToolKind::appLeftovers, {"leftovers"}},
        {ToolKind::appUpdater, {"updater"}},
        {ToolKind::uninstaller, {"uninstaller"}},
        {ToolKind::applicationPermissions, {"appPermissions"}},
        {ToolKind::malwareFinder, {"malware"}},
        {ToolKind::privacyItems, {"privacy"}},
        {ToolKind::timeMachineSnapshots, {"snapshots"}},
        {ToolKind::systemJunk, {"systemJunk"}},
        {ToolKind::mailAttachments, {"mailAttachments"}},
        {ToolKind::trashBins, {"trashBins"}},
        {ToolKind::maintenanceTasks, {"maintenance"}},
        {ToolKind::loginItems, {"startupRecoveryIssue", "loginItems", "disabledLoginItems", "managedLoginItems"}},
        {ToolKind::backgroundItems,
         {"startupRecoveryIssue", "managedBackgroundItems", "disabledBackgroundItems", "backgroundItems"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(toRaw(row.tool));
        Made made;
        // Factory creation and call stand in one statement, and a fresh made for each row keeps
        // the calls of one tool from showing up in another's.
        const auto scanners = ToolDefinitions::scanners(row.tool, countingSources(made))(ScanContext{});
        ASSERT_EQ(scanners.size(), 1u);
        EXPECT_EQ(idsOf(scanners[0]->scan(ScanContext{}, nullptr)), row.categories);
        // Comparing the whole vector checks two things: the flag that was passed and that the
        // source was called exactly once.
        if (row.tool == ToolKind::loginItems) {
            EXPECT_EQ(made.launchLogin, std::vector<bool>{true});
        }
        // The background tool asks for a scan without login items in addition to filtering them
        // out of the result.
        if (row.tool == ToolKind::backgroundItems) {
            EXPECT_EQ(made.launchLogin, std::vector<bool>{false});
        }
        // The maintenance source serves more than one flow, so the tool has to name its own.
        if (row.tool == ToolKind::maintenanceTasks) {
            EXPECT_EQ(made.flows, std::vector<MaintenanceFlow>{MaintenanceFlow::myTools});
        }
    }
}

// Checks that each clutter tool turns on exactly one kind of finding, that only Downloads takes
// the context's target as its folder, and that the options common to all four are set.
TEST(ToolDefinitionsTest, ClutterToolsSwitchOnOneKindAndDownloadsTakesTheTarget) {
    struct Row {
        ToolKind tool;
        bool large, duplicates, similar, downloads;
    };
    const Row rows[] = {
        {ToolKind::largeFiles, true, false, false, false},
        {ToolKind::duplicateFinder, false, true, false, false},
        {ToolKind::similarImages, false, false, true, false},
        {ToolKind::downloads, false, false, false, true},
    };
    // The factory reads the preference from the process-wide defaults, so the test has to write
    // there. The earlier value is kept first and put back at the end.
    auto& defaults = platform::UserDefaults::standard();
    const auto saved = defaults.object(kSimilarImagePreferenceKey);
    for (const auto& row : rows) {
        SCOPED_TRACE(toRaw(row.tool));
        Made made;
        const auto factory = ToolDefinitions::scanners(row.tool, countingSources(made));
        ScanContext context;
        context.target = "/Users/tester/Downloads/Chosen";
        defaults.setString(kSimilarImagePreferenceKey, "original");
        // The result is dropped on purpose, since made.lastClutter still holds the scanner.
        factory(context);
        // A copy of the pointer: later factory calls replace lastClutter, while this one keeps the
        // first scanner.
        const auto scanner = made.lastClutter;
        ASSERT_TRUE(scanner);
        EXPECT_EQ(scanner->includeLargeFiles, row.large);
        EXPECT_EQ(scanner->includeDuplicates, row.duplicates);
        EXPECT_EQ(scanner->includeSimilarImages, row.similar);
        EXPECT_EQ(scanner->includeDownloads, row.downloads);
        // The target is present in every row, so an empty folder for the other three shows that
        // they ignore it and not that it was missing.
        EXPECT_EQ(scanner->downloadsRoot, row.downloads ? context.target : std::nullopt);
        EXPECT_EQ(scanner->duplicateScope, DuplicateFinder::Scope::everywhere);
        EXPECT_TRUE(scanner->includeDownloadSources);
        EXPECT_EQ(scanner->similarImagePreference, SimilarImagePreference::original);
        // The preference is read by each run of the factory.
        defaults.setString(kSimilarImagePreferenceKey, "edited");
        factory(context);
        EXPECT_EQ(made.lastClutter->similarImagePreference, SimilarImagePreference::edited);
        // Without a target even Downloads leaves the folder unset.
        factory(ScanContext{});
        EXPECT_EQ(made.lastClutter->downloadsRoot, std::nullopt);
    }
    // A key that had no value before is removed again, so that no preference is left behind.
    if (saved)
        defaults.set(kSimilarImagePreferenceKey, *saved);
    else
        defaults.remove(kSimilarImagePreferenceKey);
}

// Each tool's empty screen speaks of what that tool looked for: its own words, none shared with
// another tool, and the thing it looked for named in them.
TEST(ToolDefinitionsTest, EachToolsEmptyTextNamesWhatItLookedFor) {
    // One lower-case word or phrase for each tool that its empty screen must contain.
    const std::map<ToolKind, std::string> lookedFor{
        {ToolKind::appLeftovers, "leftovers"},
        {ToolKind::appUpdater, "updates"},
        {ToolKind::applicationPermissions, "permissions"},
        {ToolKind::backgroundItems, "background"},
        {ToolKind::downloads, "downloads"},
        {ToolKind::duplicateFinder, "duplicates"},
        {ToolKind::largeFiles, "large"},
        {ToolKind::loginItems, "login items"},
        {ToolKind::mailAttachments, "attachments"},
        {ToolKind::maintenanceTasks, "maintenance tasks"},
        {ToolKind::malwareFinder, "malware"},
        {ToolKind::privacyItems, "privacy"},
        {ToolKind::similarImages, "similar images"},
        {ToolKind::systemJunk, "junk"},
        {ToolKind::timeMachineSnapshots, "snapshots"},
        {ToolKind::trashBins, "trash"},
        {ToolKind::uninstaller, "applications"},
    };
    const auto lower = [](std::string text) {
        // The cast matters because std::tolower is undefined for negative values, which a plain
        // char can hold for bytes above 127.
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::set<std::string> subtitles;
    for (auto tool : kAllToolKinds) {
        SCOPED_TRACE(toRaw(tool));
        // All the source functions are empty here, so building the definition and reading its
        // texts must not call one of them.
        const auto definition = ToolDefinitions::make(tool, ToolDefinitions::Sources{});
        const std::string words = lower(definition.emptyTitle + " " + definition.emptySubtitle);
        // Stops with a clear failure for a tool without an entry, before at would throw on it.
        ASSERT_TRUE(lookedFor.count(tool));
        EXPECT_NE(words.find(lookedFor.at(tool)), std::string::npos) << words;
        // insert reports false for a text already in the set, which means that two tools share a
        // subtitle.
        EXPECT_TRUE(subtitles.insert(definition.emptySubtitle).second) << "shared: " << definition.emptySubtitle;
    }
    // The tools whose owner's text spoke of more than they looked for.
    EXPECT_EQ(ToolDefinitions::make(ToolKind::appUpdater, {}).emptySubtitle.find("leftovers"), std::string::npos);
    // Duplicates and downloads belong to the same module, so the module's general text would not
    // do for this tool.
    EXPECT_EQ(ToolDefinitions::make(ToolKind::duplicateFinder, {}).emptySubtitle.find("downloads"), std::string::npos);
    EXPECT_EQ(ToolDefinitions::make(ToolKind::malwareFinder, {}).emptySubtitle.find("privacy"), std::string::npos);
}

// The App Updater says "up to date" only after a check that ran: a result holding only checks
// that could not run is no empty result, and its heading says the check could not run and why.
TEST(ToolDefinitionsTest, AppUpdaterSaysWhenTheCheckCouldNotRunAndWhy) {
    using namespace testsupport;
    using platform::PackageKit;
    const auto definition = ToolDefinitions::make(ToolKind::appUpdater, ToolDefinitions::Sources{});
    const std::string why = PackageKit::describe(PackageKit::Reason::noSystemBus);
    // A category with one item that stands for a check that did not run; its last value is the
    // reason that the subheadline is expected to repeat.
    const CleanCategory failed =
        makeCategory(UpdaterScanner::kCheckCategoryID,
                     {makeGroup("notChecked", {UpdaterScanner::checkFailedItem({"packages", "noSystemBus", why})})});

    ScanResult notChecked;
    notChecked.categories = {failed};
    // The item for the failed check counts as content, and that is what keeps the empty screen
    // away.
    EXPECT_FALSE(notChecked.isEmpty()) << "the empty screen would say the apps are up to date";
    EXPECT_EQ(definition.headline(notChecked), "The update check could not run.");
    EXPECT_EQ(definition.subheadline(notChecked), why);

    // One update was found and one check failed, so the heading has to cover both.
    ScanResult some;
    some.categories = {makeCategory("updater", {makeGroup("updates", {makeItem("u", 0, true)})}), failed};
    // Updates were found: the owner module's headline counts them.
    const auto owner = ModuleDefinition::make(ModuleKind::applications).headline;
    // The owner may have no headline function, and the tool is then expected to give an empty
    // text.
    EXPECT_EQ(definition.headline(some), owner ? owner(some) : std::string());
    // The reason stays visible even though updates were found.
    EXPECT_EQ(definition.subheadline(some), why);

    ScanResult checked;
    checked.categories = {makeCategory("updater", {makeGroup("updates", {makeItem("u", 0, true)})})};
    // Without a failed check there is nothing to explain, so the subheadline is empty.
    EXPECT_EQ(definition.subheadline(checked), "");
}

// The Malware Finder's headline counts what it lists: suspicious items are not "No threats found".
TEST(ToolDefinitionsTest, MalwareFinderHeadlineCountsThreatsElseSuspiciousItems) {
    using namespace testsupport;
    const auto definition = ToolDefinitions::make(ToolKind::malwareFinder, ToolDefinitions::Sources{});
    // Wraps the items in one malware category, the form in which the headline gets a finished
    // scan.
    const auto result = [](std::vector<CleanItem> items) {
        ScanResult scan;
        scan.categories = {makeCategory("malware", {makeGroup("g", std::move(items))})};
        return scan;
    };
    // The tag alone decides how the headline counts an item; the size and the missing preselection
    // are the same for all of them.
    const auto tagged = [](const char* id, const char* tag) {
        auto item = makeItem(id, 1, false);
        item.tags.insert(tag);
        return item;
    };
    struct Case {
        std::vector<CleanItem> items;
        std::string headline;
    };
    // A quarantine record listed beside a finding is no finding of this scan.
    const Case cases[] = {
        {{}, "No threats found."},
        {{tagged("s", "suspicious")}, "1 suspicious item found."},
        {{tagged("s1", "suspicious"), tagged("s2", "suspicious")}, "2 suspicious items found."},
        {{tagged("t", "threat"), tagged("s", "suspicious")}, "1 threat found on your computer."},
        {{tagged("s", "suspicious"), tagged("r", "quarantine")}, "1 suspicious item found."},
        {{tagged("r", "quarantine")}, "No threats found."},
    };
    // One threat beside one suspicious item reads "1 threat found on your computer.", so
    // suspicious items are named only when there is no threat. The quarantine record adds nothing
    // to either count, and one and two items differ in wording.
    for (const auto& c : cases) EXPECT_EQ(definition.headline(result(c.items)), c.headline);
    EXPECT_EQ(definition.subheadline(result({})).find("privacy"), std::string::npos);
}

// A tool starts with what its scanner pre-selects, even where the owner module presets nothing
// (Clutter selects nothing after its own scans).
class ToolSelectionTest : public testsupport::ControllerTest {};

TEST_F(ToolSelectionTest, ToolsStartWithTheScannersDefaultSelection) {
    using namespace testsupport;
    auto definition = ToolDefinitions::make(ToolKind::largeFiles, ToolDefinitions::Sources{});
    // Replaces the tool's factory, because the empty sources behind it could not make a scanner.
    // The rest of the definition, including its lack of a preset selection, stays as the tool has
    // it.
    definition.scanners = [this](const ScanContext&) {
        return ModuleDefinition::Scanners{instantScanner(
            {makeCategory("c", {makeGroup("g", {makeItem("picked", 10, true), makeItem("left", 10, false)})})})};
    };
    // The controller takes over the definition, which must not be used after this line.
    auto& c = make(std::move(definition));
    c.setContextProvider([] { return ScanContext{}; });
    c.startScan();
    // The scan finishes through the executor, so the test runs it until the results phase is
    // reached. The assertion stops the test if that never happens, as the selection would mean
    // nothing before then.
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == ModuleController::Phase::results; }));
    // The two items differ only in name and in the default selection flag, so the flag alone
    // explains why "picked" is selected and "left" is not.
    EXPECT_EQ(c.selection(), (std::set<std::string>{"picked"}));
}

}  // namespace
}  // namespace sorvanto
