/*
 * Checks what the system junk scan offers for removal, how each item is labelled and preselected,
 * and how the results are grouped. Most tests build a fake file tree, call one scanner function on
 * it and compare names, tags and reasons. The later ones run the whole scanner with its outside
 * dependencies replaced by stubs, or compare its table of rows with a fixed list. Whole scans read
 * a process-wide system root, so a test has to point it at a fake tree first and set it back to
 * "/" afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <variant>

#include "model/ScanContext.h"
#include "modules/cleanup/CacheFolderRules.h"
#include "modules/cleanup/CleanupSupport.h"
#include "modules/cleanup/LogFilesScanner.h"
#include "modules/cleanup/SystemJunkScanner.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

using testsupport::FakeMac;

// Supplies a fake file tree and a fixed time. GoogleTest creates it anew for each test, so files
// made by one test are not seen by another.
class SystemJunk : public ::testing::Test {
protected:
    FakeMac mac;
    // Taken once per test. File ages are set relative to it and the scanner receives the same
    // value, so the time a test takes cannot push a file over an age limit.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    ScanContext context() const {
        ScanContext c;
        c.home = mac.home();
        return c;
    }
    // The file time helper is given whole seconds, so the fraction is cut off. The ages used below
    // are an hour away from the limit or more, where a lost fraction does not matter.
    std::int64_t nowSeconds() const {
        return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    }
};

// Seven entries are made and two survive. Each of the other five breaks one rule: an excluded
// name, a name delegated to a special scanner, an empty folder, a link, and an ignored path.
TEST_F(SystemJunk, UserCachesSkipExcludedDelegatedLinkedEmptyAndIgnoredEntries) {
    const auto caches = mac.inHome("Library/Caches");
    mac.fileOfSize(caches + "/CloudKit/data", 20000);
    mac.fileOfSize(caches + "/cloudkit/data", 20000);  // exact comparison: a different name
    // Delegated names are compared without regard to case, unlike the excluded names on the lines
    // before, so this folder is left to the Spotify scan.
    mac.fileOfSize(caches + "/COM.Spotify.Client/data", 20000);
    mac.folder(caches + "/Empty");
    mac.fileOfSize(mac.inHome("Elsewhere/data"), 20000);
    mac.symlink(mac.inHome("Elsewhere"), caches + "/Link");
    mac.fileOfSize(caches + "/Ignored/data", 20000);
    mac.fileOfSize(caches + "/com.example.tool/data", 20000);
    ScanContext c = context();
    // The ignore list holds full paths, so only this folder is skipped and not others with the
    // same name elsewhere.
    c.ignoreList.paths = {caches + "/Ignored"};
    const auto group = SystemJunkScanner::userCaches(c, {});
    std::set<std::string> names;
    for (const auto& item : group.items) names.insert(item.id);
    EXPECT_EQ(names, (std::set<std::string>{caches + "/cloudkit", caches + "/com.example.tool"}));
    const auto& item = group.items[0];
    EXPECT_EQ(item.tags, (std::set<std::string>{"cache", "cache-policy:user"}));
    // Removal is confined to the caches folder that was scanned, which is also the parent of the
    // item.
    EXPECT_EQ(item.allowedRoot, caches);
    EXPECT_TRUE(item.selectedByDefault);
    EXPECT_EQ(item.action, ItemAction(ItemActions::Remove{DeletionMode::delete_}));
    EXPECT_EQ(group.id, "userCaches");
    EXPECT_EQ(group.title, "User Cache Files");
}

// The cache folder carries the helper's identifier while only the main application is running. The
// item can be linked to the running application only through relatedBundleIDs.
TEST_F(SystemJunk, ARunningHolderChangesDetailAndReasonButNotTheSelection) {
    const auto caches = mac.inHome("Library/Caches");
    mac.fileOfSize(caches + "/com.example.helper/data", 20000);
    InstalledApp app;
    app.bundleID = "com.example.main";
    app.name = "Example";
    app.relatedBundleIDs = {"com.example.helper"};
    ScanContext c = context();
    c.runningBundleIDs = {"com.example.main"};
    const auto group = SystemJunkScanner::userCaches(c, {app});
    ASSERT_EQ(group.items.size(), 1u);
    const auto& item = group.items[0];
    EXPECT_EQ(item.detail, "App is running");
    EXPECT_EQ(item.selectionReason, "Not selected because the app is running. Quit it before cleaning its caches.");
    EXPECT_TRUE(item.selectedByDefault);
    // Both identifiers are recorded although only the main one is running, so the set names every
    // process tied to the folder and not just those found alive.
    EXPECT_EQ(item.runningApplicationBundleIDs, (std::set<std::string>{"com.example.helper", "com.example.main"}));
    // The same folder is scanned again with nothing running, which shows that the detail falls
    // back to the path in its "~" form and the reason changes with it.
    c.runningBundleIDs.clear();
    const auto idle = SystemJunkScanner::userCaches(c, {app});
    EXPECT_EQ(idle.items[0].detail, "~/Library/Caches/com.example.helper");
    EXPECT_EQ(idle.items[0].selectionReason,
              "Selected because these cache files can be recreated and the app is not running.");
}

// Runs the same folders first without the helper and then with it. The folder the user cannot
// write moves from needing an administrator to being the helper's work.
TEST_F(SystemJunk, SystemCachesThresholdWritabilityAndHelper) {
    SystemHelperPolicy::Roots roots;
    // The roots are mapped into the fake tree, so neither scan reads the real machine's system
    // folders.
    roots.libraryCaches = mac.system("/Library/Caches");
    roots.coreSymbolication = mac.system("/System/Library/Caches/com.apple.coresymbolicationd");
    // 16384 bytes is not enough to be listed, while the 40000 bytes of the next two folders are.
    mac.fileOfSize(roots.libraryCaches + "/Small/data", 16384);
    mac.fileOfSize(roots.libraryCaches + "/Mine/data", 40000);
    mac.fileOfSize(roots.libraryCaches + "/Theirs/data", 40000);
    mac.fileOfSize(roots.libraryCaches + "/com.apple.akd/data", 40000);
    CleanupSupport::WriteAccess access = CleanupSupport::WriteAccess::live();
    // Writability is decided by path and not by file permissions, so the result does not depend on
    // the account that runs the test. It has to be in force before both scans.
    access.isWritable = [&](const std::string& path) { return path.find("/Theirs") == std::string::npos; };
    CleanupSupport::WriteAccessScope scope(access);

    const auto alone = SystemJunkScanner::systemCaches(context(), std::nullopt, roots);
    // Four folders give two rows: Small falls to the size threshold and com.apple.akd is left out
    // in spite of its 40000 bytes.
    ASSERT_EQ(alone.items.size(), 2u);
    for (const auto& item : alone.items) {
        const bool theirs = item.name == "Theirs";
        // Without a helper, a folder the user cannot write is still listed, but it needs an
        // administrator and starts unselected.
        EXPECT_EQ(item.requiresAdmin, theirs) << item.name;
        EXPECT_EQ(item.selectedByDefault, !theirs) << item.name;
        EXPECT_FALSE(item.selectionReason.has_value());
        EXPECT_EQ(item.tags, (std::set<std::string>{"cache", "cache-policy:system"}));
    }

    SystemHelper::Client helper;
    helper.roots = roots;
    std::vector<std::string> measured;
    // Reports 50000 bytes whatever lies on disk. The symbol cache created below holds just 100
    // bytes, so its row depends on the helper's figure and not on a local measurement.
    helper.measure = [&](const std::string& path) {
        measured.push_back(path);
        return SystemHelper::Measurement{50000, 1};
    };
    mac.fileOfSize(roots.coreSymbolication + "/data", 100);
    const auto helped = SystemJunkScanner::systemCaches(context(), helper, roots);
    // Indexing a std::map creates an empty item for a missing name. The ASSERT lines come before
    // the reads so that a missing row is reported as such and not as a set of wrong fields.
    std::map<std::string, CleanItem> byName;
    for (const auto& item : helped.items) byName[item.name] = item;
    ASSERT_TRUE(byName.count("Theirs"));
    EXPECT_TRUE(byName["Theirs"].tags.count("system-helper"));
    EXPECT_FALSE(byName["Theirs"].requiresAdmin);
    EXPECT_TRUE(byName["Theirs"].selectedByDefault);
    EXPECT_EQ(byName["Mine"].tags.count("system-helper"), 0u);  // writable: measured in process
    ASSERT_TRUE(byName.count("CoreSymbolication"));
    // This item is a single fixed folder, so its allowed root is the parent folder and not the
    // general caches root.
    EXPECT_EQ(byName["CoreSymbolication"].allowedRoot, mac.system("/System/Library/Caches"));
    EXPECT_EQ(byName["CoreSymbolication"].runningApplicationBundleIDs,
              std::set<std::string>{"com.apple.coresymbolicationd"});
    ScanContext ignoring = context();
    // The ignore list has to win over the helper too: the same scan with this path ignored must
    // lose the row.
    ignoring.ignoreList.paths = {roots.coreSymbolication};
    for (const auto& item : SystemJunkScanner::systemCaches(ignoring, helper, roots).items) {
        EXPECT_NE(item.name, "CoreSymbolication");
    }
}

// Of five entries, alice.dmg and bob.DMG remain, so the extension is matched without regard to
// case. The hidden file, the other image type and the link are dropped, the last although it leads
// to a valid image.
TEST_F(SystemJunk, DeletedUsersListOnlyRegularDiskImages) {
    const auto root = mac.system("/Users/Deleted Users");
    mac.fileOfSize(root + "/alice.dmg", 5000);
    mac.fileOfSize(root + "/bob.DMG", 5000);
    mac.fileOfSize(root + "/.hidden.dmg", 5000);
    mac.fileOfSize(root + "/carol.sparseimage", 5000);
    mac.symlink(root + "/alice.dmg", root + "/link.dmg");
    const auto group = SystemJunkScanner::deletedUsers(context(), root);
    ASSERT_EQ(group.items.size(), 2u);
    for (const auto& item : group.items) {
        EXPECT_FALSE(item.selectedByDefault);
        EXPECT_TRUE(item.requiresAdmin);
        EXPECT_EQ(item.tags, std::set<std::string>{"deletedUser"});
        EXPECT_EQ(
            item.selectionReason,
            "Not selected: this disk image holds a deleted account's files. Only an administrator can remove it.");
    }
}

// Three limits meet here: the size a log file must exceed, the age an .ips report must reach, and
// the application's own log folder, which is never listed.
TEST_F(SystemJunk, LogItemsCountLargeFilesKeepYoungCrashReportsAndTheOwnFolder) {
    const auto logs = mac.inHome("Library/Logs");
    // The size limit is exclusive: 10240 bytes is too small and 10241 is enough. Tool therefore
    // lists one path, and its detail counts one file.
    mac.fileOfSize(logs + "/Tool/small.log", 10240);
    const auto big = mac.fileOfSize(logs + "/Tool/big.log", 10241);
    mac.fileOfSize(logs + "/Sorvanto/clean.log", 50000);
    const auto young = mac.fileOfSize(logs + "/DiagnosticReports/young.ips", 20000);
    const auto old = mac.fileOfSize(logs + "/DiagnosticReports/old.ips", 20000);
    const auto crash = mac.fileOfSize(logs + "/DiagnosticReports/x.crash", 20000);
    // The ages lie on both sides of a day: 23 hours keeps young.ips off the list and 25 hours lets
    // old.ips on. The age rule does not hold back x.crash, which is listed at one minute old.
    mac.setTimes(young, nowSeconds() - 23 * 3600);
    mac.setTimes(old, nowSeconds() - 25 * 3600);
    mac.setTimes(crash, nowSeconds() - 60);
    const auto items =
        LogFilesScanner::topLevelItems(logs, context(), now, LogFilesScanner::ownLogFolders(), false, {}, std::nullopt);
    std::map<std::string, CleanItem> byName;
    for (const auto& item : items) byName[item.name] = item;
    EXPECT_FALSE(byName.count("Sorvanto"));
    ASSERT_TRUE(byName.count("Tool"));
    EXPECT_EQ(byName["Tool"].paths, std::vector<std::string>{big});
    EXPECT_EQ(byName["Tool"].detail, "~/Library/Logs/Tool \u00B7 1 file");
    // The id has a prefix and is not a usable path. Code that removes files has to take them from
    // the item's paths, which here name the single large file and not the folder.
    EXPECT_EQ(byName["Tool"].id, "logs:" + logs + "/Tool");
    EXPECT_EQ(byName["DiagnosticReports"].paths, (std::vector<std::string>{old, crash}));
}

// Live logs such as system.log stay unlisted, while their rotated copies, with a number or a
// number and .gz at the end, are offered. The folders follow a fixed choice as well: cups is taken
// and apache2 is not.
TEST_F(SystemJunk, SystemLogsListRotatedPeriodicAndArchivedOnly) {
    const auto varLog = mac.system("/private/var/log");
    const auto libraryLogs = mac.system("/Library/Logs");
    for (const char* name : {"system.log", "system.log.0.gz", "install.log.3", "daily.out", "foo.log"}) {
        mac.fileOfSize(varLog + "/" + name, 20000);
    }
    // The file is access_log, but the item is named after its folder, so cups stands for
    // everything found below it.
    mac.fileOfSize(varLog + "/cups/access_log", 20000);
    mac.fileOfSize(varLog + "/apache2/access_log", 20000);
    const auto group = LogFilesScanner::systemLogs(context(), libraryLogs, varLog, now, false, {});
    std::set<std::string> names;
    for (const auto& item : group.items) names.insert(item.name);
    EXPECT_EQ(names, (std::set<std::string>{"system.log.0.gz", "install.log.3", "daily.out", "cups"}));
    EXPECT_EQ(group.id, "systemLogs");
}

// Four groups become three. The Gradle items move into the user cache group, which keeps its
// second place, while the system caches stay a group of their own.
TEST_F(SystemJunk, FoldingKeepsThePlaceOfTheFirstCacheGroupAndTheRowOrderOfEqualSizes) {
    auto item = [](const char* id, std::int64_t size) {
        CleanItem made;
        made.id = id;
        made.size = size;
        return made;
    };
    // Items a and b have equal sizes and come from different groups, so their order in the result
    // shows whether the sort is stable.
    std::vector<CleanGroup> groups = {
        {"other", "Other", std::nullopt, ItemIcons::Symbol{"folder"}, {item("o", 1)}},
        {"userCaches", "User", std::nullopt, ItemIcons::Symbol{"folder"}, {item("a", 5)}},
        {"systemCaches", "System", std::nullopt, ItemIcons::Symbol{"folder"}, {}},
        {"gradleCaches", "Gradle", std::nullopt, ItemIcons::Symbol{"folder"}, {item("b", 5), item("c", 9)}},
    };
    const auto folded = SystemJunkScanner::mergingCacheGroups(groups);
    ASSERT_EQ(folded.size(), 3u);
    EXPECT_EQ(folded[1].id, "userCaches");
    // The title was "User" on input, so the merged group gets its title from the function and not
    // from the first group it absorbs.
    EXPECT_EQ(folded[1].title, "User Cache Files");
    std::vector<std::string> ids;
    for (const auto& made : folded[1].items) ids.push_back(made.id);
    // Largest first: c with 9, then a and b with 5 each in the order of their groups. An unstable
    // sort could swap the last two.
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
    // This group had no items and still comes through, so dropping empty groups is not the work of
    // the merge.
    EXPECT_EQ(folded[2].id, "systemCaches");
}

// Runs the whole scanner with one cache folder as the only thing to find, then again with each
// task disabled.
TEST_F(SystemJunk, ScanReportsProgressFoldsAndDropsEmptyGroups) {
    // The root is a process-wide setting. It must be in place before the scan, or the system rows
    // would read the real machine.
    platform::SystemPaths::setCurrent({mac.root()});
    mac.fileOfSize(mac.inHome("Library/Caches/com.example.tool/data"), 20000);
    SystemJunkScanner scanner;
    platform::UserDefaults languageDefaults(mac.inHome("defaults.plist"));
    // The scanner keeps only the address, so the defaults object has to outlive each scan that
    // uses it.
    scanner.defaults = &languageDefaults;
    scanner.preferredLanguages = [] { return std::vector<std::string>{"en-US"}; };
    // These stubs stand in for the installed applications, the disk access permission and the
    // helper, so the result does not depend on the machine that runs the test.
    scanner.apps = [](const std::string&) { return std::vector<InstalledApp>{}; };
    scanner.fullDiskAccess = [] { return true; };
    scanner.helper.isEnabled = [] { return false; };
    std::vector<ProgressUpdate> updates;
    std::mutex mutex;
    const auto categories = scanner.scan(context(), [&](const ProgressUpdate& update) {
        // The scan may report from more than one thread, so the vector is guarded.
        std::lock_guard lock(mutex);
        updates.push_back(update);
    });
    // Put back before the first ASSERT. A failing ASSERT leaves the function at once and would
    // otherwise hand the fake root to the tests that follow.
    platform::SystemPaths::setCurrent({"/"});
    ASSERT_EQ(categories.size(), 1u);
    EXPECT_EQ(categories[0].id, "systemJunk");
    EXPECT_EQ(categories[0].title, "System Junk");
    // The other rows found nothing, and their groups are gone from the result. Only the one cache
    // folder's group is left.
    ASSERT_EQ(categories[0].groups.size(), 1u);
    EXPECT_EQ(categories[0].groups[0].id, "userCaches");
    ASSERT_FALSE(updates.empty());
    // The first update names the location of the first row in the scanner's table, and the last
    // one must reach exactly 1.0.
    EXPECT_EQ(updates.front().detail, mac.home() + "/Library/Caches");
    EXPECT_EQ(updates.back().fraction, 1.0);

    // These eleven names cover every task in the table checked at the end. The system root is "/"
    // again by now, so a task missing from this list would look at real system folders.
    scanner.disabledTasks = {"userCaches",         "systemCaches",         "userLogs",         "systemLogs",
                             "brokenPreferences",  "deletedUsers",         "backups",          "xcodeJunk",
                             "brokenStartupItems", "applicationLanguages", "universalBinaries"};
    updates.clear();
    EXPECT_TRUE(scanner.scan(context(), [&](const ProgressUpdate& u) { updates.push_back(u); }).empty());
    // A disabled task must not report progress either, so no update at all may arrive.
    EXPECT_TRUE(updates.empty());
}

// The System Junk scan offers the helper daemon only what the helper's policy accepts, and
// everything the policy accepts that the user cannot remove: it reads the policy's tables and
// roots instead of keeping its own. The helper serves a tree whose roots are not where the
// application's system paths point, so a scanner that looked elsewhere would offer nothing.
TEST(SystemJunkHelperOffers, EveryPlaceOfferedToTheHelperIsOneThePolicyAccepts) {
    FakeMac served;     // the tree the helper's roots name
    FakeMac elsewhere;  // the application's system paths
    const auto roots = SystemHelperPolicy::Roots::under(platform::SystemPaths{served.root()});
    // Records what was created, whether or not it should be offered. The expected set is later cut
    // out of this list by asking the policy.
    std::vector<std::string> made;  // every log file and cache entry put in place
    // The sizes are above the limits seen in the tests before, 20000 against 10240 for logs and
    // 40000 against 16384 for caches, so an entry cannot be missing just for being small.
    auto log = [&](const std::string& path) { made.push_back(served.fileOfSize(path, 20000)); };
    auto cache = [&](const std::string& name) {
        served.fileOfSize(roots.libraryCaches + "/" + name + "/data", 40000);
        made.push_back(roots.libraryCaches + "/" + name);
    };

    // The names are read from the policy's own tables, so a name added there is covered here
    // without changing the test.
    for (const auto& name : SystemHelperPolicy::protectedCacheNames()) cache(name);
    cache(".hidden");
    cache("com.example.cache");
    made.push_back(served.fileOfSize(roots.libraryCaches + "/loose.cache", 40000));
    served.fileOfSize(roots.coreSymbolication + "/data", 40000);
    made.push_back(roots.coreSymbolication);
    log(roots.libraryLogs + "/DiagnosticReports/old.crash");
    log(roots.libraryLogs + "/Tool/tool.log");
    log(roots.libraryLogs + "/direct.log");
    for (const auto& name : SystemHelperPolicy::liveSystemLogs()) log(roots.varLog + "/" + name);
    for (const auto& name : SystemHelperPolicy::periodicSystemLogs()) log(roots.varLog + "/" + name);
    for (const auto& name : SystemHelperPolicy::archivedSystemLogFolders())
        log(roots.varLog + "/" + name + "/a/old.log");
    // Besides two ordinary rotated logs, these names probe the edges of the pattern: a bare .gz, a
    // bare .1, and x.1a, where a letter follows the number.
    for (const char* name : {"system.log.0.gz", "install.log.3", "random.log", ".gz", ".1", "x.1a"}) {
        log(roots.varLog + "/" + name);
    }
    log(roots.varLog + "/asl/kept.log");

    // Nothing below the served system root may be written by the user: the helper's work.
    CleanupSupport::WriteAccess access = CleanupSupport::WriteAccess::live();
    // True for paths that do not start with the served root. The added slash keeps a neighbour
    // whose name merely begins the same way, such as /t/ab beside /t/a, from counting as part of
    // the tree.
    auto mine = [&](const std::string& path) { return path.rfind(served.root() + "/", 0) != 0; };
    access.isWritable = mine;
    // Both questions get the same answer, so no path in the served tree can be taken for something
    // the user could remove without the helper.
    access.isDeletable = mine;
    CleanupSupport::WriteAccessScope scope(access);

    platform::SystemPaths::setCurrent({elsewhere.root()});
    SystemJunkScanner scanner;
    platform::UserDefaults languageDefaults(elsewhere.inHome("defaults.plist"));
    scanner.defaults = &languageDefaults;
    scanner.preferredLanguages = [] { return std::vector<std::string>{"en-US"}; };
    scanner.apps = [](const std::string&) { return std::vector<InstalledApp>{}; };
    scanner.fullDiskAccess = [] { return true; };
    // The tasks switched off here work on other places and would only add unrelated rows. The
    // system caches and system logs stay enabled, since they produce the offers under test.
    scanner.disabledTasks = {"userCaches", "userLogs", "brokenPreferences", "deletedUsers"};
    scanner.helper.isEnabled = [] { return true; };
    scanner.helper.isReachable = [] { return true; };
    // The helper's roots name the served tree while the system paths name the other one, so offers
    // can appear only if the scanner follows the helper.
    scanner.helper.roots = roots;
    scanner.helper.measure = [](const std::string&) { return SystemHelper::Measurement{50000, 1}; };
    ScanContext context;
    context.home = elsewhere.home();
    // The progress callback is empty, so a scan has to work without one.
    const auto categories = scanner.scan(context, {});
    platform::SystemPaths::setCurrent({"/"});

    // The evaluation returns a variant. Holding a Target means that the policy accepts the path
    // for removal, and any other alternative counts as a refusal.
    auto accepted = [&](const std::string& path) {
        return std::holds_alternative<SystemHelperPolicy::Target>(
            SystemHelperPolicy::evaluate(path, SystemHelperPolicy::Operation::removal, roots));
    };
    // Offered is the part of listed whose items carry the helper's tag. Keeping both makes it
    // possible to tell a path left to the administrator from one that is not shown at all.
    std::set<std::string> offered, listed;
    for (const auto& category : categories) {
        for (const auto& group : category.groups) {
            for (const auto& item : group.items) {
                for (const auto& path : item.paths) {
                    listed.insert(path);
                    if (item.tags.count("system-helper")) offered.insert(path);
                }
            }
        }
    }
    std::set<std::string> expected;
    for (const auto& path : made) {
        if (accepted(path)) expected.insert(path);
    }
    // The expected set comes from the policy itself, so a policy that refused everything would
    // match an empty scan. These six fixed paths rule that out.
    for (const std::string& path :
         {roots.coreSymbolication, roots.libraryCaches + "/loose.cache", roots.libraryLogs + "/Tool/tool.log",
          roots.varLog + "/daily.out", roots.varLog + "/cups/a/old.log", roots.varLog + "/install.log.3"}) {
        EXPECT_TRUE(expected.count(path)) << path << ": the policy should accept it";
    }
    // The equality check below would catch this as well, but the loop names each refused path. The
    // equality adds the other direction: nothing the policy accepts may be missing from the
    // offers.
    for (const auto& path : offered) EXPECT_TRUE(accepted(path)) << path << " is offered but the policy refuses it";
    EXPECT_EQ(offered, expected);
    // The tables' entries themselves: protected caches and live logs are never listed at all.
    for (const auto& name : SystemHelperPolicy::protectedCacheNames()) {
        EXPECT_FALSE(listed.count(roots.libraryCaches + "/" + name)) << name;
    }
    for (const auto& name : SystemHelperPolicy::liveSystemLogs())
        EXPECT_FALSE(listed.count(roots.varLog + "/" + name)) << name;
    // A name the scanner's rotated-name pattern takes but the policy does not stays with the
    // administrator.
    EXPECT_TRUE(listed.count(roots.varLog + "/.1"));
    EXPECT_FALSE(offered.count(roots.varLog + "/.1"));
}

// Covers the name test that keeps delegated folders out of the general cache scan, and the check a
// directory has to pass before it is used.
TEST(CacheFolderRules, DelegatedNamesCompareInLowerCaseAndSafeDirectoriesRefuseLinks) {
    EXPECT_TRUE(SpecialCacheScanner::isDelegatedCacheName("com.Spotify.client"));
    EXPECT_FALSE(SpecialCacheScanner::isDelegatedCacheName("com.example"));
    FakeMac mac;
    const auto root = mac.inHome("Library/Caches");
    const auto real = mac.folder(root + "/Real");
    mac.symlink(real, root + "/Link");
    ScanContext c;
    c.home = mac.home();
    // The same real folder is accepted once and then refused for one changed condition at a time:
    // reached through a link, held against a root that does not contain it, and put on the ignore
    // list.
    EXPECT_TRUE(ApplicationCacheScanner::safeDirectory(real, root, c));
    EXPECT_FALSE(ApplicationCacheScanner::safeDirectory(root + "/Link", root, c));
    EXPECT_FALSE(ApplicationCacheScanner::safeDirectory(real, mac.inHome("Library/Logs"), c));
    c.ignoreList.paths = {real};
    EXPECT_FALSE(ApplicationCacheScanner::safeDirectory(real, root, c));
    // The fake home has no such directory, so the answer must be an absent value and not a path
    // taken from the real machine.
    EXPECT_FALSE(DarwinUserCacheDirectory::current(mac.home()).has_value());
}

}  // namespace
}  // namespace sorvanto

namespace sorvanto {
namespace {

// The table in its order, and what the container-access answer changes.
TEST(SystemJunkTable, RowsInTableOrderAndTheContainerRowsNeedAccess) {
    FakeMac mac;
    SystemJunkScanner scanner;
    platform::UserDefaults languageDefaults(mac.inHome("defaults.plist"));
    scanner.defaults = &languageDefaults;
    scanner.preferredLanguages = [] { return std::vector<std::string>{"en-US"}; };
    scanner.xcodeRuntime.xcodeInstalled = [] { return false; };
    // The second argument is the answer on container access. It is true here and false for the
    // last check.
    const auto rows = scanner.rows({}, true, std::nullopt);
    std::vector<std::pair<std::string, std::string>> table;
    for (const auto& row : rows) table.emplace_back(row.task, row.location);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"userCaches", "~/Library/Caches"},
        {"userCaches", "Darwin User Caches"},
        {"userCaches", "~/Library/Containers"},
        {"userCaches", "~/Library/Application Support"},
        {"userCaches", "~/Library/Caches/com.spotify.client"},
        {"userCaches", "~/Library/Caches/com.getdropbox.dropbox"},
        {"userCaches", "~/Library/Caches/com.apple.appstore"},
        {"userCaches", "App Store Download Caches"},
        {"userCaches", "~/.cache"},
        {"userCaches", "~/.cache/thumbnails"},
        {"userCaches", "~/.var/app"},
        {"userCaches", "~/.config"},
        {"userCaches", "~/.gradle/caches"},
        {"userCaches", "~/Library/Group Containers"},
        {"systemCaches", "/Library/Caches"},
        {"userLogs", "~/Library/Logs"},
        {"systemLogs", "/Library/Logs"},
        {"applicationLanguages", "/Applications"},
        {"brokenPreferences", "~/Library/Preferences"},
        {"brokenStartupItems", "~/Library/LaunchAgents"},
        {"deletedUsers", "/Users/Deleted Users"},
        {"backups", "~/Library/Application Support/MobileSync/Backup"},
        {"xcodeJunk", "~/Library/Developer"},
        {"universalBinaries", "/Applications"},
    };
    // Compares order as well as content. Several rows share one task name, so disabling userCaches
    // switches off the first fourteen rows together.
    EXPECT_EQ(table, expected);

    ScanContext context;
    context.home = mac.home();
    platform::SystemPaths::setCurrent({mac.root()});
    std::vector<std::string> ids;
    // The rows are built again after the root has changed, so that both building and running them
    // happen under the fake tree.
    for (const auto& row : scanner.rows({}, true, std::nullopt)) {
        for (const auto& group : row.run(context)) ids.push_back(group.id);
    }
    platform::SystemPaths::setCurrent({"/"});
    // There are 24 rows and 24 ids, but not one for one: the startup row yields two groups, for
    // login items and launch agents, and the backups row yields none. The other rows return their
    // group even when it has no items, which differs from a full scan.
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "userCaches",         "darwinUserCaches", "sandboxCaches",     "electronCaches",
                       "spotifyCaches",      "dropboxCaches",    "appStoreCaches",    "appStoreDownloadCaches",
                       "desktopCaches",      "thumbnailCaches",  "flatpakCaches",     "desktopElectronCaches",
                       "gradleCaches",       "telegramCaches",   "systemCaches",      "userLogs",
                       "systemLogs",         "languageFiles",    "brokenPreferences", "brokenLoginItems",
                       "brokenLaunchAgents", "deletedUsers",     "xcodeJunk",         "universalBinaries"}))
        << "an empty backups folder gives no group";
    // A cache group added to the table but not to userCacheGroupIDs fails here. The system caches
    // are exempt because they stay a group of their own.
    for (const auto& id : ids) {
        if (id.find("Caches") != std::string::npos && id != "systemCaches") {
            EXPECT_TRUE(SystemJunkScanner::userCacheGroupIDs().count(id)) << id;
        }
    }

    // Without access, the rows at index 2, ~/Library/Containers, and index 6, the App Store
    // caches, return no group at all, not even an empty one.
    const auto without = scanner.rows({}, false, std::nullopt);
    EXPECT_TRUE(without[2].run(context).empty());
    EXPECT_TRUE(without[6].run(context).empty());
}

}  // namespace
}  // namespace sorvanto
