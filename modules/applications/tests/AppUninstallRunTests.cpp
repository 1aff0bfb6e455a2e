// The uninstall and reset runs end to end on a Mac-shaped tree, through the real cleaning
// executor: what they stop, what they move, what they report and log, and what they refuse.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "model/AppActionError.h"
#include "model/AppActionNotes.h"
#include "model/SafetyGuard.h"
#include "model/StatsStore.h"
#include "modules/applications/AppResetPolicy.h"
#include "modules/applications/AppUninstall.h"
#include "modules/applications/tests/UninstallRunFixture.h"
#include "tests/support/TreeFingerprint.h"

namespace sorvanto {
namespace uninstall_run_tests {

namespace fs = std::filesystem;
using testsupport::treeFingerprint;

class UninstallRun : public ::testing::Test, public testsupport::UninstallWorld {
protected:
    // What each path of the item takes up now, as the run measures it.
    static std::map<std::string, std::int64_t> sizes(const CleanItem& item) {
        // Has to be called before the run, since the paths can't be measured once they have moved.
        std::map<std::string, std::int64_t> result;
        for (const auto& path : item.paths) result[path] = FileWalker::allocatedSize(path);
        return result;
    }
    static std::int64_t total(const std::map<std::string, std::int64_t>& sizes) {
        std::int64_t sum = 0;
        for (const auto& [path, size] : sizes) sum += size;
        return sum;
    }
    // Keeps the order it is given, so callers must pass the paths in the order in which the run is
    // expected to move them.
    std::vector<std::string> movedLines(const std::vector<std::string>& paths) const {
        std::vector<std::string> lines;
        for (const auto& path : paths) lines.push_back("Moved to Trash " + path);
        return lines;
    }
    std::string uidText() const { return std::to_string(::getuid()); }
};

TEST_F(UninstallRun, UninstallMovesEveryFileToTheTrashStopsEverythingAndRecordsTheBytesItMoved) {
    const CleanItem item = scannedItem();
    // The checks below rely on this shape: the bundle first, then four related paths.
    ASSERT_EQ(item.paths.size(), 5u);
    // Only the first entry points at the bundle being removed. The second shows that login items
    // are picked by application and not cleared as a whole.
    legacyItems = {{"Toolsmith", bundle, SafetyGuard::resolveFully(bundle), false},
                   {"Other", "/Applications/Other.app", "/Applications/Other.app", false}};
    const auto measured = sizes(item);
    // Keeps the byte comparisons from passing on a tree that measures next to nothing.
    ASSERT_GT(total(measured), 32000);
    const auto canaryBefore = treeFingerprint(canary);

    const CleanReport report = perform({item}, runtime());

    // The streamed part is evaluated only when the assertion fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().reason;
    EXPECT_EQ(report.processedItemIDs, std::set<std::string>{item.id});
    EXPECT_EQ(report.freedBytes, total(measured));
    for (const auto& path : item.paths) EXPECT_FALSE(exists(path)) << path;
    // The caches and the container share a name; the Trash gives the second another.
    EXPECT_EQ(trashed(), (std::set<std::string>{"Toolsmith.app", "com.example.toolsmith", "com.example 2.toolsmith",
                                                "com.example.toolsmith.plist", "com.example.toolsmith.agent.plist"}));
    EXPECT_EQ(treeFingerprint(canary), canaryBefore);

    // Related files in ascending order, the bundle last.
    std::vector<std::string> order = item.paths;
    // Sorting skips the bundle at the front, and the rotation then moves it to the end: bundle, c,
    // a, b becomes bundle, a, b, c and then a, b, c, bundle.
    std::sort(order.begin() + 1, order.end());
    std::rotate(order.begin(), order.begin() + 1, order.end());
    EXPECT_EQ(logged, movedLines(order));

    // The agent's job was looked up, found not loaded (no job ever is here) and so not booted
    // out; the helper inside the bundle was looked at in both passes; the application's legacy
    // login item is gone, the other kept.
    const auto calls = launchctlCalls();
    // launchctl addresses a job in a user's login session as gui/, the user id and the label, so
    // the recorded calls are compared with that full target.
    const std::string agentTarget = "gui/" + uidText() + "/com.example.toolsmith.agent";
    const std::string helperTarget = "gui/" + uidText() + "/com.example.toolsmith.helper";
    EXPECT_GE(std::count(calls.begin(), calls.end(), "print " + agentTarget), 1);
    // rfind with position 0 can only match at the start, which makes it a prefix test that other
    // calls mentioning the word don't meet.
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("bootout", 0) == 0; }), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "print " + helperTarget), 2);
    ASSERT_EQ(legacyItems.size(), 1u);
    EXPECT_EQ(legacyItems.front().name, "Other");
    EXPECT_TRUE(AppActionNotes::take(item.id).empty());

    // The activity statistics record what the run freed.
    testsupport::TemporaryFolder statistics;
    StatsStore store(statistics.path());
    store.recordRun(ModuleKind::applications, "uninstall", StorageKind::applications, report.freedBytes,
                    static_cast<std::int64_t>(report.processedItemIDs.size()));
    // Compared with the sizes measured before the run and not with the report, so the figure is
    // checked from the disk through to the stored statistics.
    EXPECT_EQ(store.cleanedLast30Days(), total(measured));
}

TEST_F(UninstallRun, ResetMovesOnlyTheChosenDataAndKeepsTheApplication) {
    const CleanItem uninstallItem = scannedItem();
    // The reset item is derived from the full uninstall item, so the selection has to drop the
    // bundle. The two assertions that follow make sure that it did, and that something is left to
    // move.
    const CleanItem item = AppResetPolicy::item(uninstallItem, AppResetOptions{}, mac.home(), options.ignoreList);
    ASSERT_FALSE(item.paths.empty());
    EXPECT_EQ(std::find(item.paths.begin(), item.paths.end(), bundle), item.paths.end());
    const auto measured = sizes(item);
    const auto bundleBefore = treeFingerprint(bundle);

    const CleanReport report = perform({item}, runtime());

    EXPECT_TRUE(report.failures.empty()) << report.failures.front().reason;
    EXPECT_EQ(report.freedBytes, total(measured));
    // With the equality alone, a reset that measured and moved nothing would pass as 0 equal to 0.
    EXPECT_GT(report.freedBytes, 0);
    for (const auto& path : item.paths) EXPECT_FALSE(exists(path)) << path;
    EXPECT_EQ(treeFingerprint(bundle), bundleBefore);
    EXPECT_TRUE(exists(agent));
    // Nothing of the application was stopped: a reset keeps its jobs and helpers.
    for (const auto& call : launchctlCalls()) EXPECT_EQ(call.rfind("bootout", 0), std::string::npos) << call;
}

TEST_F(UninstallRun, ADryRunLogsWhatItWouldDoAndChangesNothing) {
    const CleanItem item = scannedItem();
    const CleanItem reset = AppResetPolicy::item(item, AppResetOptions{}, mac.home(), options.ignoreList);
    const auto before = treeFingerprint(mac.root());
    // Set after the scan and the fingerprint, so both items are real and only the run itself is
    // dry.
    options.dryRun = true;

    // Both items go through one run although the reset's data also belongs to the uninstall. That
    // works because the first item moves nothing, so the second still finds its paths.
    const CleanReport report = perform({item, reset}, runtime());

    EXPECT_EQ(treeFingerprint(mac.root()), before);
    EXPECT_EQ(report.freedBytes, 0);
    // The expected log follows the order of a real run: stop the service, move the related files
    // in ascending order, then the bundle, and after that the second item's paths.
    std::vector<std::string> expected = {"[dry run] Would stop the background service com.example.toolsmith.agent"};
    std::vector<std::string> related(item.paths.begin() + 1, item.paths.end());
    std::sort(related.begin(), related.end());
    for (const auto& path : related) expected.push_back("[dry run] Would move to Trash " + path);
    expected.push_back("[dry run] Would move to Trash " + bundle);
    std::vector<std::string> resetPaths = reset.paths;
    std::sort(resetPaths.begin(), resetPaths.end());
    for (const auto& path : resetPaths) expected.push_back("[dry run] Would move to Trash " + path);
    EXPECT_EQ(report.log, expected);
    EXPECT_FALSE(exists(launchd + "/calls"));
}

TEST_F(UninstallRun, AFileTheUserMayNotMoveGoesToTheTrashThroughOneAdministratorMove) {
    const CleanItem item = scannedItem();
    // Only this one path is refused to the user. The other four go the ordinary way, which is why
    // a single batch is expected.
    refusedToUser = preferences;
    const auto measured = sizes(item);
    const CleanReport report = perform({item}, runtime());
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().reason;
    EXPECT_EQ(batches, 1);
    EXPECT_EQ(report.freedBytes, total(measured));
    EXPECT_FALSE(exists(preferences));
    std::size_t administratorMoves = 0;
    for (const auto& name : trashed()) {
        // The space at the end of the prefix matters: the administrator move adds a space and a
        // unique name, while an ordinary move would leave plain com.example.toolsmith.plist, which
        // doesn't match.
        if (name.rfind("com.example.toolsmith.plist ", 0) == 0) ++administratorMoves;
    }
    EXPECT_EQ(administratorMoves, 1u);
}

// Files that change after the scan, or while the run stops the application, and attacks on
// what the run moves: each is refused before that file moves, and nothing outside the
// application changes.
TEST_F(UninstallRun, AttacksAreRefusedAndLeaveTheCanaryUnchanged) {
    struct Attack {
        const char* name;
        // Changes the tree; `item` is the scanned item, `options` the run's.
        std::function<void(testsupport::UninstallWorld&, const CleanItem& item)> setUp;
        // The path that must still be where it was.
        std::function<std::string(const testsupport::UninstallWorld&)> kept;
    };
    // Clears the path first because a link can't be created over an existing folder. It is
    // declared outside the table so that hooks running later can still refer to it.
    const auto swapForLink = [](const std::string& path, const std::string& target) {
        fs::remove_all(path);
        fs::create_directory_symlink(target, path);
    };
    const std::vector<Attack> attacks = {
        {"a folder swapped for a link to the canary after the scan",
         [&](testsupport::UninstallWorld& t, const CleanItem&) { swapForLink(t.caches, t.canary); },
         [](const testsupport::UninstallWorld& t) { return t.caches; }},
        {"a folder swapped for a link to the canary while the run stopped the application",
         [&](testsupport::UninstallWorld& t, const CleanItem&) {
             // Leaves the tree intact for the checks at the start of the run and swaps the folder
             // just before the files are handled, so those earlier checks can't be what refuses
             // it.
             t.beforeFiles = [&t, &swapForLink] { swapForLink(t.caches, t.canary); };
         },
         [](const testsupport::UninstallWorld& t) { return t.caches; }},
        {"a file replaced by a hard link to the canary's file while the run went on",
         [](testsupport::UninstallWorld& t, const CleanItem&) {
             // A hard link is an ordinary file to lstat, so a test for symbolic links would let it
             // through. What gives it away is that the path now holds a different file from the
             // one seen earlier.
             t.beforeFiles = [&t] {
                 fs::remove(t.preferences);
                 t.mac.hardLink(t.canary + "/precious", t.preferences);
             };
         },
         [](const testsupport::UninstallWorld& t) { return t.preferences; }},
        {"an immutable file inside a folder",
         [](testsupport::UninstallWorld& t, const CleanItem&) {
             // If the file can't be made immutable, the case would prove nothing, so that is
             // reported as a failure and not passed over.
             if (!t.mac.lock(t.container + "/Data/Documents/notes.txt")) ADD_FAILURE() << "cannot lock here";
         },
         [](const testsupport::UninstallWorld& t) { return t.container; }},
        {"the Trash folder swapped for a link to the canary while the administrator prompt is shown",
         [&](testsupport::UninstallWorld& t, const CleanItem&) {
             // Refusing the user's own move is what brings the administrator batch about;
             // otherwise the hook below would not run.
             t.refusedToUser = t.preferences;
             t.beforeBatch = [&t] {
                 fs::remove_all(t.mac.trash().files());
                 fs::create_directory_symlink(t.canary, t.mac.trash().files());
             };
         },
         [](const testsupport::UninstallWorld& t) { return t.preferences; }},
        {"a folder on the ignore list",
         [](testsupport::UninstallWorld& t, const CleanItem&) { t.options.ignoreList.paths = {t.container}; },
         [](const testsupport::UninstallWorld& t) { return t.container; }},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.name);
        testsupport::UninstallWorld fresh;
        const CleanItem item = fresh.scannedItem();
        attack.setUp(fresh, item);
        // Taken after setUp, so changes made while preparing the case aren't blamed on the run.
        const auto canaryBefore = treeFingerprint(fresh.canary);
        const auto bundleBefore = treeFingerprint(fresh.bundle);

        const CleanReport report = fresh.perform({item}, fresh.runtime());

        // One item gives one failure, and that item must not count as processed.
        EXPECT_EQ(report.failures.size(), 1u);
        EXPECT_TRUE(report.processedItemIDs.empty());
        EXPECT_TRUE(exists(attack.kept(fresh)));
        EXPECT_EQ(treeFingerprint(fresh.canary), canaryBefore);
        // The bundle comes last in the order of moves, so a related file that is refused leaves
        // the application whole.
        EXPECT_EQ(treeFingerprint(fresh.bundle), bundleBefore);
        EXPECT_TRUE(fs::exists(fresh.canary + "/precious"));
        // An immutable file would keep the temporary tree from being deleted when `fresh` goes out
        // of scope. The call is made in every round, though only one case locks the file.
        fresh.mac.unlock(fresh.container + "/Data/Documents/notes.txt");
    }
}

}  // namespace uninstall_run_tests
}  // namespace sorvanto
