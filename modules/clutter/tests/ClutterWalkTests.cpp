/*
 * Walks small trees on disk and checks which files and packages the Clutter walk collects, which
 * folders it records as unreadable or blocked, and in what order results arrive. Each test builds
 * a tree, makes rules for a home and a root, and runs the walk with a low size limit so that tiny
 * files count. Most compare sets of paths; the order test compares lists with a plain depth-first
 * walk. The others cover links, ignored folders, file flags, cancellation, progress and missing
 * permissions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "model/FileWalker.h"
#include "modules/clutter/ClutterWalk.h"
#include "tests/support/FakeMac.h"
#include "tests/support/Subprocess.h"

namespace sorvanto {
namespace clutter_walk_tests {

using testsupport::FakeMac;

constexpr std::int64_t kMinimum = 1000;

// The options used throughout: just the size limit is lowered to 1000 bytes, and all else keeps
// its default. Tests that need flags, progress or cancellation add them to a copy.
ClutterWalk::Options smallFiles() {
    ClutterWalk::Options options;
    options.minimumSize = kMinimum;
    return options;
}

// A set drops the order of the walk, so tests using it check what was found and not when. Order is
// checked separately with lists.
std::set<std::string> filePaths(const ClutterWalk::Result& result) {
    std::set<std::string> paths;
    for (const auto& file : result.files) paths.insert(file.path);
    return paths;
}

std::set<std::string> packagePaths(const ClutterWalk::Result& result) {
    std::set<std::string> paths;
    for (const auto& package : result.packages) paths.insert(package.path);
    return paths;
}

TEST(ClutterWalk, FolderRulesDecideWhatIsEnteredAndWhatIsAPackage) {
    FakeMac mac;
    const std::string home = mac.home();
    const std::string docs = home + "/Documents";
    // Creates a file of exactly the minimum size and returns its path. Every expected file
    // therefore also shows that the limit is inclusive.
    const auto big = [&](const std::string& relative) { return mac.fileOfSize(docs + "/" + relative, kMinimum); };
    const std::set<std::string> expected{
        big("kept.mov"),
        big("pods/inside.mov"),    // only "Pods" with that capitalisation is skipped
        big("bundle/inside.mov"),  // a "bundle" folder not inside "vendor"
        big("Projects/vendored/bundle/x.mov"),
        big("exactly.bin"),
        big("Photo.JPG"),
    };
    // All of these are large enough, so only a name rule can keep them out: skipped folders in any
    // capitalisation for caches, hidden names, "vendor/bundle" as a pair, and developer files.
    for (const char* skipped : {"Caches/a.mov", "CACHE/a.mov", "Code Cache/a.mov", "Pods/a.mov", "node_modules/a.mov",
                                ".hidden/a.mov", "vendor/bundle/a.mov", "Art.xcassets/a.mov", "Strings.lproj/a.mov",
                                "Kit.framework/a.mov", "Notes.JSON", ".secret.mov", "Info.plist"}) {
        big(skipped);
    }
    // One byte under the limit, the counterpart of exactly.bin.
    mac.fileOfSize(docs + "/small.mov", kMinimum - 1);
    // A package is recorded as a whole: the library, the application and the Pages document appear
    // among the packages, and the files inside them must not appear among the files.
    mac.folder(docs + "/Trip.photoslibrary/Masters");
    big("Trip.photoslibrary/Masters/a.heic");
    mac.app(docs, {.name = "Editor", .bundleIdentifier = "com.example.editor"});
    big("Report.pages/Data/image.png");
    big("Library-not/x.mov");
    mac.fileOfSize(home + "/Library/Mail/a.mov", kMinimum);  // the home Library is off limits

    const ClutterRules rules(home, home);
    const auto result = ClutterWalk::run(home, rules, ScanAccess::unrestricted(), {}, smallFiles());
    std::set<std::string> want = expected;
    // "Library-not" only begins like an excluded name, so its file is expected along with the
    // others.
    want.insert(docs + "/Library-not/x.mov");
    EXPECT_EQ(filePaths(result), want);
    EXPECT_EQ(packagePaths(result),
              (std::set<std::string>{docs + "/Trip.photoslibrary", docs + "/Editor.app", docs + "/Report.pages"}));
    EXPECT_TRUE(result.unreadable.empty());
    EXPECT_TRUE(result.blocked.empty());
}

TEST(ClutterWalk, LinksAreNeverFollowedAndHardLinksAreEachRecorded) {
    FakeMac mac;
    const std::string home = mac.home();
    const std::string target = mac.fileOfSize(home + "/Movies/film.mov", 5000);
    mac.symlink(target, home + "/Desktop/film-link.mov");
    // A link to a folder: following it would list film.mov again under Desktop/movies-link.
    mac.symlink(home + "/Movies", home + "/Desktop/movies-link");
    const std::string second = mac.hardLink(target, home + "/Desktop/film-again.mov");

    const auto result = ClutterWalk::run(home, ClutterRules(home, home), ScanAccess::unrestricted(), {}, smallFiles());
    ASSERT_EQ(filePaths(result), (std::set<std::string>{target, second}));
    // Either name may come first, so the checks compare the two entries with each other instead of
    // expecting an order.
    const auto& a = result.files[0];
    const auto& b = result.files[1];
    EXPECT_EQ(a.device, b.device);
    EXPECT_EQ(a.inode, b.inode);
    EXPECT_EQ(a.linkCount, 2u);
    EXPECT_EQ(a.logicalSize, 5000);
    EXPECT_GT(a.size, 0);
}

TEST(ClutterWalk, RootRulesIgnoreListAndMissingRoot) {
    FakeMac mac;
    const std::string hiddenRoot = mac.folder(mac.home() + "/.stash");
    const std::string inside = mac.fileOfSize(hiddenRoot + "/film.mov", kMinimum);
    // The rules are made for the same hidden folder that is walked, as a scan of a chosen folder
    // would do.
    const ClutterRules rules(mac.home(), hiddenRoot);
    // A hidden root is walked: the name rules never apply to the root.
    EXPECT_EQ(filePaths(ClutterWalk::run(hiddenRoot, rules, ScanAccess::unrestricted(), {}, smallFiles())),
              std::set<std::string>{inside});
    // An ignored root, or one below an ignored folder, yields nothing.
    EXPECT_TRUE(ClutterWalk::run(hiddenRoot, rules, ScanAccess::unrestricted(), IgnoreList{{hiddenRoot}}, smallFiles())
                    .files.empty());
    EXPECT_TRUE(ClutterWalk::run(hiddenRoot, rules, ScanAccess::unrestricted(), IgnoreList{{mac.home()}}, smallFiles())
                    .files.empty());
    // Ignored files and folders below the root are left out.
    const std::string other = mac.fileOfSize(hiddenRoot + "/keep/other.mov", kMinimum);
    const auto ignored =
        ClutterWalk::run(hiddenRoot, rules, ScanAccess::unrestricted(), IgnoreList{{inside}}, smallFiles());
    EXPECT_EQ(filePaths(ignored), std::set<std::string>{other});
    // A missing root gives a wholly empty result: it is not listed as unreadable or blocked, so a
    // caller has to notice the missing folder by itself.
    EXPECT_EQ(ClutterWalk::run(mac.home() + "/missing", rules, ScanAccess::unrestricted(), {}, smallFiles()),
              ClutterWalk::Result{});
    // A root that is a single file is judged by the file rules.
    EXPECT_EQ(filePaths(ClutterWalk::run(inside, rules, ScanAccess::unrestricted(), {}, smallFiles())),
              std::set<std::string>{inside});
}

TEST(ClutterWalk, BlockedFoldersAreRecordedByTheirProtectedFolder) {
    FakeMac mac;
    const std::string home = mac.home();
    // One file lies directly in the blocked folder and one a level deeper, yet the result must
    // name Desktop once and never Shots.
    mac.fileOfSize(home + "/Desktop/Shots/a.mov", kMinimum);
    mac.fileOfSize(home + "/Desktop/b.mov", kMinimum);
    const std::string kept = mac.fileOfSize(home + "/Movies/c.mov", kMinimum);
    ScanAccess access;
    access.fullDiskAccess = false;
    // The second value says whether the folder can be read: Desktop is refused, Movies is allowed,
    // and anything not listed is left to the walk.
    access.folders = {{home + "/Desktop", false}, {home + "/Movies", true}};
    const auto result = ClutterWalk::run(home, ClutterRules(home, home), access, {}, smallFiles());
    EXPECT_EQ(filePaths(result), std::set<std::string>{kept});
    EXPECT_EQ(result.blocked, std::vector<std::string>{home + "/Desktop"});
}

TEST(ClutterWalk, FlagsOfHiddenAndCloudOnlyEntries) {
    FakeMac mac;
    const std::string home = mac.home();
    const std::string placeholder = mac.fileOfSize(home + "/Documents/placeholder.mov", kMinimum);
    mac.fileOfSize(home + "/Documents/CloudFolder/inside.mov", kMinimum);
    mac.fileOfSize(home + "/Documents/HiddenFolder/inside.mov", kMinimum);
    mac.fileOfSize(home + "/Documents/hidden.mov", kMinimum);
    auto options = smallFiles();
    // Supplies flags by path in place of those on disk, which lets the test mark entries as hidden
    // or cloud-only without help from the file system.
    options.flags = [&](const std::string& path, bool) -> std::uint32_t {
        if (path == placeholder || path == home + "/Documents/CloudFolder") return ClutterRules::kDatalessFlag;
        if (path == home + "/Documents/HiddenFolder" || path == home + "/Documents/hidden.mov")
            return ClutterRules::kHiddenFlag;
        return 0;
    };
    const auto result = ClutterWalk::run(home, ClutterRules(home, home), ScanAccess::unrestricted(), {}, options);
    // A cloud-only file is collected with its flag; a cloud-only folder is neither entered nor recorded.
    ASSERT_EQ(filePaths(result), std::set<std::string>{placeholder});
    // The flag has to travel with the file, so that later steps can tell a placeholder from a file
    // whose content is present.
    EXPECT_EQ(result.files[0].flags, ClutterRules::kDatalessFlag);
    EXPECT_TRUE(result.packages.empty());
}

// Folders near the root are walked side by side; what they hold is put back where they stand,
// so files and packages come in the order of one depth-first walk.
TEST(ClutterWalk, FilesAndPackagesComeInTheOrderOfOneWalk) {
    FakeMac mac;
    const std::string root = mac.folder(mac.home() + "/Tree");
    // Four branches with three subfolders each, mixing files, packages and deeper folders at every
    // level, so that results gathered side by side would come out shuffled if they were simply
    // appended.
    for (int a = 0; a < 4; ++a) {
        const std::string first = root + "/a" + std::to_string(a);
        mac.fileOfSize(root + "/f" + std::to_string(a), kMinimum);
        for (int b = 0; b < 3; ++b) {
            const std::string second = first + "/b" + std::to_string(b);
            mac.fileOfSize(first + "/g" + std::to_string(b), kMinimum);
            mac.folder(second + "/Tool" + std::to_string(b) + ".app");
            for (int c = 0; c < 3; ++c) {
                mac.fileOfSize(second + "/h" + std::to_string(c), kMinimum);
                mac.fileOfSize(second + "/c" + std::to_string(c) + "/d/deep" + std::to_string(c), kMinimum);
            }
        }
    }
    std::vector<std::string> expectedFiles;
    std::vector<std::string> expectedPackages;
    // The reference order comes from a plain walk of the same unchanged tree, which makes the test
    // independent of the order in which the file system lists names. Folders ending in .app are
    // noted and not entered, as the Clutter walk does. The length check comes first because size()
    // - 4 would wrap around for a shorter path.
    FileWalker::walk(root, false, [&](const FileWalker::Entry& entry) {
        if (entry.isRegularFile) expectedFiles.push_back(entry.path);
        if (entry.isDirectory && entry.path.size() > 4 && entry.path.substr(entry.path.size() - 4) == ".app") {
            expectedPackages.push_back(entry.path);
            return FileWalker::Decision::skipDescendants;
        }
        return FileWalker::Decision::proceed;
    });
    const auto result =
        ClutterWalk::run(root, ClutterRules(mac.home(), root), ScanAccess::unrestricted(), {}, smallFiles());
    std::vector<std::string> files;
    for (const auto& file : result.files) files.push_back(file.path);
    std::vector<std::string> packages;
    for (const auto& package : result.packages) packages.push_back(package.path);
    // 4 files at the top, 12 in the first level and 72 below (12 subfolders with 3 "h" and 3
    // "deep" files each) make 88. This guards against two lists that agree only because both are
    // empty.
    EXPECT_EQ(files.size(), 4u + 4 * 3 + 4 * 3 * 6);
    EXPECT_EQ(files, expectedFiles);
    EXPECT_EQ(packages, expectedPackages);
    EXPECT_TRUE(result.unreadable.empty());
}

TEST(ClutterWalk, CancellationAndProgressFollowTheEntryCount) {
    FakeMac mac;
    const std::string root = mac.folder(mac.home() + "/Many");
    // Empty files lie below the size limit, so the first runs collect none of them, yet each still
    // counts as an entry read.
    for (int i = 0; i < 4500; ++i) mac.file(root + "/f" + std::to_string(i));
    const ClutterRules rules(mac.home(), root);

    auto options = smallFiles();
    // Cancelled from the very first poll: the result must be empty, not half filled.
    options.isCancelled = [] { return true; };
    EXPECT_EQ(ClutterWalk::run(root, rules, ScanAccess::unrestricted(), {}, options), ClutterWalk::Result{});

    std::vector<std::int64_t> counts;
    int polls = 0;
    // The limit of 1000 polls is far above what this walk needs, so the run completes and polls
    // simply counts how often it asked.
    options.isCancelled = [&] { return ++polls > 1000; };
    options.progress = [&](std::int64_t count, const std::string& path) {
        counts.push_back(count);
        EXPECT_EQ(path.rfind(root, 0), 0u);
    };
    ClutterWalk::run(root, rules, ScanAccess::unrestricted(), {}, options);
    // 4,502 reads: the root, 4,500 files and the root again after them.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{2000, 4000}));
    EXPECT_GE(polls, 4502 / 256);  // at least once every 256 reads

    // Cancellation seen at the second poll stops the walk there.
    polls = 0;
    std::vector<std::int64_t> seen;
    options.progress = {};
    // With no size limit the empty files are collected, so their number shows exactly where the
    // walk stopped.
    options.minimumSize = 0;
    // Polled before the walk starts (by the walk and by the walker), then at reads 256 and 512:
    // a cancellation that becomes visible after read 256 stops the walk at read 512.
    options.isCancelled = [&] { return ++polls > 3; };
    const auto stopped = ClutterWalk::run(root, rules, ScanAccess::unrestricted(), {}, options);
    // Read 512 is not recorded, so reads 2 to 511 remain, which is 510 files.
    EXPECT_EQ(stopped.files.size(), 510u);  // entries 2 to 511 are files; the first read is the root
}

TEST(ClutterWalk, AFolderThatCannotBeListedIsUnreadable) {
    FakeMac mac;
    ::chmod(mac.root().c_str(), 0755);
    // The walk below runs as another, unprivileged user, so every folder on the way has to be open
    // to everyone; otherwise more than the locked folder would be unreadable.
    const std::string home = mac.home();
    ::chmod(home.c_str(), 0755);
    const std::string open = mac.fileOfSize(home + "/Open/a.mov", kMinimum);
    ::chmod((home + "/Open").c_str(), 0755);
    ::chmod(open.c_str(), 0644);
    // Mode 0300 lets the owner enter and create files but not list the folder, so the file inside
    // can still be made while a walk cannot see it.
    const std::string locked = mac.folder(home + "/Locked", 0300);
    mac.fileOfSize(locked + "/secret.mov", kMinimum);
    ::chmod(locked.c_str(), 0300);
    // Root ignores permission bits, so the walk has to run without privileges. It reports by exit
    // status instead of by test assertions: 10 for a wrong unreadable list, 11 for wrong files and
    // 0 for success.
    const int status = testsupport::runUnprivileged([&]() -> int {
        const auto result =
            ClutterWalk::run(home, ClutterRules(home, home), ScanAccess::unrestricted(), {}, smallFiles());
        if (result.unreadable != std::vector<std::string>{locked}) return 10;
        if (filePaths(result) != std::set<std::string>{open}) return 11;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace clutter_walk_tests
}  // namespace sorvanto
