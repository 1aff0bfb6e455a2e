// Removal of ticked items: how a ticked path splits into units and spared entries, and the run
// end to end through the cleaning executor into the home's Trash.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cleaning/CleanupPerformer.h"
#include "model/AccessPolicy.h"
#include "model/AppActionError.h"
#include "modules/spacemap/SpaceMapDefinition.h"
#include "modules/spacemap/SpaceMapRemoval.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"
#include "tests/support/Subprocess.h"

namespace sorvanto::SpaceMapRemoval {
namespace {

using testsupport::FakeMac;
namespace fs = std::filesystem;

// Uses lstat, so a symbolic link is measured itself and not what it points to. st_blocks counts
// units of 512 bytes whatever block size the file system uses, so the result is the space taken on
// disk, which can differ from the length asked of fileOfSize.
std::int64_t allocated(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return static_cast<std::int64_t>(status.st_blocks) * 512;
}

// Each test gets its own home and Trash. SystemPaths is shared by the whole process, so the
// constructor points it at this test's root and the destructor puts "/" back. Tests change `rules`
// before they call plan or perform.
class SpaceMapRemovalTest : public ::testing::Test {
protected:
    SpaceMapRemovalTest() {
        platform::SystemPaths::setCurrent({mac.root()});
        options.home = mac.home();
        rules.cloud = CloudLocations{mac.home(), {}};
        // Stand-in for the platform's cloud-only flag: names ending ".cloud" are placeholders.
        rules.isCloudOnly = [](const std::string& path, std::uint32_t) {
            // The length check comes first because size() - 6 would wrap around for a shorter
            // path. It is strict, so a path that is nothing but ".cloud" does not count as a
            // placeholder.
            return path.size() > 6 && path.compare(path.size() - 6, 6, ".cloud") == 0;
        };
    }
    // Runs before `mac` is destroyed. Without it the next test in this process would resolve
    // system paths against this test's tree.
    ~SpaceMapRemovalTest() override { platform::SystemPaths::setCurrent({"/"}); }

    // Builds the item as a plain tick leaves it: one path, the module's custom action and no
    // "user-confirmed" tag. A test that needs the confirmation has to add that tag itself.
    CleanItem ticked(const std::string& path) const {
        CleanItem item;
        item.id = "node:" + path;
        item.name = fs::path(path).filename().string();
        item.paths = {path};
        item.action = ItemActions::Custom{kActionID};
        item.selectedByDefault = true;
        item.tags = {"spaceMap"};
        return item;
    }

    // Looks only at the top level of the Trash. A folder moved whole is therefore found under its
    // own name, while the files of a split folder are found one by one.
    bool trashed(const std::string& name) const { return fs::exists(mac.trash().files() + "/" + name); }

    // Declared first, so it is built before the other members and outlives them.
    FakeMac mac;
    PerformOptions options;
    Rules rules;
};

// Two folders side by side: one with nothing to spare, which stays a single unit, and one with two
// entries that must stay, which is broken up just as far as they require.
TEST_F(SpaceMapRemovalTest, PlansSplitAFolderOnlyWhereSomethingMustStay) {
    const std::string clean = mac.folder(mac.inHome("Movies/clean"));
    for (int i = 0; i < 3; ++i) mac.file(clean + "/f" + std::to_string(i), "x");
    mac.file(clean + "/sub/g", "x");
    const std::string mixed = mac.folder(mac.inHome("Movies/mixed"));
    mac.file(mixed + "/a.mov", "x");
    mac.file(mixed + "/b.cloud", "");
    mac.file(mixed + "/keep/k", "x");
    mac.file(mixed + "/whole/w", "x");
    // Ignoring the folder is enough to spare it as one entry; the file k inside it is not reported
    // separately.
    rules.ignoreList.paths = {mixed + "/keep"};

    // The count of 4 is f0, f1, f2 and sub/g. The folder sub adds nothing to it.
    EXPECT_EQ(plan(clean, rules, {}).units, (std::vector<Unit>{{clean, true, 4, false}}));
    EXPECT_TRUE(plan(clean, rules, {}).spared.empty());

    const Plan split = plan(mixed, rules, {});
    std::vector<std::string> paths;
    for (const auto& unit : split.units) paths.push_back(unit.path);
    // Sorted because the order in which the walk meets entries is not part of what this test
    // promises. The spared entries are sorted below for the same reason.
    std::sort(paths.begin(), paths.end());
    // "whole" has nothing to spare and stays one unit, so its file w is not listed. "mixed" itself
    // is no unit, since moving it would take b.cloud and keep along.
    EXPECT_EQ(paths, (std::vector<std::string>{mixed + "/a.mov", mixed + "/whole"}));
    std::vector<Spared> spared = split.spared;
    std::sort(spared.begin(), spared.end(), [](const Spared& a, const Spared& b) { return a.path < b.path; });
    EXPECT_EQ(spared,
              (std::vector<Spared>{{mixed + "/b.cloud", Reason::cloudOnly}, {mixed + "/keep", Reason::ignored}}));

    // The path itself decides first; a path gone is an empty plan.
    EXPECT_EQ(plan(mixed + "/b.cloud", rules, {}).spared,
              (std::vector<Spared>{{mixed + "/b.cloud", Reason::cloudOnly}}));
    EXPECT_EQ(plan(mac.inHome("gone"), rules, {}), Plan{});
    // The drive's folder is empty, so the refusal can only come from the path being the drive's
    // root and not from anything found inside.
    const std::string drive = mac.folder(rules.cloud.iCloudDrive());
    EXPECT_EQ(plan(drive, rules, {}), (Plan{{}, {{drive, Reason::driveRoot}}}));
    // A cancelled plan is empty.
    for (int i = 0; i < 300; ++i) mac.file(clean + "/many/" + std::to_string(i), "");
    // The callback says "cancelled" from its first call. Comparing with Plan{} covers both lists:
    // a half-finished walk must not leave units behind that look like a complete answer.
    EXPECT_EQ(plan(clean, rules, [] { return true; }), Plan{});
}

// One locked file among eleven forces the split. The lock is needed only while plan runs, since
// the returned Plan already holds the answer.
TEST_F(SpaceMapRemovalTest, ALockedFileStaysAndTheRestGoesOneByOne) {
    const std::string folder = mac.folder(mac.inHome("Movies/withLocked"));
    for (int i = 0; i < 10; ++i) mac.file(folder + "/f" + std::to_string(i), "x");
    const std::string locked = mac.file(folder + "/locked", "x");
    const auto outcome = mac.lock(locked);
    if (!outcome) GTEST_SKIP() << outcome.reason;  // locking needs root, which CI has
    const Plan split = plan(folder, rules, {});
    // Unlocked before the expectations, so the file is not left locked whatever they find.
    mac.unlock(locked);
    // f0 to f9 each become a unit of their own, because the folder cannot move without taking the
    // locked file with it.
    EXPECT_EQ(split.units.size(), 10u);
    for (const auto& unit : split.units) EXPECT_FALSE(unit.isFolder);
    EXPECT_EQ(split.spared, (std::vector<Spared>{{locked, Reason::locked}}));
}

// The danger here is a walk that sees only loose.txt and concludes that the whole folder may go,
// which would carry Data along unseen.
TEST_F(SpaceMapRemovalTest, AFolderHidingAProtectedFolderNeverGoesWhole) {
    const std::string folder = mac.folder(mac.inHome("Library/Containers/Example"));
    mac.file(folder + "/loose.txt", "x");
    const std::string guarded = mac.folder(folder + "/Data");
    mac.file(guarded + "/private.db", "x");
    // The walk is never shown a folder whose listing is blocked; the access says it is there.
    AccessPolicy blocking = AccessPolicy::permissive();
    // Captures the path by value, so the installed policy does not depend on this test's local
    // variable.
    blocking.blocksListing = [guarded](std::string_view path) { return path == guarded; };
    AccessPolicy::install(blocking);
    rules.access.fullDiskAccess = false;
    // The second half of the setup: the policy hides Data from the walk, and this entry marks the
    // same folder as not granted. Plan has to combine the two to report it.
    rules.access.folders = {{guarded, false}};
    const Plan split = plan(folder, rules, {});
    // The policy is installed for the whole process, so the permissive one goes back before any
    // expectation is checked.
    AccessPolicy::install(AccessPolicy::permissive());
    EXPECT_EQ(split.units, (std::vector<Unit>{{folder + "/loose.txt", false, 1, false}}));
    EXPECT_EQ(split.spared, (std::vector<Spared>{{guarded, Reason::permission}}));
}

// Covers both shapes in one run: Trip has to be split around its placeholder, while Old moves as a
// single folder. Both must add to the same byte total.
TEST_F(SpaceMapRemovalTest, TheRunThroughTheExecutorMovesWhatMayGoAndCountsItsBytes) {
    const std::string folder = mac.folder(mac.inHome("Movies/Trip"));
    const auto one = mac.fileOfSize(folder + "/one.mov", 300'000);
    const auto two = mac.fileOfSize(folder + "/two.mov", 500'000);
    mac.file(folder + "/three.cloud", "");
    const std::string whole = mac.folder(mac.inHome("Old"));
    const auto old = mac.fileOfSize(whole + "/old.bin", 200'000);
    // The files' own blocks; a folder's own blocks are not counted.
    const std::int64_t expected = allocated(one) + allocated(two) + allocated(old);
    const std::vector<CleanItem> items = {ticked(folder), ticked(whole)};

    // The executor passes only the item and the options to a custom action, so the lambda supplies
    // this fixture's rules as the third argument.
    const auto custom = [this](const CleanItem& item, const PerformOptions& o) { return perform(item, o, rules); };
    const auto report = CleanupPerformer::perform(items, options, custom, CleanupPreflight::Runtime{}, std::nullopt,
                                                  SystemHelper::Client{}, {});
    // The message is built only when the expectation fails, that is, when there is a failure to
    // read, so front() is not called on an empty list.
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().reason;
    // Trip counts as processed although three.cloud stayed: a spared entry is not a failure.
    EXPECT_EQ(report.processedItemIDs, (std::set<std::string>{items[0].id, items[1].id}));
    EXPECT_EQ(report.freedBytes, expected) << "the completion must report what was moved";
    EXPECT_TRUE(trashed("one.mov"));
    EXPECT_TRUE(trashed("two.mov"));
    EXPECT_TRUE(trashed("Old"));
    EXPECT_TRUE(fs::exists(folder + "/three.cloud")) << "a cloud-only item stays, and so does its folder";
}

// The placeholder c.cloud splits the folder, which makes a.mov and b.mov separate units. One can
// then fail while the other has already moved.
TEST_F(SpaceMapRemovalTest, SomeUnitsFailingStillCountsTheOthers) {
    const std::string folder = mac.folder(mac.inHome("Movies/Mixed"));
    mac.fileOfSize(folder + "/a.mov", 100'000);
    mac.file(folder + "/b.mov", "x");
    mac.file(folder + "/c.cloud", "");
    Environment environment;
    // Refuses b.mov alone and hands other paths to the real removal, so a.mov truly lands in the
    // Trash and can be measured there.
    environment.trash = [](const std::string& path, const std::string& home) {
        if (path.find("b.mov") != std::string::npos) throw std::runtime_error("refused");
        CleanupPerformer::remove(path, DeletionMode::trash, home);
    };
    try {
        perform(ticked(folder), options, rules, environment);
        // A partial result must arrive as an exception; returning normally would hide that b.mov
        // stayed.
        FAIL() << "one unit failed";
    } catch (const Incomplete& incomplete) {
        // c.cloud appears in neither number: one unit moved, one failed, and the spared entry is
        // left out.
        EXPECT_EQ(incomplete.removed, 1);
        EXPECT_EQ(incomplete.failed, (std::vector<std::string>{"b.mov"}));
        // Measured at its new place, since a.mov no longer exists under the folder.
        EXPECT_EQ(incomplete.freedBytes, allocated(mac.trash().files() + "/a.mov"));
        // An assertion, because the next line reads the first element.
        ASSERT_EQ(incomplete.failures.size(), 1u);
        EXPECT_EQ(incomplete.failures.front().reason, "1 item was moved to the Trash; 1 could not be: b.mov (refused).")
            << "each name says why it stayed";
    }
    // Five failures, but just the first three are named. A reason's closing full stop is dropped,
    // so "x." becomes (x), and an empty reason leaves the name without brackets.
    EXPECT_EQ(Incomplete::describe(2, {"a", "b", "c", "d", "e"}, {"x.", "", "z", "w", "v"}),
              "2 items were moved to the Trash; 5 could not be: a (x), b, c (z).");
    // Without a list of reasons the names stand alone. Zero takes the plural wording.
    EXPECT_EQ(Incomplete::describe(0, {"a"}), "0 items were moved to the Trash; 1 could not be: a.");
}

// Another account's folder (here owned by uid 65533, mode 0755, in a folder only root may change)
// is not the user's to remove: asked as an unprivileged user, the run moves nothing and says why,
// by name, before anything is tried; the user's own file in their own folder goes.
TEST_F(SpaceMapRemovalTest, WhatTheUserMayNotRemoveStaysAndSaysWhy) {
    ::chmod(mac.root().c_str(), 0755);
    const std::string homes = mac.folder(mac.system("/homes"), 0755);
    const std::string other = mac.folder(homes + "/other", 0755);
    mac.file(other + "/notes.txt", "theirs");
    // Giving a file to another account needs root, so this assertion ends the test where that is
    // not allowed.
    ASSERT_EQ(::chown(other.c_str(), 65533, 65533), 0);
    ASSERT_EQ(::chown((other + "/notes.txt").c_str(), 65533, 65533), 0);
    const std::string mine = mac.folder(homes + "/mine", 0755);
    mac.file(mine + "/old.bin", "mine");
    // 65534 stands for the user asking, and 65533 for the other account.
    ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((mine + "/old.bin").c_str(), 65534, 65534), 0);
    const std::string readOnly = mac.folder(mine + "/read-only", 0555);
    ASSERT_EQ(::chown(readOnly.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);
    // The child reports through its exit status, with a different number for each step that can go
    // wrong, and the parent checks it against 0.
    const int status = testsupport::runUnprivileged([&]() -> int {
        if (permissionRefusal(mine + "/old.bin")) return 10;
        // Moving a folder elsewhere rewrites its "..": a read-only one of the user's cannot go.
        const auto readOnlyRefusal = permissionRefusal(readOnly);
        // A refusal alone is not enough: its text must mention "read-only", so being refused for
        // another reason also gives 15.
        if (!readOnlyRefusal || readOnlyRefusal->find("read-only") == std::string::npos) return 15;
        const auto refusal = permissionRefusal(other);
        if (!refusal || refusal->find("belongs to the account") == std::string::npos) return 11;
        try {
            perform(ticked(other), options, rules);
            return 12;
        } catch (const Incomplete& incomplete) {
            const std::string& text = incomplete.failures.front().reason;
            // Comparing the position with 0 makes this a "starts with" check; text that is absent
            // gives npos, which is not 0 either. The count of 0 moved is part of the required
            // text.
            if (text.find("0 items were moved to the Trash; 1 could not be: other (This item belongs to the account") !=
                0) {
                return 13;
            }
        } catch (const std::exception&) {
            return 14;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    // Checked by the parent, which kept its rights, to show that the refused run left the file in
    // place.
    EXPECT_TRUE(fs::exists(other + "/notes.txt"));
}

// In a folder every account may write, only the sticky bit keeps another account's item from
// the user: with it the item is refused, with any other bit beside the write bits it may go.
TEST_F(SpaceMapRemovalTest, OnlyTheStickyBitKeepsAnotherAccountsItem) {
    ::chmod(mac.root().c_str(), 0755);
    const std::string shared = mac.folder(mac.system("/shared"), 0755);
    // The modes are octal. All four let everybody write; they differ in the leading digit, so
    // 02777 and 04777 show that just any special bit is not enough to refuse.
    const struct {
        mode_t mode;
        bool refused;
    } cases[] = {{01777, true}, {0777, false}, {02777, false}, {04777, false}};
    std::vector<std::string> items;
    for (const auto& c : cases) {
        // to_string writes the mode in decimal, so 01777 gives the folder "mode-1023". The names
        // only need to differ.
        const std::string folder = mac.folder(shared + "/mode-" + std::to_string(c.mode), 0755);
        const std::string item = mac.file(folder + "/theirs.txt", "theirs");
        ASSERT_EQ(::chown(folder.c_str(), 65533, 65533), 0);
        ASSERT_EQ(::chown(item.c_str(), 65533, 65533), 0);
        // The mode is set last, after the file is created and the owners are changed, so none of
        // those steps can disturb the bits under test.
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        items.push_back(item);
    }
    const int status = testsupport::runUnprivileged([&]() -> int {
        for (std::size_t at = 0; at < items.size(); ++at) {
            // Returns at the first mismatch. `items` and `cases` share their index, so a status of
            // 12 means the third case, 02777.
            if (permissionRefusal(items[at]).has_value() != cases[at].refused) return 10 + static_cast<int>(at);
        }
        return 0;
    });
    EXPECT_EQ(status, 0) << "the case that went wrong is status - 10";
}

// Goes through the refusals by kind: nothing left to move, a synced item without confirmation, and
// an item whose paths have the wrong form.
TEST_F(SpaceMapRemovalTest, RefusalsComeBeforeAnythingMoves) {
    const std::string onlyCloud = mac.folder(mac.inHome("Movies/Cloud"));
    mac.file(onlyCloud + "/x.cloud", "");
    // The folder's one entry is spared, so no unit remains. That is an error and not a success
    // with 0 bytes.
    EXPECT_THROW(perform(ticked(onlyCloud), options, rules), ActionError);

    const std::string documents = mac.inHome("Documents");
    rules.cloud.syncedHomeFolders = {documents};
    const auto synced = mac.file(documents + "/report.txt", "x");
    try {
        perform(ticked(synced), options, rules);
        FAIL() << "a synced item needs the user's confirmation";
    } catch (const ActionError& error) {
        EXPECT_EQ(error.kind(), ActionError::Kind::cloudNotConfirmed);
    }
    EXPECT_TRUE(fs::exists(synced));
    auto confirmed = ticked(synced);
    confirmed.tags.insert("user-confirmed");
    // Measured before the move, because afterwards the path no longer exists.
    const std::int64_t bytes = allocated(synced);
    EXPECT_EQ(perform(confirmed, options, rules), bytes);
    EXPECT_TRUE(trashed("report.txt"));

    // report.txt is already in the Trash by now; what counts here is the number of paths, since an
    // item must carry exactly one.
    auto twoPaths = ticked(synced);
    twoPaths.paths.push_back("/x");
    EXPECT_THROW(perform(twoPaths, options, rules), CleanupPreflight::Failure);
    auto relative = ticked("relative/path");
    EXPECT_THROW(perform(relative, options, rules), CleanupPreflight::Failure);
}

// Does not use the fixture, so no tree is set up. The paths given to the custom action are never
// meant to be reached, as each call must be refused for its action.
TEST(SpaceMapDefinition, RecordAndCustomAction) {
    const auto d = SpaceMapDefinition::definition();
    EXPECT_EQ(d.module, ModuleKind::spaceMap);
    EXPECT_EQ(d.completeTitle, "Space freed up!");
    EXPECT_EQ(d.activity, "spaceMap");
    EXPECT_EQ(d.storage, StorageKind::personalFiles);
    EXPECT_TRUE(d.usesTarget);
    EXPECT_TRUE(d.wantsFullDiskAccess);
    // With no category there is no title to show, and the headline has to be empty; with one, it
    // is that category's title.
    EXPECT_EQ(d.headline(ScanResult{}), "");
    ScanResult result;
    result.categories.push_back(CleanCategory{.id = "spaceMap", .title = "Data"});
    EXPECT_EQ(d.headline(result), "Data");
    EXPECT_EQ(d.scanners(ScanContext{}).size(), 1u);

    CleanItem item;
    item.name = "x";
    item.paths = {"/nowhere"};
    item.action = ItemActions::Custom{"SpaceMapRemove"};
    try {
        d.customAction(item, PerformOptions{});
        FAIL() << "the id is compared exactly";
    } catch (const AppActions::ActionError& error) {
        EXPECT_EQ(std::string(error.what()), "Unsupported Space Map action. Scan again before continuing.");
    }
    // An action of a different type is refused with the same error as a custom action with the
    // wrong id.
    item.action = ItemActions::Remove{};
    EXPECT_THROW(d.customAction(item, PerformOptions{}), AppActions::ActionError);
}

}  // namespace
}  // namespace sorvanto::SpaceMapRemoval
