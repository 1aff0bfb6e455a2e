// Cleaning runs end to end on Mac-shaped trees: trash, delete, dry run, ignore list, the quit
// hook, administrator batches through the unprompted executor, helper batches and reopening;
// and attacks that must leave everything outside the selection unchanged.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "cleaning/CleaningAppsBlockers.h"
#include "cleaning/CleanupPerformer.h"
#include "cleaning/FileRemoval.h"
#include "cleaning/tests/CleaningTestSupport.h"
#include "tests/support/TreeFingerprint.h"
#include "model/SafetyGuard.h"
#include "platform/SystemPaths.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/TaskContext.h"

using namespace sorvanto;
using sorvanto::testsupport::entryExists;
using sorvanto::testsupport::FakeMac;
using sorvanto::testsupport::fileContents;
using sorvanto::testsupport::optionsFor;
using sorvanto::testsupport::removalItem;
using sorvanto::testsupport::treeFingerprint;

namespace {

namespace fs = std::filesystem;

// A runtime that lists nothing running and reopens by recording.
struct QuietWorld {
    // One entry for each call of the reopen function, holding the whole list it was given. That
    // lets a test tell one call with one application apart from no call at all.
    std::vector<std::vector<CleaningAppsGate::QuitApplication>> reopened;
    // Copied out anew on each query, so a test may change it in the middle of a run;
    // ReopeningCanBeSwitchedOff clears it from inside its quit hook.
    std::vector<CleanupPreflight::RunningApplication> running;
    // Runs before the list is returned. Tests use it to change files at the exact moment the
    // cleaning run asks which applications are running, that is, between capture and removal.
    std::function<void()> onApplications;

    // The closures capture this object's address, so the QuietWorld has to outlive any run that
    // uses the returned Runtime and must not be moved or copied in the meantime.
    CleanupPreflight::Runtime runtime() {
        CleanupPreflight::Runtime r;
        r.applications = [this] {
            if (onApplications) onApplications();
            return running;
        };
        // Empty lists here and below keep processes of the machine that runs the tests out of the
        // result; blockers can come from `running` alone.
        r.processCommands = [] { return std::vector<std::string>{}; };
        r.processExecutables = [] { return std::vector<std::string>{}; };
        r.reopenApplications = [this](const std::vector<CleaningAppsGate::QuitApplication>& apps) {
            reopened.push_back(apps);
        };
        return r;
    }
};

// A client that answers no to both state questions and throws `unavailable` from both operations.
// `removeCalls` is borrowed: it may be null, and otherwise it must outlive the client.
SystemHelper::Client unreachableHelper(const FakeMac& mac, int* removeCalls = nullptr) {
    SystemHelper::Client client;
    client.isEnabled = [] { return false; };
    client.isReachable = [] { return false; };
    client.measure = [](const std::string&) -> SystemHelper::Measurement {
        throw SystemHelper::Failure::unavailable();
    };
    client.remove = [removeCalls](const std::string&) -> SystemHelper::Removal {
        // Counted before the throw, so an attempt is seen even though it yields no result.
        if (removeCalls) ++*removeCalls;
        throw SystemHelper::Failure::unavailable();
    };
    // The permitted roots are derived from the fake Mac's root, so the policy judges paths of the
    // fake tree and not those of the real disk.
    client.roots = SystemHelperPolicy::Roots::under(platform::SystemPaths{mac.root()});
    return client;
}

// Replaces just the administrator executor, which would otherwise ask for approval; the remaining
// collaborators keep their default values.
CleanupPerformer::Collaborators testCollaborators() {
    CleanupPerformer::Collaborators c;
    c.administratorExecutor = PrivilegedRunner::executeWithoutPrompt;
    return c;
}

// Compares whole lines, so a line that merely contains the text does not count as a match.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Runs a selection against a fake Mac of its own. GoogleTest builds a new fixture object for each
// test, so the tree, the world and the recorded progress start fresh; the current SystemPaths,
// however, is process-wide and has to be set and reset around each test.
class PerformerTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SystemPaths::setCurrent({mac.root()}); }
    // Puts back the default value, so that a later test without this fixture does not resolve
    // system paths inside this test's fake root.
    void TearDown() override { platform::SystemPaths::setCurrent({}); }

    // Passes an empty custom handler, so tests of custom actions call CleanupPerformer::perform
    // themselves. Without a `helper` argument the run gets the unreachable one, which sends helper
    // items down the fallback path.
    CleanReport run(const std::vector<CleanItem>& items, const PerformOptions& options,
                    std::optional<CleaningAppsGate::QuitHook> hook = std::nullopt,
                    std::optional<SystemHelper::Client> helper = std::nullopt) {
        // A test may call run more than once, as the ignore-list loop does; the updates kept are
        // those of the latest call.
        progress.clear();
        return CleanupPerformer::perform(
            items, options, {}, world.runtime(), hook, helper ? *helper : unreachableHelper(mac),
            [this](const ProgressUpdate& update) { progress.push_back(update); }, testCollaborators());
    }

    FakeMac mac;
    QuietWorld world;
    std::vector<ProgressUpdate> progress;
};

TEST_F(PerformerTest, DeletesAndTrashesInProcessAndCountsOnlyDeletedBytes) {
    const auto doomed = mac.folder(mac.inHome("Library/Caches/com.example.doomed"));
    mac.fileOfSize(doomed + "/blob", 64 * 1024);
    const auto trashed = mac.fileOfSize(mac.inHome("Downloads/old.dmg"), 32 * 1024);
    auto del = removalItem({doomed}, "Doomed");
    auto trash = removalItem({trashed}, "Old disk image");
    // The mode belongs to the item, so one run can delete the first item and trash the second
    // while the run's options stay the same.
    trash.action = ItemActions::Remove{DeletionMode::trash};

    const auto report = run({del, trash}, optionsFor(mac));

    EXPECT_FALSE(entryExists(doomed));
    EXPECT_FALSE(entryExists(trashed));
    // Where the desktop's file manager shows it and can put it back.
    EXPECT_TRUE(entryExists(mac.trash().files() + "/old.dmg"));
    // The record is searched for a prefix and not compared whole, because the deletion date
    // depends on the time of the run. The path is compared unescaped, which works because it holds
    // no character, such as a space, that the record would percent-encode.
    const auto record = fileContents(mac.trash().info() + "/old.dmg.trashinfo");
    EXPECT_NE(record.find("[Trash Info]\nPath=" + trashed + "\nDeletionDate="), std::string::npos) << record;
    // Checked as a range: at least 65536 bytes for the deleted blob, but under 98304, the sum that
    // would be reached if the 32768 bytes of the disk image were counted too.
    EXPECT_GE(report.freedBytes, 64 * 1024);
    EXPECT_LT(report.freedBytes, 64 * 1024 + 32 * 1024);  // the Trash move frees nothing
    EXPECT_EQ(report.processedItems, 2);
    EXPECT_EQ(report.processedItemIDs, (std::set<std::string>{"Doomed", "Old disk image"}));
    EXPECT_EQ(report.log, (std::vector<std::string>{"Deleted " + doomed, "Moved to Trash " + trashed}));
    EXPECT_TRUE(report.failures.empty());
    // Two items give three updates. The fraction is the share of items finished before the named
    // one starts: 0/2 for the first, 1/2 with the second item's name, then a closing 1.0 that
    // carries no detail.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0].fraction, 0.0);
    EXPECT_EQ(progress[1].fraction, 0.5);
    EXPECT_EQ(progress[1].detail, "Old disk image");
    EXPECT_EQ(progress[2].fraction, 1.0);
    EXPECT_FALSE(progress[2].detail);
}

// Calls the move directly, without a cleaning run around it, and relies on its return value being
// the place where the file ended up.
TEST_F(PerformerTest, SecondTrashOfTheSameNameGetsAFreeName) {
    const auto first = mac.file(mac.inHome("Desktop/a/report.txt"), "one");
    const auto second = mac.file(mac.inHome("Desktop/b/report.txt"), "two");
    FileRemoval::moveToTrash(first, mac.home());
    const auto where = FileRemoval::moveToTrash(second, mac.home());
    // The number goes between the stem and the extension, so report.txt becomes report 2.txt and
    // the file keeps its type.
    EXPECT_EQ(where, mac.trash().files() + "/report 2.txt");
    EXPECT_EQ(fileContents(mac.trash().files() + "/report.txt"), "one");
    EXPECT_EQ(fileContents(where), "two");
}

TEST_F(PerformerTest, ASymlinkedTrashIsRefusedAndNothingMoves) {
    const auto elsewhere = mac.folder(mac.inHome("Documents/not-the-trash"));
    // The real folder has to go first, since a link cannot be created at a name that is taken.
    fs::remove_all(mac.trash().folder);
    mac.symlink(elsewhere, mac.trash().folder);
    const auto file = mac.file(mac.inHome("Desktop/keep.txt"), "x");
    try {
        FileRemoval::moveToTrash(file, mac.home());
        // FAIL records the failure and returns from the test; by default it does not throw, so the
        // handler below sees errors of the move alone.
        FAIL() << "moved into a linked Trash";
    } catch (const std::system_error& error) {
        // ELOOP is the error a system call gives when it meets a symbolic link it was told not to
        // follow, so the refusal comes from the link itself and not from, say, a missing folder.
        EXPECT_EQ(error.code().value(), ELOOP);
    }
    EXPECT_TRUE(entryExists(file));
    // Looks for traces at the link's destination: even an empty files or info folder created there
    // would fail the test.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(PerformerTest, TrashingWorksWhenTheHomeIsReachedThroughALink) {
    const auto linkedHome = mac.symlink(mac.home(), mac.root() + "/home-link");
    const auto file = mac.file(mac.inHome("Downloads/setup.zip"), "zip");
    // The item's path, its allowed root and the run's home are all spelled through the link, so
    // they agree with one another while differing from the real location.
    auto item = removalItem({linkedHome + "/Downloads/setup.zip"}, "Old archive");
    item.allowedRoot = linkedHome + "/Downloads";
    item.action = ItemActions::Remove{DeletionMode::trash};
    auto options = optionsFor(mac);
    options.home = linkedHome;

    const auto report = run({item}, options);

    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().reason;
    EXPECT_FALSE(entryExists(file));
    EXPECT_EQ(fileContents(mac.trash().files() + "/setup.zip"), "zip");
    // The record holds the real path and not the linked spelling the item was given, so restoring
    // the file does not depend on the link.
    EXPECT_NE(fileContents(mac.trash().info() + "/setup.zip.trashinfo").find("\nPath=" + file + "\n"),
              std::string::npos);
}

TEST_F(PerformerTest, DeletingAnEntryOfTheTrashTakesItsRecordAlong) {
    // Trashed by the desktop: the entry in files/ and its record in info/.
    const auto entry = mac.fileOfSize(mac.trash().files() + "/old movie.mov", 8192);
    // The record belongs to the entry by its name, the entry's file name plus .trashinfo. The Path
    // inside names a location outside the fake Mac and plays no part in the pairing.
    const auto record = mac.file(mac.trash().info() + "/old movie.mov.trashinfo",
                                 "[Trash Info]\nPath=/home/u/old%20movie.mov\nDeletionDate=2024-05-01T10:00:00\n");
    // A record with no entry of its own in files/. It must survive, which shows that one record
    // was removed and not the whole info folder.
    const auto other = mac.file(mac.trash().info() + "/other.txt.trashinfo",
                                "[Trash Info]\nPath=/home/u/other.txt\nDeletionDate=2024-05-01T10:00:00\n");
    auto item = removalItem({entry}, "Trash");
    item.allowedRoot = mac.trash().files();

    const auto report = run({item}, optionsFor(mac));

    EXPECT_TRUE(report.failures.empty());
    EXPECT_FALSE(entryExists(entry));
    EXPECT_FALSE(entryExists(record));
    EXPECT_TRUE(entryExists(other));
}

// Takes one item of each of four kinds: delete, trash, command and emptying the Trash. The command
// is a real rm of an existing folder, so running it by mistake would alter the fingerprint.
TEST_F(PerformerTest, DryRunChangesNothingAndSaysWhatWouldHappen) {
    const auto folder = mac.folder(mac.inHome("Library/Caches/com.example.dry"));
    mac.file(folder + "/x", "data");
    const auto trashed = mac.file(mac.inHome("Downloads/a.zip"), "zip");
    auto trash = removalItem({trashed}, "Zip");
    trash.action = ItemActions::Remove{DeletionMode::trash};
    CleanItem command;
    command.id = command.name = "Command";
    command.action = ItemActions::Command{{"/bin/rm", "-rf", folder}, true};
    CleanItem emptyTrash;
    emptyTrash.id = emptyTrash.name = "Trash";
    emptyTrash.action = ItemActions::EmptyTrashWithFinder{};
    auto options = optionsFor(mac);
    options.dryRun = true;
    bool hookCalled = false;
    // Taken once the tree is complete and before the run. It covers the whole fake root, so a new
    // entry in the Trash would show as well as a missing file.
    const auto before = treeFingerprint(mac.root());

    const auto report = run({removalItem({folder}, "Cache"), trash, command, emptyTrash}, options,
                            [&](const std::vector<CleaningAppsGate::Blocker>&) {
                                // Answers with a cancel as well as setting the flag, so a call
                                // would also spoil the report checked below.
                                hookCalled = true;
                                return CleaningAppsGate::Resolution::cancel();
                            });

    EXPECT_EQ(treeFingerprint(mac.root()), before);
    EXPECT_FALSE(hookCalled);
    EXPECT_TRUE(report.dryRun);
    EXPECT_TRUE(report.processedItemIDs.empty());
    // The two results differ on purpose: a dry run counts the items it went through, here 4, but
    // puts no id among the processed ones, because nothing was cleaned.
    EXPECT_EQ(report.processedItems, 4);
    EXPECT_EQ(report.log, (std::vector<std::string>{
                              "[dry run] Would delete " + folder, "[dry run] Would move to Trash " + trashed,
                              "[dry run] Would run /bin/rm -rf " + folder, "[dry run] Would empty the Trash"}));
}

TEST_F(PerformerTest, IgnoredItemIsKeptWithTheGuardsText) {
    const auto kept = mac.file(mac.inHome("Library/Caches/com.example.keep/data"), "keep");
    auto options = optionsFor(mac);
    // The entry is the parent folder of the selected file, so an entry protects what lies below it
    // and not just an identical path.
    options.ignoreList.paths = {mac.inHome("Library/Caches/com.example.keep")};
    const auto report = run({removalItem({kept}, "Kept cache")}, options);
    EXPECT_TRUE(entryExists(kept));
    ASSERT_EQ(report.failures.size(), 1u);
    // The refusal is filed under the item's name. A failure found while revalidating a target, as
    // in the next test, is filed under the path instead.
    EXPECT_EQ(report.failures[0], (CleanFailure{"Kept cache", "Path is on the Ignore List"}));
    EXPECT_EQ(report.log, (std::vector<std::string>{"Skipped Kept cache: Path is on the Ignore List"}));
}

// A path that changed after capture is reported with the text the user reads, not the
// internal name of the failure.
TEST_F(PerformerTest, RevalidationFailuresUseUserFacingTexts) {
    const auto target = mac.file(mac.inHome("Library/Caches/com.example.swap/data"), "original");
    auto item = removalItem({target}, "Swapped");
    // Naming an application makes the run ask which ones are running, and that question is what
    // triggers the swap below. The id is unique because answers of the application lookup are
    // remembered for the whole process.
    item.runningApplicationBundleIDs = {sorvanto::testsupport::uniqueBundleID("com.example.swapper")};
    // Limits the swap to the first query; repeating it on a later one would rename the replacement
    // aside as well.
    int calls = 0;
    world.onApplications = [&] {
        // The first running-application check runs right after capture.
        if (++calls == 1) {
            // Renamed aside, so that the replacement cannot reuse the inode number.
            ASSERT_EQ(std::rename(target.c_str(), (target + ".old").c_str()), 0);
            mac.file(target, "replacement");
        }
    };
    const auto report = run({item}, optionsFor(mac));
    // The replacement stays although it sits at the very path that was selected: a path stands for
    // the file captured there, not for whatever is found at it later.
    EXPECT_EQ(fileContents(target), "replacement");
    const std::string text = "The file location changed. Scan again before cleaning: " + target;
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0], (CleanFailure{target, text}));
    EXPECT_EQ(report.log, (std::vector<std::string>{"Skipped " + target + ": " + text}));
    EXPECT_TRUE(report.processedItemIDs.empty());
}

TEST_F(PerformerTest, QuitHookSeesBlockersAndKeepsItemsLeftOpenThenReopens) {
    const auto app = mac.app(mac.system("/Applications"), {"Editor", "com.example.editor"});
    const auto held = mac.file(mac.inHome("Library/Caches/com.example.editor/cache.db"), "db");
    const auto free = mac.file(mac.inHome("Library/Caches/com.example.free/cache.db"), "db");
    auto heldItem = removalItem({held}, "Editor cache");
    heldItem.runningApplicationBundleIDs = {"com.example.editor"};
    // The running entry carries the same bundle id as the held item, which is what links the two;
    // the free item names no application and so cannot be blocked.
    world.running = {{"com.example.editor", app, app + "/Contents/MacOS/Editor", "Editor", 4242, true}};
    std::vector<CleaningAppsGate::Blocker> seen;
    // Deliberately a different application from the blocker. If it is reopened, the list must have
    // come from the hook's answer and not from the blockers that were found.
    const CleaningAppsGate::QuitApplication quit{"com.example.other", mac.system("/Applications/Other.app"), "Other"};

    const auto report = run({heldItem, removalItem({free}, "Free cache")}, optionsFor(mac),
                            [&](const std::vector<CleaningAppsGate::Blocker>& blockers) {
                                seen = blockers;
                                // The answer has three parts: go ahead, the applications that were
                                // quit, and the ids of the items whose application was left open.
                                return CleaningAppsGate::Resolution{true, {quit}, {"Editor cache"}};
                            });

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id(), "com.example.editor");
    EXPECT_EQ(seen[0].itemIDs, (std::vector<std::string>{"Editor cache"}));
    EXPECT_EQ(seen[0].processIdentifiers, (std::vector<pid_t>{4242}));
    EXPECT_TRUE(seen[0].canQuit);
    EXPECT_TRUE(entryExists(held));
    EXPECT_FALSE(entryExists(free));
    EXPECT_EQ(report.keptItemIDs, (std::set<std::string>{"Editor cache"}));
    // The kept item is not counted, so two selected items give 1 here. Items that were tried and
    // failed do count, as the test of command outcomes shows.
    EXPECT_EQ(report.processedItems, 1);
    // The order matters to a reader of the log: first what was quit, then what was kept, then the
    // removals, and reopening last, when the files are no longer being touched.
    EXPECT_EQ(report.log, (std::vector<std::string>{"Quit Other so its files could be cleaned",
                                                    "Kept Editor cache: its app was left open", "Deleted " + free,
                                                    "Reopened Other"}));
    // One call with the whole list, not one call per application.
    ASSERT_EQ(world.reopened.size(), 1u);
    EXPECT_EQ(world.reopened[0], (std::vector<CleaningAppsGate::QuitApplication>{quit}));
}

TEST_F(PerformerTest, CancelAtTheGateTouchesNothingAndReopensNothing) {
    const auto app = mac.app(mac.system("/Applications"), {"Editor", "com.example.editor2"});
    const auto held = mac.file(mac.inHome("Library/Caches/com.example.editor2/cache.db"), "db");
    auto item = removalItem({held}, "Editor cache");
    item.runningApplicationBundleIDs = {"com.example.editor2"};
    world.running = {{"com.example.editor2", app, std::nullopt, "Editor", 4243, true}};
    // The hook cancels while the application is still listed as running, so the file must survive
    // because the run ended, before any removal began.
    const auto report =
        run({item}, optionsFor(mac), [](const auto&) { return CleaningAppsGate::Resolution::cancel(); });
    EXPECT_TRUE(entryExists(held));
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.log, (std::vector<std::string>{"Cleaning was cancelled before any item was processed."}));
    EXPECT_TRUE(world.reopened.empty());
    // A cancelled run still sends one closing update with fraction 1.0, so a display that waits
    // for the end is not left hanging.
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].fraction, 1.0);
}

TEST_F(PerformerTest, ReopeningCanBeSwitchedOff) {
    const auto app = mac.app(mac.system("/Applications"), {"Editor", "com.example.editor3"});
    const auto held = mac.file(mac.inHome("Library/Caches/com.example.editor3/cache.db"), "db");
    auto item = removalItem({held}, "Editor cache");
    item.runningApplicationBundleIDs = {"com.example.editor3"};
    world.running = {{"com.example.editor3", app, std::nullopt, "Editor", 4244, true}};
    auto options = optionsFor(mac);
    options.reopenQuitApplications = false;
    // Here the quit application is the blocker itself, so with the option on it would be a
    // candidate for reopening.
    const CleaningAppsGate::QuitApplication quit{"com.example.editor3", app, "Editor"};
    const auto report = run({item}, options, [&](const auto&) {
        // Has to happen before the hook returns: a later check for running applications must find
        // the editor gone for its cache to be deleted.
        world.running.clear();  // the user quit it
        return CleaningAppsGate::Resolution{true, {quit}, {}};
    });
    EXPECT_FALSE(entryExists(held));
    // The hook did report a quit application, so the empty list is due to the option and not to a
    // lack of anything to reopen.
    EXPECT_TRUE(world.reopened.empty());
    EXPECT_FALSE(contains(report.log, "Reopened Editor"));
}

// Administrator work runs as one batch through the unprompted executor (the tests run as root),
// each command inside the guard that re-checks its target.
TEST_F(PerformerTest, AdministratorBatchRemovesGuardedTargets) {
    const auto folder = mac.folder(mac.inHome("Library/Caches/com.example.admin"));
    mac.fileOfSize(folder + "/blob", 16 * 1024);
    auto item = removalItem({folder}, "Admin cache");
    // This flag alone moves the item from in-process removal into the administrator batch, which
    // the log shows as Processed (admin) instead of Deleted.
    item.requiresAdmin = true;
    const auto report = run({item}, optionsFor(mac));
    EXPECT_FALSE(entryExists(folder));
    EXPECT_EQ(report.log, (std::vector<std::string>{"Processed (admin) " + folder}));
    EXPECT_EQ(report.processedItemIDs, (std::set<std::string>{"Admin cache"}));
    EXPECT_GE(report.freedBytes, 16 * 1024);
    // Searches for the update instead of indexing into the list, so the test does not depend on
    // how many others surround it.
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const ProgressUpdate& u) {
        return u.fraction == 0.95 && u.detail == "Waiting for administrator approval…";
    }));
}

// When the helper is unavailable, its cache folder is emptied by the administrator batch inside
// the guard: the folder itself stays, and nothing on another file system or behind a link is
// touched.
TEST_F(PerformerTest, HelperFallbackEmptiesTheCacheFolderAndKeepsIt) {
    const auto canary = mac.folder(mac.inHome("Documents/canary"));
    mac.file(canary + "/precious", "keep me");
    const auto cache = mac.folder(mac.system("/Library/Caches/com.example.system"));
    mac.fileOfSize(cache + "/a/b/blob", 8 * 1024);
    // The link is inside the folder to be emptied and leads to the canary. Emptying must remove
    // the link itself without descending through it; the empty cache folder and the unchanged
    // canary fingerprint together show both.
    mac.symlink(canary, cache + "/link-out");
    auto item = removalItem({cache}, "System cache");
    // The tag chooses the route through the helper; the item does not set requiresAdmin, and still
    // ends up in the administrator batch once the helper proves unavailable.
    item.tags = {"system-helper"};
    const auto before = treeFingerprint(canary);
    int removeCalls = 0;

    const auto report = run({item}, optionsFor(mac), std::nullopt, unreachableHelper(mac, &removeCalls));

    // Zero calls means that reachability is asked first; the run does not try a removal to learn
    // that the helper is missing.
    EXPECT_EQ(removeCalls, 0);
    EXPECT_TRUE(fs::is_directory(cache));
    EXPECT_TRUE(fs::is_empty(cache));
    EXPECT_EQ(treeFingerprint(canary), before);
    EXPECT_EQ(report.log, (std::vector<std::string>{
                              "Sorvanto's helper is unavailable; " + cache + " needs your administrator password",
                              "Processed (admin) " + cache}));
    EXPECT_EQ(report.processedItemIDs, (std::set<std::string>{"System cache"}));
}

// The helper's ignore-list test compares the normalised forms, as the safety guard does: an
// entry spelled through a linked folder, or lying inside the folder to be emptied, keeps it.
TEST_F(PerformerTest, HelperIgnoreListComparesNormalisedForms) {
    const auto caches = mac.system("/Library/Caches");
    const auto cache = mac.folder(caches + "/com.example.ignored");
    const auto inner = mac.file(cache + "/keep.db", "keep");
    const auto alias = mac.symlink(caches, mac.inHome("Documents/caches-alias"));
    // Three spellings of a match: the same folder reached through a link, a file inside the
    // folder, and the folder with a trailing slash. A plain comparison of strings would miss each
    // of them.
    struct Case {
        std::string entry;
    } cases[] = {{alias + "/com.example.ignored"}, {inner}, {cache + "/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        auto item = removalItem({cache}, "Ignored system cache");
        item.tags = {"system-helper"};
        auto options = optionsFor(mac);
        // Set on fresh options in each round, so one entry at a time is on the list. The folder is
        // shared by the rounds, so if one round emptied it, the following ones would fail too and
        // the first trace is the one to read.
        options.ignoreList.paths = {c.entry};
        const auto report = run({item}, options);
        EXPECT_TRUE(entryExists(inner));
        // This is the only line of the log. The ignore list is therefore consulted before the
        // fallback, or the line asking for the administrator password would appear as well.
        EXPECT_EQ(report.log, (std::vector<std::string>{"Kept " + cache + ": it is on the Ignore List"}));
        EXPECT_TRUE(report.processedItemIDs.empty());
    }
}

TEST_F(PerformerTest, HelperBatchWithAReachableHelper) {
    const auto cache = mac.folder(mac.system("/Library/Caches/com.example.reached"));
    const auto rejected = mac.file(mac.system("/Library/Caches/com.example.reached.cache"), "x");
    SystemHelper::Client helper = unreachableHelper(mac);
    // isEnabled still answers no, so being reachable is enough for the helper to be used.
    helper.isReachable = [] { return true; };
    std::vector<std::string> asked;
    helper.remove = [&](const std::string& path) -> SystemHelper::Removal {
        asked.push_back(path);
        // The helper's answer is made up and nothing on disk is removed. 4096 is the freed size
        // and the last number, 2, the count of kept entries; both reappear in the report.
        if (path == cache) return {4096, 3, 2};
        throw SystemHelper::Failure::timedOut();
    };
    auto item = removalItem({cache}, "Reached");
    item.tags = {"system-helper"};
    auto other = removalItem({rejected}, "Timed out");
    other.tags = {"system-helper"};
    const auto report = run({item, other}, optionsFor(mac), std::nullopt, helper);
    // Both paths are asked for, in selection order. The time-out of the second is reported as a
    // failure and not passed on to the administrator batch, which would have logged a further
    // line.
    EXPECT_EQ(asked, (std::vector<std::string>{cache, rejected}));
    // Can be exact here, because the number comes from the helper's answer and not from measuring
    // files.
    EXPECT_EQ(report.freedBytes, 4096);
    EXPECT_EQ(report.processedItemIDs, (std::set<std::string>{"Reached"}));
    const std::string timedOut = SystemHelper::Failure::timedOut().what();
    EXPECT_EQ(report.log,
              (std::vector<std::string>{"Emptied (helper) " + cache + "; kept 2 protected or in-use entries",
                                        "Failed (helper) " + rejected + ": " + timedOut}));
}

TEST_F(PerformerTest, CommandsAndCustomActionsReportTheirOutcomes) {
    CleanItem empty;
    empty.id = empty.name = "Empty";
    empty.action = ItemActions::Command{{""}, false};
    CleanItem failing;
    failing.id = failing.name = "Failing";
    // A command's freed bytes are taken from the item's stated size, and only when it exits with
    // 0. These 50 must therefore be missing from the total.
    failing.size = 50;
    failing.action = ItemActions::Command{{"/bin/sh", "-c", "exit 3"}, false};
    CleanItem ok;
    ok.id = ok.name = "Ok";
    ok.size = 70;
    ok.action = ItemActions::Command{{"/bin/true"}, false};
    CleanItem partial;
    partial.id = partial.name = "Partial";
    partial.action = ItemActions::Custom{"module.partial"};
    CleanItem unknown;
    unknown.id = unknown.name = "Unknown";
    unknown.action = ItemActions::Custom{"removeAppStoreDownloadCache"};
    CleanItem trash;
    trash.id = trash.name = "Trash";
    trash.action = ItemActions::EmptyTrashWithFinder{};
    std::vector<std::string> handled;
    const CleanupPerformer::CustomHandler custom = [&](const CleanItem& item, const PerformOptions&) -> std::int64_t {
        handled.push_back(item.id);
        // A partly successful action reports through this exception: the 1000 bytes still count,
        // and each of its two entries becomes a failure of its own under its own path.
        throw PartialCleanupFailure(1000, {{"/p/one", "first"}, {"/p/two", "second"}});
    };
    // Called directly because the fixture's run takes no custom handler. The empty function in
    // place of the progress callback shows that progress reporting is optional.
    const auto report =
        CleanupPerformer::perform({empty, failing, ok, partial, unknown, trash}, optionsFor(mac), custom,
                                  world.runtime(), std::nullopt, unreachableHelper(mac), {}, testCollaborators());
    // The App Store id never reaches the module's handler.
    EXPECT_EQ(handled, (std::vector<std::string>{"Partial"}));
    EXPECT_EQ(report.failures, (std::vector<CleanFailure>{{"Empty", "The action has no executable command"},
                                                          {"Failing", "Exit status 3"},
                                                          {"/p/one", "first"},
                                                          {"/p/two", "second"},
                                                          {"Unknown", "No handler is available for this action"},
                                                          {"~/.Trash", "Emptying the Trash isn't available."}}));
    // The outright failures are in the failure list but add no log line; entries of a partial
    // cleanup appear in both.
    EXPECT_EQ(report.log, (std::vector<std::string>{"Ran Ok", "Kept /p/one: first", "Kept /p/two: second"}));
    // 70 for the command that succeeded plus 1000 from the partial cleanup; the failed command's
    // 50 is left out.
    EXPECT_EQ(report.freedBytes, 70 + 1000);
    // A partial cleanup frees bytes but does not make its item processed, so Ok stands alone.
    EXPECT_EQ(report.processedItemIDs, (std::set<std::string>{"Ok"}));
    // Counts the items gone through whatever their outcome, all six of them.
    EXPECT_EQ(report.processedItems, 6);
}

// A dry run never calls a custom action; the module may say what the action would do, and the
// run logs that instead of the plain line.
TEST_F(PerformerTest, ADryRunLogsWhatACustomActionWouldDoWhenItsModuleSaysSo) {
    CleanItem described;
    described.id = described.name = "Described";
    described.action = ItemActions::Custom{"module.described"};
    CleanItem plain;
    plain.id = plain.name = "Plain";
    plain.action = ItemActions::Custom{"module.plain"};
    auto collaborators = testCollaborators();
    // An empty optional means that the module has nothing to say, and the run falls back to its
    // plain line; that is the case for the second item.
    collaborators.customDryRunLines = [](const CleanItem& item) -> std::optional<std::vector<std::string>> {
        if (item.id != "Described") return std::nullopt;
        return std::vector<std::string>{"[dry run] Would stop one", "[dry run] Would move two"};
    };
    int calls = 0;
    const CleanupPerformer::CustomHandler custom = [&](const CleanItem&, const PerformOptions&) -> std::int64_t {
        ++calls;
        // A nonzero result, so that a call made by mistake would show in the freed bytes as well
        // as in the counter.
        return 1;
    };
    auto options = optionsFor(mac);
    options.dryRun = true;
    const auto report = CleanupPerformer::perform({described, plain}, options, custom, world.runtime(), std::nullopt,
                                                  unreachableHelper(mac), {}, collaborators);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(report.log, (std::vector<std::string>{"[dry run] Would stop one", "[dry run] Would move two",
                                                    "[dry run] Would process Plain"}));
    EXPECT_EQ(report.freedBytes, 0);
}

TEST_F(PerformerTest, CancelledTaskStopsBeforeTheFirstItem) {
    const auto file = mac.file(mac.inHome("Library/Caches/com.example.cancel/data"), "x");
    std::stop_source stop;
    // Requested before the run starts, so the outcome does not depend on timing: the first check
    // for cancellation already finds it.
    stop.request_stop();
    // The scope object has to live until the run returns, as it is what makes the stopped token
    // the current task's.
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    const auto report = run({removalItem({file}, "Cancelled")}, optionsFor(mac));
    EXPECT_TRUE(entryExists(file));
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.processedItems, 0);
}

// ---- Attacks: nothing outside the selection may change ----

struct Attack {
    const char* name;
    // Builds the selection inside the home and returns its items; `canary` lies outside it.
    std::function<std::vector<CleanItem>(const FakeMac&, const std::string& canary, PerformOptions&, QuietWorld&)>
        setUp;
    // Runs beside the cleaning run until it ends (bounded), or nothing.
    std::function<void(std::stop_token, const FakeMac&, const std::string& canary)> adversary;
};

// Each row is a set-up and, where needed, a thread that works against the run. The set-ups take
// the fake Mac, options and world as arguments instead of capturing them, because a new set is
// built for each run. An empty adversary starts no thread.
const Attack kAttacks[] = {
    {"target swapped for a link between scan and run",
     [](const FakeMac& mac, const std::string& canary, PerformOptions&, QuietWorld& world) {
         const auto target = mac.folder(mac.inHome("Library/Caches/com.example.swapped"));
         mac.file(target + "/f", "x");
         auto item = removalItem({target}, "Swapped");
         item.runningApplicationBundleIDs = {sorvanto::testsupport::uniqueBundleID("com.example.attack")};
         // Captures copies: this runs during the cleaning, when the set-up function and its local
         // variables are gone.
         world.onApplications = [target, canary] {
             // The swap is made once; on later queries the link is already in place and is left
             // alone.
             if (fs::is_symlink(target)) return;
             fs::remove_all(target);
             fs::create_directory_symlink(canary, target);
         };
         return std::vector<CleanItem>{item};
     },
     {}},
    {"folder swapped for a link during the deletion",
     [](const FakeMac& mac, const std::string&, PerformOptions&, QuietWorld&) {
         const auto target = mac.folder(mac.inHome("Library/Caches/com.example.racing"));
         // Two hundred files stretch the deletion, which widens the window in which the rename can
         // hit. Nothing guarantees a hit, so the expectations hold whichever side wins.
         for (int i = 0; i < 200; ++i) mac.file(target + "/sub/file" + std::to_string(i), "x");
         return std::vector<CleanItem>{removalItem({target}, "Racing")};
     },
     [](std::stop_token stop, const FakeMac& mac, const std::string& canary) {
         const auto sub = mac.inHome("Library/Caches/com.example.racing/sub");
         const auto aside = mac.inHome("Library/Caches/aside");
         // Ends when the run is over and the thread is asked to stop, or after 100000 rounds at
         // the latest.
         for (int round = 0; round < 100000 && !stop.stop_requested(); ++round) {
             // The first success moves the real folder aside and puts a link in its place. Renames
             // after that fail, because a link cannot replace the folder now at `aside`, and they
             // also fail once `sub` has been deleted.
             if (std::rename(sub.c_str(), aside.c_str()) == 0) {
                 ::symlink(canary.c_str(), sub.c_str());
             }
             std::this_thread::yield();
         }
     }},
    {"hard link to a file outside",
     [](const FakeMac& mac, const std::string& canary, PerformOptions&, QuietWorld&) {
         const auto target = mac.folder(mac.inHome("Library/Caches/com.example.hard"));
         // The alias and the canary's file are one inode with two names. Removing the alias must
         // drop a name and leave the contents alone; emptying the file first would destroy the
         // canary too.
         mac.hardLink(canary + "/precious", target + "/alias");
         return std::vector<CleanItem>{removalItem({target}, "Hard")};
     },
     {}},
    {"link inside the Trash pointing outside",
     [](const FakeMac& mac, const std::string& canary, PerformOptions&, QuietWorld&) {
         const auto junk = mac.folder(mac.trash().files() + "/junk");
         mac.symlink(canary, junk + "/outside");
         mac.symlink(canary + "/precious", junk + "/file-link");
         return std::vector<CleanItem>{removalItem({junk}, "Trash junk")};
     },
     {}},
    {"immutable file",
     [](const FakeMac& mac, const std::string&, PerformOptions&, QuietWorld&) {
         const auto target = mac.folder(mac.inHome("Library/Caches/com.example.locked"));
         const auto locked = mac.file(target + "/locked", "locked");
         // FAIL would not compile here, since it returns without a value and this function returns
         // a list; ADD_FAILURE records the problem and carries on.
         if (!mac.lock(locked)) ADD_FAILURE() << "cannot lock here";
         return std::vector<CleanItem>{removalItem({target}, "Locked")};
     },
     {}},
    {"item on the ignore list",
     [](const FakeMac& mac, const std::string&, PerformOptions& options, QuietWorld&) {
         const auto target = mac.folder(mac.inHome("Library/Caches/com.example.ignored"));
         mac.file(target + "/f", "x");
         // The options are passed by reference, and the change takes effect because the set-up
         // runs before the cleaning does.
         options.ignoreList.paths = {target};
         return std::vector<CleanItem>{removalItem({target}, "Ignored")};
     },
     {}},
};

// Runs each row twice, deleting and trashing, each time in a new fake Mac, so leftovers of one run
// cannot hide or cause a change in the next.
TEST_F(PerformerTest, AttacksChangeNothingOutsideTheSelection) {
    for (const auto& attack : kAttacks) {
        SCOPED_TRACE(attack.name);
        for (const bool trash : {false, true}) {
            SCOPED_TRACE(trash ? "trash" : "delete");
            FakeMac fresh;
            // The paths are process-wide and still name the fixture's root, so they have to follow
            // the new tree before anything is built on them.
            platform::SystemPaths::setCurrent({fresh.root()});
            QuietWorld local;
            const auto canary = fresh.folder(fresh.inHome("Documents/canary"));
            fresh.file(canary + "/precious", "precious contents");
            fresh.file(canary + "/nested/deeper", "deeper contents");
            // Everything outside the selection: the whole fake Mac apart from the selected
            // folders, which the canary and the home's other folders stand for.
            auto options = optionsFor(fresh);
            options.alwaysTrash = trash;
            auto items = attack.setUp(fresh, canary, options, local);
            // Taken after the set-up, which may itself touch the canary as the hard link does, and
            // before the adversary starts.
            const auto canaryBefore = treeFingerprint(canary);
            const auto systemBefore = treeFingerprint(fresh.system("/Library"));
            CleanReport report;
            {
                // Declared in a block of its own: at its end the destructor requests a stop and
                // joins. The thread is thus finished before the fingerprints are compared, and
                // before the objects it refers to go away.
                std::jthread adversary;
                if (attack.adversary) {
                    adversary = std::jthread([&](std::stop_token stop) { attack.adversary(stop, fresh, canary); });
                }
                report = CleanupPerformer::perform(items, options, {}, local.runtime(), std::nullopt,
                                                   unreachableHelper(fresh), {}, testCollaborators());
            }
            // The report is not examined, since its content differs by row and, for the race, by
            // timing. What must hold in each case is that the canary and the system's Library are
            // unchanged.
            EXPECT_EQ(treeFingerprint(canary), canaryBefore);
            EXPECT_EQ(treeFingerprint(fresh.system("/Library")), systemBefore);
            EXPECT_TRUE(fs::exists(canary + "/precious"));
            (void)report;
        }
    }
    // Points the paths back at the fixture's tree, as the last fresh one has been destroyed along
    // with its loop round.
    platform::SystemPaths::setCurrent({mac.root()});
}

// ---- Pieces ----

TEST(PerformOptionsTest, ReadsTheSettingsWithSafeDefaults) {
    sorvanto::testsupport::TemporaryFolder folder;
    struct Case {
        const char* name;
        std::function<void(platform::UserDefaults&)> write;
        bool dryRun, alwaysTrash, reopen;
        std::vector<std::string> ignore;
    } cases[] = {
        {"nothing stored", [](auto&) {}, false, false, true, {}},
        {"all stored",
         [](auto& d) {
             d.setBool("dryRun", true);
             d.setBool("alwaysTrash", true);
             d.setBool("reopenAppsAfterCleaning", false);
             d.setStringArray("ignoreList", {"/a", "/b"});
         },
         true,
         true,
         false,
         {"/a", "/b"}},
        {"wrong types",
         [](auto& d) {
             // A stored value of another type counts as absent: the text leaves reopening on, the
             // single string does not become a one-entry ignore list, and the integer 1 does not
             // switch on the dry run.
             d.setString("reopenAppsAfterCleaning", "no");
             d.setString("ignoreList", "/a");
             d.setInt("dryRun", 1);
         },
         false,
         false,
         true,
         {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate file for each case, so values written by one are not read by the next.
        platform::UserDefaults defaults(folder / ("defaults" + std::to_string(n++) + ".plist"));
        c.write(defaults);
        const auto options = PerformOptions::current(defaults, "/Users/someone");
        EXPECT_EQ(options.dryRun, c.dryRun);
        EXPECT_EQ(options.alwaysTrash, c.alwaysTrash);
        EXPECT_EQ(options.reopenQuitApplications, c.reopen);
        EXPECT_EQ(options.ignoreList.paths, c.ignore);
        // The home is taken from the argument as it is, with no need for the folder to exist.
        EXPECT_EQ(options.home, "/Users/someone");
    }
}

TEST(QuitHookTest, InstalledHookIsReplacedNeverRemoved) {
    // The slot is process-wide; this is the only test that installs into it.
    EXPECT_FALSE(CleaningAppsGate::installedHook().has_value());
    CleaningAppsGate::installHook([](const auto&) { return CleaningAppsGate::Resolution::cancel(); });
    ASSERT_TRUE(CleaningAppsGate::installedHook().has_value());
    // Calls the stored hook with an empty list of blockers. The two hooks answer differently,
    // false for cancel and true for unchanged, so the second check proves that the later hook took
    // the place of the earlier one.
    EXPECT_FALSE((*CleaningAppsGate::installedHook())({}).proceed);
    CleaningAppsGate::installHook([](const auto&) { return CleaningAppsGate::Resolution::unchanged(); });
    EXPECT_TRUE((*CleaningAppsGate::installedHook())({}).proceed);
}

// The fields are filled from the weakest to the strongest identity, so each step shows the new one
// overriding those already set.
TEST(BlockerTest, IdentityFallsBackFromBundleIDToPathToName) {
    CleaningAppsGate::Blocker blocker;
    blocker.name = "Name";
    EXPECT_EQ(blocker.id(), "Name");
    blocker.bundlePath = "/Applications/Name.app";
    EXPECT_EQ(blocker.id(), "/Applications/Name.app");
    blocker.bundleID = "com.example.name";
    EXPECT_EQ(blocker.id(), "com.example.name");
}

TEST(MergeTest, SkippedWinsOverFailedAndEarlierFailuresBlockProcessing) {
    CleanItem a = removalItem({"/x/a"}, "A");
    CleanItem b = removalItem({"/x/b"}, "B");
    CleanItem c = removalItem({"/x/c"}, "C");
    PrivilegedRunner::Outcome outcome;
    // The numbers are positions in the list of pending commands passed below: 0 is A, 1 is B and 2
    // is C. A stands in both lists, as failed and as skipped.
    outcome.failedCommands = {0, 1};
    outcome.skippedCommands = {0};
    CleanReport report;
    // B has no path and is therefore logged under its name. C's command succeeds, but its id is in
    // the set of items with earlier failures.
    CleanupPerformer::mergePrivilegedOutcome(outcome, {{a, "/x/a", 10}, {b, std::nullopt, 20}, {c, "/x/c", 30}}, {"C"},
                                             report);
    EXPECT_EQ(report.log,
              (std::vector<std::string>{"Skipped (cancelled) /x/a", "Failed (admin) B", "Processed (admin) /x/c"}));
    // A's skip is left out, because a command the user cancelled is not an error.
    EXPECT_EQ(report.failures, (std::vector<CleanFailure>{{"B", "Administrator command failed"}}));
    // Just C's 30 bytes; the 10 and 20 belong to commands that did not complete.
    EXPECT_EQ(report.freedBytes, 30);
    // C was removed and counted, yet its earlier failure keeps it from being reported as
    // processed.
    EXPECT_TRUE(report.processedItemIDs.empty());
}

TEST(RemovalErrorTest, PermissionErrorsAreEaccesAndEperm) {
    EXPECT_TRUE(CleanupPerformer::isPermissionError(std::make_error_code(std::errc::permission_denied)));
    EXPECT_TRUE(CleanupPerformer::isPermissionError(std::make_error_code(std::errc::operation_not_permitted)));
    EXPECT_FALSE(CleanupPerformer::isPermissionError(std::make_error_code(std::errc::no_such_file_or_directory)));
    // With no entries there is nothing to describe and the result is empty; with several, the
    // first reason speaks for the whole.
    EXPECT_FALSE(PartialCleanupFailure(1000, {}).errorDescription());
    EXPECT_EQ(PartialCleanupFailure(1000, {{"/p", "why"}, {"/q", "other"}}).errorDescription(), "why");
}

}  // namespace

// A couple of hundred administrator removals with long paths: one batch whose script (over a
// megabyte) is far beyond what a single program argument may hold. Every item is removed behind
// the one prompt.
TEST_F(PerformerTest, HundredsOfAdministratorRemovalsOfLongPathsRunAsOneBatch) {
    std::string deep = mac.inHome("Library/Caches/com.example.many");
    // Three folder names of 200 characters, each below the usual limit of 255 for one name, add
    // 603 characters with their slashes.
    for (char level : {'a', 'b', 'c'}) deep += "/" + std::string(200, level);
    std::vector<CleanItem> items;
    std::vector<std::string> paths;
    for (int i = 0; i < 200; ++i) {
        // The file name adds at least another 108 characters, so a path is over 711 long. Naming
        // each of the 200 paths once already takes more than 142000 characters, above the 131072
        // bytes Linux allows for a single argument.
        paths.push_back(mac.file(deep + "/item-" + std::to_string(i) + "-" + std::string(100, 'x'), "x"));
        auto item = removalItem({paths.back()}, "Item " + std::to_string(i));
        item.requiresAdmin = true;
        items.push_back(std::move(item));
    }
    const auto report = run(items, optionsFor(mac));
    EXPECT_TRUE(report.failures.empty()) << (report.failures.empty() ? "" : report.failures.front().reason);
    // The ids are distinct, so the size of the set equals the number of items only when none is
    // missing.
    EXPECT_EQ(report.processedItemIDs.size(), items.size());
    // Checks the disk as well as the report, so a batch that claims success without removing its
    // targets would be noticed.
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [](const std::string& path) { return entryExists(path); }), 0);
}
