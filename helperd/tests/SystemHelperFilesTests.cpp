// The daemon's file work in this process, on throw-away folders: counting, links, locks,
// mounts, depth, names that are not UTF-8, targets swapped after the policy check, and a
// removal racing an adversary that swaps links in.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "helperd/SystemHelperFiles.h"
#include "helperd/tests/HelperTestSupport.h"
#include "platform/FileFlags.h"

using namespace sorvanto;
using namespace sorvanto::HelperDaemon::fixtures;
using SystemHelperFiles::Failure;
using SystemHelperFiles::Totals;
using SystemHelperPolicy::Target;

namespace {

// The cancel question for run() in tests that let the work go on to its end.
const auto never = [] { return false; };

// Each test gets two sibling folders: cache is what is measured or emptied, and outside holds what
// must survive even when links or mounts in the cache lead to it.
class HelperFiles : public testing::Test {
protected:
    void SetUp() override {
        base = makeTemporaryFolder("helperd-files");
        cache = base + "/cache";
        outside = base + "/outside";
        makeDirectories(cache);
        makeDirectories(outside);
    }
    void TearDown() override { removeTree(base); }

    // The third argument of run() chooses the work: false measures, true removes. The Totals that
    // come back hold bytes, files and kept entries, in that order.
    Totals measure(const std::string& path, Target target = Target::cacheDirectory) {
        return SystemHelperFiles::run(path, target, false, never);
    }
    Totals remove(const std::string& path, Target target = Target::cacheDirectory) {
        return SystemHelperFiles::run(path, target, true, never);
    }
    void requireRoot() {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root (file flags, mounts); CI runs the tests as root";
    }
    void lockOrSkip(const std::string& path, std::uint32_t flags = FileFlags::kUserImmutable) {
        if (!setFlags(path, flags)) GTEST_SKIP() << "the file system of " << path << " keeps no immutable flag";
    }

    std::string base, cache, outside;
};

TEST_F(HelperFiles, HardLinksAreMeasuredOnceAndFreedWithTheLastLink) {
    writeFile(cache + "/a", 20000);
    ASSERT_EQ(::link((cache + "/a").c_str(), (cache + "/b").c_str()), 0);
    writeFile(cache + "/c", 5000);
    const auto a = allocatedBytes(cache + "/a"), c = allocatedBytes(cache + "/c");

    // The names a and b are one file, so measuring finds 2 files. Removal counts names, hence 3,
    // but a's bytes are added only once, when its last name goes, so both sums are a + c.
    EXPECT_EQ(measure(cache), (Totals{a + c, 2, 0}));
    EXPECT_EQ(remove(cache), (Totals{a + c, 3, 0}));
    EXPECT_TRUE(exists(cache)) << "the cache folder itself stays";
    EXPECT_EQ(countFiles(cache), 0u);
}

TEST_F(HelperFiles, ALinkFromTheCacheIsRemovedAsALinkAndItsTargetNeverCounted) {
    writeFile(outside + "/precious", 50000);
    makeDirectories(outside + "/folder");
    writeFile(outside + "/folder/precious", 50000);
    ASSERT_EQ(::symlink((outside + "/precious").c_str(), (cache + "/to-file").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/folder").c_str(), (cache + "/to-folder").c_str()), 0);
    // Only the space of the two links is expected. Following either one would add the bytes of a
    // 50000-byte file, and a removal that followed them would fail the reads at the end.
    const auto links = allocatedBytes(cache + "/to-file") + allocatedBytes(cache + "/to-folder");

    EXPECT_EQ(measure(cache), (Totals{links, 2, 0}));
    EXPECT_EQ(remove(cache), (Totals{links, 2, 0}));
    EXPECT_FALSE(exists(cache + "/to-file"));
    EXPECT_EQ(readFile(outside + "/precious").size(), 50000u);
    EXPECT_EQ(readFile(outside + "/folder/precious").size(), 50000u);
}

TEST_F(HelperFiles, NestedFoldersAreEmptiedAndRemovedButTheRootStays) {
    std::int64_t bytes = 0;
    std::string folder = cache;
    for (int level = 0; level < 5; ++level) {
        // The path grows with each pass, so every level lies inside the one before it.
        folder += "/level" + std::to_string(level);
        makeDirectories(folder);
        for (int i = 0; i < 3; ++i) {
            writeFile(folder + "/f" + std::to_string(i), 1000 * (level + 1));
            bytes += allocatedBytes(folder + "/f" + std::to_string(i));
        }
    }
    // 5 levels of 3 files make 15. The folders add neither to the file count nor to the bytes.
    EXPECT_EQ(measure(cache), (Totals{bytes, 15, 0}));
    EXPECT_EQ(remove(cache), (Totals{bytes, 15, 0}));
    EXPECT_TRUE(std::filesystem::is_empty(cache));
}

TEST_F(HelperFiles, LockedEntriesAreKeptAndLockedFoldersNeverEntered) {
    requireRoot();
    writeFile(cache + "/immutable", 4096);
    writeFile(cache + "/append-only", 4096);
    makeDirectories(cache + "/locked-folder");
    // Written before its folder is locked, since an immutable folder takes no new entries.
    writeFile(cache + "/locked-folder/inside", 4096);
    writeFile(cache + "/plain", 4096);
    lockOrSkip(cache + "/immutable");
    lockOrSkip(cache + "/append-only", FileFlags::kUserAppend);
    lockOrSkip(cache + "/locked-folder");
    // The files are all 4096 bytes long, so the space of this one stands for each of them in the
    // totals.
    const auto file = allocatedBytes(cache + "/plain");

    // Measuring counts locked files (their flags are not looked at) but never enters a locked folder.
    EXPECT_EQ(measure(cache), (Totals{3 * file, 3, 1}));
    // Only plain goes. The three kept entries are the immutable file, the append-only file and the
    // locked folder; the file inside that folder is not counted, because the folder is not
    // entered.
    EXPECT_EQ(remove(cache), (Totals{file, 1, 3}));
    EXPECT_TRUE(exists(cache + "/immutable"));
    EXPECT_TRUE(exists(cache + "/append-only"));
    EXPECT_TRUE(exists(cache + "/locked-folder/inside"));
    EXPECT_FALSE(exists(cache + "/plain"));
}

TEST_F(HelperFiles, FoldersBelowTheDepthLimitAreNotEntered) {
    // A file in the root and in each of 100 nested folders.
    std::string folder = cache;
    writeFile(folder + "/f", 10);
    // The index is the depth: levels[0] is the cache itself and levels[100] the deepest folder.
    std::vector<std::string> levels = {folder};
    for (int level = 1; level <= 100; ++level) {
        folder += "/d";
        levels.push_back(folder);
    }
    makeDirectories(folder);
    for (std::size_t level = 1; level < levels.size(); ++level) writeFile(levels[level] + "/f", 10);
    const auto file = allocatedBytes(cache + "/f");

    // Walks run at depths 0 to 96; the folder at level 97 is listed but not entered.
    const auto limit = static_cast<std::size_t>(SystemHelperFiles::kDepthLimit);
    // The files at levels 0 to 96 make 97, and the folder at level 97 is the one kept entry. The 4
    // files at levels 97 to 100 appear in neither count.
    EXPECT_EQ(measure(cache), (Totals{97 * file, 97, 1}));
    // The folders at levels 1 to 96 also stay, since each still holds the next, but they are not
    // counted as kept: only the folder that was not entered is.
    EXPECT_EQ(remove(cache), (Totals{97 * file, 97, 1}));
    EXPECT_FALSE(exists(levels[limit] + "/f"));
    EXPECT_TRUE(exists(levels[limit + 1] + "/f"));
    EXPECT_TRUE(exists(levels[limit + 1]));
}

TEST_F(HelperFiles, AnotherFileSystemMountedInsideIsNotEntered) {
    requireRoot();
    makeDirectories(cache + "/mounted");
    writeFile(cache + "/plain", 4096);
    std::string why;
    auto mount = Mount::tmpfs(cache + "/mounted", why);
    if (!mount) GTEST_SKIP() << why;
    // Written after the mount, so the file lies on the tmpfs and not in the folder beneath it.
    writeFile(cache + "/mounted/on-the-other-volume", 4096);
    const auto file = allocatedBytes(cache + "/plain");

    // The mount point counts as one kept entry, and the file on it adds nothing to the bytes or
    // the file count.
    EXPECT_EQ(measure(cache), (Totals{file, 1, 1}));
    EXPECT_EQ(remove(cache), (Totals{file, 1, 1}));
    EXPECT_TRUE(exists(cache + "/mounted/on-the-other-volume"));
}

TEST_F(HelperFiles, ABindMountOfAFolderOnTheSameDeviceIsNotEnteredEither) {
    requireRoot();
    writeFile(outside + "/precious", 4096);
    makeDirectories(cache + "/bound");
    std::string why;
    // A bind mount shows the same file system at a second place, so comparing device numbers alone
    // would not reveal it as a mount.
    auto mount = Mount::bind(outside, cache + "/bound", why);
    if (!mount) GTEST_SKIP() << why;

    EXPECT_EQ(remove(cache), (Totals{0, 0, 1}));
    EXPECT_TRUE(exists(outside + "/precious"));
}

TEST_F(HelperFiles, NamesThatAreNotUtf8AreTheirOwnEntries) {
    // "a\xff" would decode to "a\uFFFD", which is the other entry's name.
    const std::string invalid = cache + "/a\xff";
    const std::string replacement = cache + "/a\xef\xbf\xbd";
    writeFile(invalid, 3000);
    // The two sizes differ, so treating both names as one entry would give the wrong sum: one file
    // would be counted twice and the other missed.
    writeFile(replacement, 9000);
    const auto bytes = allocatedBytes(invalid) + allocatedBytes(replacement);

    EXPECT_EQ(measure(cache), (Totals{bytes, 2, 0}));
    EXPECT_EQ(remove(cache), (Totals{bytes, 2, 0}));
    EXPECT_FALSE(exists(invalid));
    EXPECT_FALSE(exists(replacement));
}

TEST_F(HelperFiles, ARemovalStopsAtTheNextEntryOnceCancelled) {
    makeDirectories(cache + "/inner");
    for (int i = 0; i < 40; ++i) writeFile(cache + "/inner/f" + std::to_string(i), 10);
    // There are 50 files and the inner folder, so 51 entries, well over the 25 that are let
    // through. The order of listing is not fixed, which is why the checks below allow ranges.
    for (int i = 0; i < 10; ++i) writeFile(cache + "/g" + std::to_string(i), 10);
    int asked = 0;
    // Asked once before each entry: the first 25 answers are no, then yes.
    const auto totals = SystemHelperFiles::run(cache, Target::cacheDirectory, true, [&] { return ++asked > 25; });
    // One more question when the yes came inside the inner folder: its parent asks again and stops.
    EXPECT_GE(asked, 26);
    EXPECT_LE(asked, 27);
    // 25 entries were handled; one of them may have been the inner folder itself.
    EXPECT_GE(totals.files, 24);
    // For example, 4 outer files, the inner folder and 20 of its files use up the 25 answers of
    // no, which gives 4 + 20 = 24 files.
    EXPECT_LE(totals.files, 25);
    // The totals must describe the part that was done: files counted as removed plus files still
    // on disk give the 50 that were written.
    EXPECT_EQ(totals.files + static_cast<std::int64_t>(countFiles(cache)), 50);
    EXPECT_EQ(totals.kept, 0);
}

TEST_F(HelperFiles, OpenVerifiedRefusesLinksAnywhereOnThePath) {
    makeDirectories(outside + "/real/Caches/x");
    ASSERT_EQ(::symlink((outside + "/real/Caches/x").c_str(), (cache + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/real").c_str(), (base + "/through").c_str()), 0);
    writeFile(cache + "/file", 10);

    struct Case {
        std::string path;
        Failure expected;
    };
    const Case cases[] = {
        {cache + "/link", Failure::changed()},             // the folder swapped for a link
        {base + "/through/Caches/x", Failure::changed()},  // a link further up the path
        {cache + "/file", Failure::changed()},             // not a folder
        {cache + "/missing", Failure::io(ENOENT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            SystemHelperFiles::openVerified(c.path);
            // Reached only if no exception was thrown, so a path that opens fails the test.
            ADD_FAILURE() << "opened";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, c.expected);
            EXPECT_STREQ(failure.what(), c.expected.what());
        }
    }
    // The text carries the error number, so failures with different causes can be told apart by
    // what().
    EXPECT_STREQ(Failure::io(13).what(), "io(13)");
    // The real cache folder opens, which shows that the refusals above come from the last parts of
    // those paths and not from the temporary folder they share.
    EXPECT_NO_THROW(SystemHelperFiles::openVerified(cache));
}

TEST_F(HelperFiles, OneFileIsMeasuredOrRemovedInItsVerifiedFolder) {
    writeFile(cache + "/single.log", 12000);
    writeFile(cache + "/linked.log", 12000);
    // The second name lies outside the cache, so removing linked.log takes away a name without
    // freeing the file.
    ASSERT_EQ(::link((cache + "/linked.log").c_str(), (outside + "/other-name").c_str()), 0);
    const auto size = allocatedBytes(cache + "/single.log");

    EXPECT_EQ(measure(cache + "/single.log", Target::logFile), (Totals{size, 1, 0}));
    EXPECT_EQ(remove(cache + "/single.log", Target::logFile), (Totals{size, 1, 0}));
    EXPECT_FALSE(exists(cache + "/single.log"));
    // Another link keeps the space in use.
    EXPECT_EQ(remove(cache + "/linked.log", Target::cacheFile), (Totals{0, 1, 0}));
    EXPECT_TRUE(exists(outside + "/other-name"));
}

// A single-file target must still be a regular file when the work starts. A folder or a link in
// its place gives changed(), while a missing file or a missing parent folder gives the ENOENT
// error.
TEST_F(HelperFiles, AFileTargetThatChangedAfterTheCheckIsNotTouched) {
    makeDirectories(cache + "/now-a-folder.log");
    writeFile(outside + "/precious", 100);
    ASSERT_EQ(::symlink((outside + "/precious").c_str(), (cache + "/now-a-link.log").c_str()), 0);

    struct Case {
        std::string path;
        Failure expected;
    };
    const Case cases[] = {
        {cache + "/now-a-folder.log", Failure::changed()},
        {cache + "/now-a-link.log", Failure::changed()},
        {cache + "/gone.log", Failure::io(ENOENT)},
        {outside + "/no-folder/x.log", Failure::io(ENOENT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Measuring has to refuse the same paths as removing, with the same failure.
        for (bool removing : {false, true}) {
            try {
                SystemHelperFiles::run(c.path, Target::logFile, removing, never);
                ADD_FAILURE() << "accepted";
            } catch (const Failure& failure) {
                EXPECT_EQ(failure, c.expected);
            }
        }
    }
    EXPECT_EQ(readFile(outside + "/precious").size(), 100u);
    // The link itself stays too. Inside a cache folder a link is an entry to remove, but as the
    // named target it is a sign of change.
    EXPECT_TRUE(exists(cache + "/now-a-link.log"));
}

TEST_F(HelperFiles, ALockedFileTargetIsKeptWithoutError) {
    requireRoot();
    writeFile(cache + "/locked.log", 4096);
    lockOrSkip(cache + "/locked.log");
    // As a target of its own, a locked file measures as nothing, whereas a walk through a folder
    // counts it. Removal then reports it as the one kept entry and does not throw.
    EXPECT_EQ(measure(cache + "/locked.log", Target::logFile), (Totals{0, 0, 0}));
    EXPECT_EQ(remove(cache + "/locked.log", Target::logFile), (Totals{0, 0, 1}));
    EXPECT_TRUE(exists(cache + "/locked.log"));
}

TEST_F(HelperFiles, AFileMountedOverTheTargetIsAnotherFileSystem) {
    requireRoot();
    writeFile(cache + "/mounted.log", 100);
    writeFile(outside + "/precious", 100);
    std::string why;
    auto mount = Mount::bind(outside + "/precious", cache + "/mounted.log", why);
    if (!mount) GTEST_SKIP() << why;
    // Both paths lie in the same temporary folder, so the mount has to be noticed although no
    // other device is involved. The target is refused with an exception, not counted as kept.
    EXPECT_THROW(remove(cache + "/mounted.log", Target::logFile), Failure);
    EXPECT_EQ(readFile(outside + "/precious").size(), 100u);
}

// An adversary keeps swapping the cache's sub-folders for links to a folder outside while
// removals run: whatever the interleaving, nothing outside is ever touched.
TEST_F(HelperFiles, LinksSwappedInDuringARemovalNeverLeadOutside) {
    for (int i = 0; i < 20; ++i) writeFile(outside + "/victim" + std::to_string(i), 100);
    constexpr int kFolders = 8;
    for (int round = 0; round < 40; ++round) {
        // Each round builds 8 folders with 20 files each, so a removal has 160 files to work
        // through while the swaps go on.
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = cache + "/s" + std::to_string(f);
            std::filesystem::create_directories(folder + "/deeper");
            for (int i = 0; i < 20; ++i) writeFile(folder + "/deeper/f" + std::to_string(i), 10);
        }
        std::atomic<bool> stop{false};
        std::thread adversary([&] {
            unsigned n = 0;
            while (!stop.load()) {
                // The counter goes round s0 to s7, so every folder is swapped again and again
                // during one removal.
                const std::string folder = cache + "/s" + std::to_string(n++ % kFolders);
                const std::string away = folder + ".away";
                // The rename fails once the removal has deleted the folder; the loop then moves on
                // to the next. Otherwise the folder's name leads outside until the unlink below.
                // The link put into the moved folder comes back with it, so the removal can meet a
                // link at that level as well.
                if (::rename(folder.c_str(), away.c_str()) != 0) continue;
                ::symlink(outside.c_str(), folder.c_str());
                ::symlink(outside.c_str(), (away + "/deeper.link").c_str());
                ::unlink(folder.c_str());
                ::rename(away.c_str(), folder.c_str());
            }
        });
        // Either ending is accepted and the totals are ignored, because they depend on the timing.
        // What counts is the check of the victims.
        try {
            remove(cache);
        } catch (const Failure&) {
        }
        stop.store(true);
        // The thread must have ended before the cache is cleared and rebuilt, or it would go on
        // swapping folders during the clean-up.
        adversary.join();
        removeTree(cache);
        makeDirectories(cache);
        // Checked after every round, so that a failure names the round in which a victim was lost.
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(exists(outside + "/victim" + std::to_string(i))) << "round " << round;
    }
}

}  // namespace
