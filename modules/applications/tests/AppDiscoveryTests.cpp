/*
 * Checks the path from folders on disk to a sorted list of installed applications. Every test
 * builds a small tree under the fixture's `mac` and calls functions that take plain paths. A
 * bounded walk yields folders and bundles, applicationPaths joins several walks with the answers
 * of an index callback, and scan turns the resulting paths into named entries, leaving some out.
 * The folders fingerprint rests on the same walk, so what the walk refuses to enter also cannot
 * change the fingerprint. Cancellation and the access policy reach the walk from outside its
 * arguments, which is why tests set them up beforehand.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "modules/applications/AppDiscovery.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/SystemAppCache.h"
#include "modules/applications/tests/InventoryFixture.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {
namespace {

using testsupport::AppSpec;

class AppDiscoveryTest : public testsupport::InventoryTest {
protected:
    // Keeps the order of apps, so comparing the result with a list checks the sorting as well as
    // what was dropped.
    std::vector<std::string> names(const std::vector<InstalledApp>& apps) const {
        std::vector<std::string> result;
        for (const auto& app : apps) result.push_back(app.name);
        return result;
    }
    // Many empty files in a folder.
    void manyFiles(const std::string& folder, int count) const {
        // A failed ASSERT below leaves only this helper; the calling test goes on with fewer files
        // than it asked for.
        mac.folder(folder);
        // openat resolves every name against this descriptor, so the folder's path is looked up
        // once however large count is.
        const int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dirfd, 0);
        for (int i = 0; i < count; ++i) {
            // The names f0, f1 and so on differ, so count files make count directory entries. That
            // matters to tests which spend the walk's entry limit.
            const int fd = ::openat(dirfd, ("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        ::close(dirfd);
    }
};

// Depth counts from the root's children as level 1: A is 1, B 2, C 3, D 4, and so Deep.app is 5. E
// is also at level 5, so it is listed as a folder but its contents are not read.
TEST_F(AppDiscoveryTest, WalkFindsBundlesToTheDepthAndListsFolders) {
    const auto root = applications();
    app(root, "Top", "com.example.top");
    app(root + "/A/B/C/D", "Deep", "com.example.deep");        // level 5: found
    app(root + "/A/B/C/D/E", "Deeper", "com.example.deeper");  // level 6: not visited
    // The rename that follows gives this bundle an upper-case extension, which must still be
    // recognised and reported in its spelling on disk.
    app(root + "/Tools", "Shout", "com.example.shout");
    ::rename((root + "/Tools/Shout.app").c_str(), (root + "/Tools/Shout.APP").c_str());
    app(root + "/.hidden", "Hidden", "com.example.hidden");
    // A bundle that was found is not entered, so the helper application inside it stays out of the
    // result.
    const auto big = app(root, "Big", "com.example.big");
    app(big + "/Contents/Helpers", "Inside", "com.example.inside");
    app(root + "/Kit.framework", "InFramework", "com.example.inframework");
    app(root + "/Lib.PVM", "InPackage", "com.example.inpackage");  // opaque in any case
    // The walk goes by the name for anything ending in .app: this link and the plain file after it
    // are both reported. Sorting out what is no real bundle is left to later steps.
    mac.symlink(big, root + "/Alias.app");
    mac.file(root + "/Note.app", "not a bundle");
    // A linked folder without the .app ending is neither listed nor followed, which keeps the walk
    // inside its root.
    mac.symlink(mac.system("/Users/Shared"), root + "/Shared");

    // Within a folder the walk keeps the platform's listing order, so compare as sets.
    const auto result = AppDiscovery::walk({root}, 5, 20000);
    const std::set<std::string> applications(result.applications.begin(), result.applications.end());
    // The set would swallow a path reported twice, so the sizes are compared first.
    EXPECT_EQ(applications.size(), result.applications.size());
    EXPECT_EQ(applications,
              (std::set<std::string>{root + "/Top.app", root + "/A/B/C/D/Deep.app", root + "/Tools/Shout.APP",
                                     root + "/Big.app", root + "/Alias.app", root + "/Note.app"}));
    std::set<std::string> folders(result.folders.begin(), result.folders.end());
    // Utilities is not made in this test; it comes with the fixture's Applications folder.
    EXPECT_EQ(folders, (std::set<std::string>{root, root + "/Utilities", root + "/A", root + "/A/B", root + "/A/B/C",
                                              root + "/A/B/C/D", root + "/A/B/C/D/E", root + "/Tools"}));
    // A root comes before the folders below it. The fingerprint test relies on the same order.
    EXPECT_EQ(result.folders.front(), root);
}

// The limit counts entries read, not results. The first root offers at least First.app and Many
// with its 30 files, well over the limit of 10, in whatever order they are listed.
TEST_F(AppDiscoveryTest, EntryLimitIsSharedByAllRoots) {
    const auto root = applications();
    app(root, "First", "com.example.first");
    app(mac.inHome("Applications"), "Mine", "com.example.mine");
    manyFiles(root + "/Many", 30);
    // The first root uses up the count: the second stops at its first entry.
    auto limited = AppDiscovery::walk({root, mac.inHome("Applications")}, 5, 10);
    // Folders and bundles in the result were each counted, so together they cannot exceed the
    // limit, while plain files use it up without appearing.
    EXPECT_LE(limited.folders.size() + limited.applications.size(), 10u);
    // The second root itself is missing too: a root is listed only if there was count left when
    // the walk came to it.
    EXPECT_TRUE(std::find(limited.folders.begin(), limited.folders.end(), mac.inHome("Applications")) ==
                limited.folders.end());
    EXPECT_TRUE(std::find(limited.applications.begin(), limited.applications.end(),
                          mac.inHome("Applications/Mine.app")) == limited.applications.end());
    // With room for all, both roots are walked.
    auto full = AppDiscovery::walk({root, mac.inHome("Applications")}, 5, 20000);
    EXPECT_NE(std::find(full.applications.begin(), full.applications.end(), mac.inHome("Applications/Mine.app")),
              full.applications.end());
    // Depth 0 lists the root only.
    EXPECT_EQ(AppDiscovery::walk({root}, 0, 20000), (AppDiscovery::Walk{{}, {root}}));
}

TEST_F(AppDiscoveryTest, MissingLinkedBlockedAndCancelledRootsAreSkipped) {
    const auto real = mac.folder(mac.system("/Users/Shared/Apps"));
    app(real, "Linked", "com.example.linked");
    // The target exists and holds a bundle, so an empty result can only come from the root being a
    // link.
    const auto linkedRoot = mac.symlink(real, mac.system("/LinkedApps"));
    EXPECT_EQ(AppDiscovery::walk({mac.system("/Nowhere"), linkedRoot}, 5, 20000), AppDiscovery::Walk{});

    // Gives the cancelled walk something it would otherwise have found.
    app(applications(), "Visible", "com.example.visible");
    {
        std::stop_source stop;
        stop.request_stop();
        // walk takes no stop token; it learns of the cancellation from the current task's context.
        // The scope ends with this block, so the later walks are not cancelled.
        concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
        EXPECT_EQ(AppDiscovery::walk({applications()}, 5, 20000), AppDiscovery::Walk{});
    }

    // Without Full Disk Access: a root inside a protected folder is skipped, and so is a
    // protected folder below a root (neither entered, counted nor listed).
    const std::string protectedRoot = mac.inHome("Library/Containers/com.other.app");
    const std::string protectedBelow = applications() + "/Guarded";
    mac.folder(protectedRoot);
    app(protectedRoot, "Contained", "com.example.contained");
    app(protectedBelow, "Guarded", "com.example.guarded");
    // The lambdas copy the two paths, so the policy does not depend on this test's locals. Listing
    // is blocked for two exact paths, access for everything that starts with protectedRoot.
    AccessPolicy::install(AccessPolicy{
        .blocksListing = [=](std::string_view path) { return path == protectedBelow || path == protectedRoot; },
        .blocksAccess = [=](std::string_view path) { return path.substr(0, protectedRoot.size()) == protectedRoot; },
    });
    EXPECT_EQ(AppDiscovery::walk({protectedRoot}, 5, 20000), AppDiscovery::Walk{});
    const auto walked = AppDiscovery::walk({applications()}, 5, 20000);
    // Guarded.app lies inside a blocked folder, so Visible.app is the sole result and no order
    // needs to be considered.
    EXPECT_EQ(walked.applications, std::vector<std::string>{applications() + "/Visible.app"});
    EXPECT_EQ(std::count(walked.folders.begin(), walked.folders.end(), protectedBelow), 0);
}

// The bundles in the table are never created, so an accepted path shows that the filter does not
// need the bundle to exist.
TEST_F(AppDiscoveryTest, SpotlightResultFilter) {
    const std::string home = mac.home();
    struct Case {
        std::string path;
        // Expected answers with the last argument true and false, in that order.
        bool withAccess;
        bool withoutAccess;
    };
    // Three kinds of row: refused both ways, such as build folders in either case, hidden folders,
    // the home's Library and other volumes; accepted only with access, such as Downloads, Desktop
    // and Documents in the home; and accepted both ways. Dots and a final slash are resolved
    // before judging, so "/./Sub/../Thing.app" counts as lying directly in Applications.
    const std::vector<Case> cases = {
        {applications() + "/Thing.app", true, true},
        {applications() + "/Thing.APP", true, true},
        {applications() + "/Big.app/Contents/Helpers/Thing.app", false, false},
        {home + "/Projects/build/Debug/Thing.app", false, false},
        {home + "/Projects/Build/Thing.app", false, false},
        {home + "/Projects/node_modules/x/Thing.app", false, false},
        {home + "/.cache/Thing.app", false, false},
        {home + "/Projects/Kit.xcarchive/Products/Thing.app", false, false},
        {home + "/Downloads/Thing.app", true, false},
        {home + "/Desktop/Thing.app", true, false},
        {home + "/Documents/Sub/Thing.app", true, false},
        {home + "/Tools/Thing.app", true, true},
        {home + "/Library/Thing.app", false, false},
        {home + "/Library/Application Support/X/Thing.app", false, false},
        {mac.system("/Volumes/External/Thing.app"), false, false},
        {mac.system("/opt/apps/Thing.app"), true, true},
        {applications() + "/./Sub/../Thing.app", true, true},
        {"relative/Thing.app", false, false},
        {applications() + "/Thing.txt", false, false},
        {applications() + "/Thing.app/", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppDiscovery::acceptsSpotlightResult(c.path, home, true), c.withAccess) << c.path;
        EXPECT_EQ(AppDiscovery::acceptsSpotlightResult(c.path, home, false), c.withoutAccess) << c.path;
    }
}

// The order is: the shared Applications folder, the one in the home, what only the index knows,
// then the system's applications.
TEST_F(AppDiscoveryTest, ApplicationPathsInTheirOrderEachOnce) {
    app(applications(), "Alpha", "com.example.alpha");
    app(mac.inHome("Applications"), "Mine", "com.example.mine");
    app(systemApplications(), "Calendar", "com.apple.iCal");
    app(systemApplications() + "/Utilities", "Terminal", "com.apple.Terminal");
    // Utilities is level 1 and Deeper level 2, so this bundle would be level 3. The walk of the
    // system folder stops before it, unlike the deeper walk of the other folders.
    app(systemApplications() + "/Utilities/Deeper", "Hidden", "com.apple.hidden");  // depth 3
    app(mac.inHome("Tools"), "Indexed", "com.example.indexed");

    // Records the scopes of each call, so the comparison below also proves that the index is asked
    // exactly once.
    std::vector<std::vector<std::string>> asked;
    const auto paths = AppDiscovery::applicationPaths(mac.home(), false, [&](const std::vector<std::string>& scopes) {
        asked.push_back(scopes);
        return std::vector<std::string>{
            applications() + "/./Alpha.app",    // known from the walk: once, at its walk place
            mac.inHome("Tools/Indexed.app"),    // only the index knows it
            mac.inHome("Downloads/Later.app"),  // refused without Full Disk Access
            mac.inHome("Tools/Indexed.app"),    // twice from the index: once
        };
    });
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{mac.home(), applications()}}));
    // Alpha, Mine, Indexed, Calendar and Terminal make five. It must hold before the iterators
    // below step over the first three.
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 3),
              (std::vector<std::string>{applications() + "/Alpha.app", mac.inHome("Applications/Mine.app"),
                                        mac.inHome("Tools/Indexed.app")}));
    // Both come from one walk, whose listing order is the platform's, so they are compared as a
    // set.
    EXPECT_EQ(std::set<std::string>(paths.begin() + 3, paths.end()),
              (std::set<std::string>{systemApplications() + "/Calendar.app",
                                     systemApplications() + "/Utilities/Terminal.app"}));

    // No Applications folder in the home: nothing fails.
    testsupport::removeTree(mac.inHome("Applications"));
    const auto without = AppDiscovery::applicationPaths(
        mac.home(), true, [](const std::vector<std::string>&) { return std::vector<std::string>{}; });
    // Alpha, Calendar and Terminal remain: Mine went with its folder, and the index answers
    // nothing this time.
    ASSERT_EQ(without.size(), 3u);
    EXPECT_EQ(without.front(), applications() + "/Alpha.app");
    // The live index has no results here.
    EXPECT_TRUE(AppDiscovery::spotlightApplications({mac.home()}).empty());
    EXPECT_TRUE(AppDiscovery::spotlightApplications({}).empty());
}

// Both Applications folders share one count, so clutter in the first also hides Mine in the
// second. The index's answer is still added, and the system folder is walked with a count of its
// own.
TEST_F(AppDiscoveryTest, AnOverfullApplicationsFolderEndsTheFirstWalkOnly) {
    manyFiles(applications() + "/Clutter", AppDiscovery::kMaximumEntries + 10);
    app(mac.inHome("Applications"), "Mine", "com.example.mine");
    app(systemApplications(), "Calendar", "com.apple.iCal");
    const auto paths = AppDiscovery::applicationPaths(mac.home(), true, [&](const std::vector<std::string>&) {
        return std::vector<std::string>{mac.inHome("Tools/Indexed.app")};
    });
    EXPECT_EQ(paths,
              (std::vector<std::string>{mac.inHome("Tools/Indexed.app"), systemApplications() + "/Calendar.app"}));
}

// Docs, Viewer and Edge are dropped by their identifiers, Paint by the folder it lies in, Broken
// for having no identifier, and Missing because nothing is there.
TEST_F(AppDiscoveryTest, ScanDropsShimsRepeatsAndUnreadableBundlesAndSortsLikeTheFileManager) {
    const std::vector<std::string> paths = {
        app(applications(), "App 10", "com.example.ten"),
        app(applications(), "app 2", "com.example.two"),
        app(applications(), "Zeta", "com.example.zeta"),
        app(applications(), "Docs", "com.google.Chrome.app.abcdef"),
        app(applications(), "Viewer", "com.apple.Safari.WebApp.1234"),
        app(applications() + "/Applications (Parallels)/{uuid} Applications", "Paint", "com.example.paint"),
        app(applications(), "Edge", "com.microsoft.edgemac.Beta.app.xyz"),
        rawApp(applications(), "Broken", "<key>CFBundleName</key><string>Broken</string>"),
        applications() + "/Missing.app",
    };
    std::vector<std::string> input = paths;
    input.push_back(applications() + "/Zeta.app");  // repeated
    // Two bundles whose names compare equal keep their input order.
    input.push_back(rawApp(mac.inHome("Applications"), "Second",
                           "<key>CFBundleIdentifier</key><string>com.example.b</string>"
                           "<key>CFBundleName</key><string>TWIN</string>"));
    input.push_back(rawApp(mac.inHome("Applications"), "First",
                           "<key>CFBundleIdentifier</key><string>com.example.a</string>"
                           "<key>CFBundleName</key><string>twin</string>"));
    const auto apps = AppInventory::scan(input, quietRuntime());
    // 2 sorts before 10 by value although "1" precedes "2" as text, and Zeta appears once although
    // it was given twice.
    EXPECT_EQ(names(apps), (std::vector<std::string>{"app 2", "App 10", "TWIN", "twin", "Zeta"}));
    // Second.app came first in the input. Ordering the tie by path or by identifier would have put
    // First.app here instead.
    EXPECT_EQ(apps[2].path, mac.inHome("Applications/Second.app"));

    // Case-insensitive, numbers by value, accents count.
    const std::vector<std::pair<std::string, std::string>> ordered = {
        {"App 2", "App 10"}, {"apple", "Banana"}, {"File9", "file10"}, {"resume", "résumé"}, {"a", "B"}};
    // Both directions are tried, because sorting needs a strict order: if a comes before b, b must
    // not come before a.
    for (const auto& [a, b] : ordered) {
        EXPECT_TRUE(AppInventory::finderOrderLess(a, b)) << a << " < " << b;
        EXPECT_FALSE(AppInventory::finderOrderLess(b, a)) << b << " < " << a;
    }
    // Names that differ only in case are equivalent, neither less than the other. That is what
    // lets TWIN and twin keep their input order.
    EXPECT_FALSE(AppInventory::finderOrderLess("Editor", "editor"));
    EXPECT_FALSE(AppInventory::finderOrderLess("editor", "Editor"));
}

TEST_F(AppDiscoveryTest, SystemApplicationsGoThroughTheCache) {
    const auto calendar = app(systemApplications(), "Calendar", "com.apple.iCal");
    const auto notes = app(applications(), "Notes", "com.example.notes");
    auto runtime = quietRuntime();
    EXPECT_EQ(AppInventory::scan({calendar, notes}, runtime).size(), 2u);
    // A system application's Info.plist read once: it is cached now, the other is not.
    EXPECT_TRUE(SystemAppCache::cache().get(calendar));
    EXPECT_FALSE(SystemAppCache::cache().get(notes));
}

// Each fingerprint entry is a folder's path, a NUL and a text for its state. Removing both trees
// first also removes Utilities, which the counts further down depend on.
TEST_F(AppDiscoveryTest, FoldersFingerprintFollowsTheApplicationFolders) {
    testsupport::removeTree(applications());
    testsupport::removeTree(mac.inHome("Applications"));
    const auto missing = AppInventory::foldersFingerprint(mac.home());
    // The length 8 covers the NUL and the seven letters of "missing"; without it the string would
    // end at the NUL and be empty. Missing roots add no walked folders, so there are two entries.
    EXPECT_EQ(missing, (std::vector<std::string>{applications() + std::string("\0missing", 8),
                                                 mac.inHome("Applications") + std::string("\0missing", 8)}));
    EXPECT_EQ(AppInventory::foldersFingerprint(mac.home()), missing);

    mac.folder(applications() + "/Group");
    mac.folder(mac.inHome("Applications"));
    const auto bundle = app(applications() + "/Group", "Alpha", "com.example.alpha");
    const auto before = AppInventory::foldersFingerprint(mac.home());
    // The two roots, then the walk's folders, which begin with the roots again.
    ASSERT_EQ(before.size(), 5u);
    // Cutting at the NUL leaves the path, so these checks fix the order of the entries without
    // depending on the state text.
    EXPECT_EQ(before[0].substr(0, before[0].find('\0')), applications());
    EXPECT_EQ(before[2].substr(0, before[2].find('\0')), applications());
    EXPECT_EQ(before[3].substr(0, before[3].find('\0')), applications() + "/Group");
    EXPECT_EQ(before[1].substr(0, before[1].find('\0')), mac.inHome("Applications"));
    EXPECT_EQ(before[4].substr(0, before[4].find('\0')), mac.inHome("Applications"));

    // A change inside a bundle does not count; a bundle added in a subfolder does.
    mac.file(bundle + "/Contents/Resources/new.txt", "x");
    // The walk does not enter bundles, so no entry stands for a folder inside Alpha.app.
    EXPECT_EQ(AppInventory::foldersFingerprint(mac.home()), before);
    app(applications() + "/Group", "Beta", "com.example.beta");
    // Beta.app is not a folder entry itself; the difference comes from the state recorded for
    // Group.
    EXPECT_NE(AppInventory::foldersFingerprint(mac.home()), before);
}

}  // namespace
}  // namespace sorvanto
