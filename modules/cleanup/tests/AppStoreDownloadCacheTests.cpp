// The App Store's purgeable download caches: what the manifest lets through, the proof each item
// carries, and the removal that proves it again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/SafetyGuard.h"
#include "model/ScanAccessError.h"
#include "model/ScanContext.h"
#include "modules/cleanup/AppStoreDownloadCache.h"
#include "modules/cleanup/CleanupSupport.h"
#include "tests/support/FakeMac.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TreeFingerprint.h"

namespace sorvanto {
namespace app_store_download_tests {

namespace fs = std::filesystem;
using testsupport::entryExists;
using testsupport::FakeMac;
namespace Downloads = AppStoreDownloadCache;

// Puts a fake home on disk with a per-user cache folder and the store's folder inside it, and a
// Runtime whose cache lookup answers that folder and whose application list is empty, so no owner
// counts as running. A test writes entries and a manifest, scans them into items, and may then
// hand an item to perform. The test framework builds a new fixture for each test, so changes on
// disk do not reach the next one.
class AppStoreDownloads : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared: `cache` needs `mac`, and `root`
    // needs `cache`. Reordering them would build paths from strings that do not exist yet.
    FakeMac mac;
    std::string cache = mac.folder(mac.inHome("DarwinCache/C"));
    std::string root = mac.folder(cache + "/com.apple.appstore");
    // The lookup captures the fixture and reads `cache` when it is called, so copies of this
    // runtime still use this fixture's folder. Probes not set here, such as `remove`, stay as the
    // Runtime constructor left them.
    Downloads::Runtime runtime = [this] {
        Downloads::Runtime made;
        made.cacheDirectory = [this](const std::string&) { return std::optional<std::string>(cache); };
        made.preflight.applications = [] { return std::vector<CleanupPreflight::RunningApplication>{}; };
        return made;
    }();

    ScanContext context() const {
        ScanContext c;
        c.home = mac.home();
        return c;
    }
    PerformOptions options() const {
        PerformOptions o;
        o.home = mac.home();
        return o;
    }
    std::string manifestPath() const { return root + "/manifest.plist"; }
    // Writes the manifest listing `paths` as they are given.
    void manifest(const std::vector<std::string>& paths) const {
        // The paths go into the XML unescaped, so a path given here must not contain `&` or `<`.
        std::string body = "<key>purgeables</key><array>";
        for (const auto& path : paths) body += "<string>" + path + "</string>";
        body += "</array>";
        // Removing first matters when a test has replaced the manifest by a link: the link itself
        // goes, and the new bytes are not written through it. It also drops a changed mode and any
        // second hard link.
        fs::remove(manifestPath());
        mac.file(manifestPath(), FakeMac::xmlPropertyList(body), 0644);
    }
    std::map<std::string, CleanItem> scanned() const {
        std::map<std::string, CleanItem> items;
        // Keyed by the first path, so an item must carry at least one. An error thrown by the scan
        // passes through to the test.
        for (const auto& item : Downloads::scan(context(), {}, runtime).items) items[item.paths.front()] = item;
        return items;
    }
};

// The manifest names good and bad entries together, and exactly two may come back. The bad folders
// hold 20000 bytes like the good ones, so an empty tree cannot be the reason they are missing.
TEST_F(AppStoreDownloads, OnlyPlainPrivateDirectChildrenWithSafeNamesAreOffered) {
    std::vector<std::string> listed;
    // Makes `name` a folder with one file in it and lists the folder, not the file. Tests of
    // unlisted content must therefore call `fileOfSize` directly.
    auto folder = [&](const std::string& name) {
        mac.fileOfSize(root + "/" + name + "/part-a", 20000);
        listed.push_back(root + "/" + name);
        return root + "/" + name;
    };
    auto file = [&](const std::string& name) {
        mac.fileOfSize(root + "/" + name, 20000);
        listed.push_back(root + "/" + name);
        return root + "/" + name;
    };
    const std::string good = folder("1234567890");
    const std::string goodFile = file("asset.bin");
    // The unsafe words appear as a whole name, as an ending and in the middle, in mixed case:
    // `a-in-progress-b` fails although other text surrounds the marker.
    for (const char* name : {"Downloads", "PENDING", "cache-wal", "x.partial", "a-in-progress-b", ".hidden",
                             "data.sqlite", "staging", "y.download", "manifest.backup.plist"}) {
        folder(name);
    }
    const std::string hardLinked = folder("hardlinked");
    // `part-a` now has a second name outside the cache, and that alone must keep its folder from
    // being offered.
    mac.hardLink(hardLinked + "/part-a", mac.inHome("Documents/alias"));
    const std::string withLink = folder("with-link");
    mac.symlink(mac.inHome("Documents"), withLink + "/outside");
    const std::string nestedName = folder("nested");
    mac.fileOfSize(nestedName + "/inner/Downloads/x", 100);  // an unsafe name anywhere in the tree
    const std::string writable = folder("writable");
    ::chmod((writable + "/part-a").c_str(), 0666);
    folder("deeper/two");  // two levels below the root
    // These are bad by their form: parent steps, doubled or trailing slashes and a tilde. The next
    // test but one checks such forms on `canonicalCandidate` directly.
    listed.push_back(root + "/../escape");
    listed.push_back(root + "//double");
    listed.push_back(root + "/trailing/");
    listed.push_back(root + "/~tilde");
    listed.push_back(mac.inHome("Documents"));
    // On disk but never added to `listed`: the manifest decides what is offered, not the folder's
    // content.
    mac.fileOfSize(root + "/unlisted/part-a", 20000);
    const std::string locked = folder("locked");
    // Setting the lock may fail on some systems. The expected set stays the same, and the failure
    // message then mentions the lock.
    const bool lockable = static_cast<bool>(mac.lock(locked + "/part-a"));
    manifest(listed);

    const auto items = scanned();
    std::set<std::string> offered;
    for (const auto& [path, item] : items) offered.insert(path);
    // Comparing whole sets catches a wrongly offered entry as well as a missing one.
    EXPECT_EQ(offered, (std::set<std::string>{good, goodFile})) << (lockable ? "" : "(the lock could not be set)");

    const auto& item = items.at(good);
    EXPECT_EQ(item.id, "appstore-download:" + good);
    EXPECT_EQ(item.name, "1234567890");
    EXPECT_EQ(item.detail, "~/DarwinCache/C/com.apple.appstore/1234567890");
    EXPECT_EQ(item.action, ItemAction(ItemActions::Custom{"removeAppStoreDownloadCache"}));
    EXPECT_FALSE(item.selectedByDefault);
    EXPECT_EQ(item.allowedRoot, root);
    EXPECT_EQ(item.runningApplicationBundleIDs, Downloads::appStoreBundleIDs());
    // The text of the proof tag depends on the scanned files, so it is recognised by its prefix
    // and counted. The remaining tags are compared exactly.
    std::set<std::string> plainTags;
    int proofs = 0;
    for (const auto& tag : item.tags) {
        if (tag.rfind("appstore-download-proof:", 0) == 0) {
            ++proofs;
        } else {
            plainTags.insert(tag);
        }
    }
    EXPECT_EQ(proofs, 1);
    EXPECT_EQ(plainTags, (std::set<std::string>{"cache", "cache-opt-in", "cache-policy:appStore-download"}));
}

// Each case spoils one property of a manifest that has just worked. The result must be an empty
// list without an exception, unlike a manifest that cannot be read, which the last test covers.
TEST_F(AppStoreDownloads, AManifestThatIsNotAPlainPrivateSmallFileGivesNothing) {
    mac.fileOfSize(root + "/entry/data", 20000);
    const std::string entry = root + "/entry";
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    // The size case is one byte past the limit: 1 MiB is 1048576 bytes and the file is grown to
    // 1048577.
    const std::vector<Case> cases = {
        {"a link",
         [&] {
             // The link leads to the same valid bytes, so being a link is the one thing wrong with
             // it.
             fs::rename(manifestPath(), mac.inHome("real.plist"));
             mac.symlink(mac.inHome("real.plist"), manifestPath());
         }},
        {"group-writable", [&] { ::chmod(manifestPath().c_str(), 0664); }},
        {"two links", [&] { mac.hardLink(manifestPath(), mac.inHome("second.plist")); }},
        {"empty", [&] { fs::resize_file(manifestPath(), 0); }},
        {"over 1 MiB", [&] { fs::resize_file(manifestPath(), 1048577); }},
        {"not a dictionary of strings",
         [&] {
             // Still a well-formed property list with the right key, but the array holds an
             // integer where strings are expected.
             fs::remove(manifestPath());
             mac.file(manifestPath(),
                      FakeMac::xmlPropertyList("<key>purgeables</key><array><integer>1</integer></array>"));
         }},
        {"a cache folder others may write", [&] { ::chmod(root.c_str(), 0777); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(root.c_str(), 0755);
        // Clears what the hard link case left behind. Removing a file that is not there is no
        // error, so the other rounds pass through unharmed.
        fs::remove(mac.inHome("second.plist"));
        manifest({entry});
        // Without this check a setup that never offers anything would pass every case below.
        ASSERT_EQ(scanned().size(), 1u) << "the untouched manifest offers the entry";
        c.spoil();
        EXPECT_TRUE(scanned().empty());
    }
    ::chmod(root.c_str(), 0755);
}

TEST_F(AppStoreDownloads, CandidatePathsAreDirectChildrenInTheirCanonicalForm) {
    const std::string macRoot = "/private/var/folders/ab/cd/C/com.apple.appstore";
    // The listed path starts with `/var` and the root with `/private/var`; the result takes the
    // root's spelling, so `/var/folders/ab/cd/C/com.apple.appstore/42` becomes `macRoot + "/42"`.
    EXPECT_EQ(Downloads::detail::canonicalCandidate("/var/folders/ab/cd/C/com.apple.appstore/42", macRoot),
              macRoot + "/42");
    // All but the last fail by form or depth. `/Pending` is a proper direct child and fails by its
    // name, which shows that the name rule applies here too.
    for (const std::string& path : {macRoot + "/42/43", macRoot + "/../42", macRoot + "//42", macRoot + "/42/",
                                    macRoot + "/~42", std::string("relative/42"), macRoot + "/Pending"}) {
        EXPECT_FALSE(Downloads::detail::canonicalCandidate(path, macRoot).has_value()) << path;
    }
    for (const char* name : {"DOWNLOADS", "pending", "x-wal", "a.PARTIAL", "in-progress", "x.inprogress", ".d", "",
                             "manifest.plist", "locks", "db-journal"}) {
        EXPECT_FALSE(Downloads::detail::safeName(name)) << name;
    }
    // `download-cache` passes while `y.download` and `Downloads` do not, so containing the word is
    // not enough to be refused.
    for (const char* name : {"1234", "asset.bin", "download-cache", "x.pkgdata"}) {
        EXPECT_TRUE(Downloads::detail::safeName(name)) << name;
    }
}

// The item is scanned, one thing is changed, and perform must then refuse by throwing and leave
// the entry in place. The unchanged case shows that the refusals come from the change.
TEST_F(AppStoreDownloads, ARemovalProvesTheItemAgain) {
    struct Case {
        const char* what;
        // Changes something between scan and removal; empty: nothing.
        std::function<void(CleanItem&, PerformOptions&)> change;
        bool removed;
    };
    const std::string entry = root + "/entry";
    const std::vector<Case> cases = {
        {"unchanged", {}, true},
        {"manifest rewritten with the same bytes",
         [&](CleanItem&, PerformOptions&) {
             // The bytes are equal but the file is a new one. The refusal means the proof covers
             // more than the manifest's content.
             const std::string bytes = testsupport::fileContents(manifestPath());
             fs::remove(manifestPath());
             mac.file(manifestPath(), bytes);
         },
         false},
        {"a file added to the entry", [&](CleanItem&, PerformOptions&) { mac.file(entry + "/new", "x"); }, false},
        {"the entry swapped for a link",
         [&](CleanItem&, PerformOptions&) {
             fs::remove_all(entry);
             mac.symlink(mac.inHome("Documents"), entry);
         },
         false},
        {"the entry now on the ignore list", [&](CleanItem&, PerformOptions& o) { o.ignoreList.paths = {entry}; },
         false},
        {"proof tag removed",
         [&](CleanItem& item, PerformOptions&) {
             std::erase_if(item.tags, [](const std::string& t) { return t.rfind("appstore-download-proof:", 0) == 0; });
         },
         false},
        {"proof tag duplicated",
         [&](CleanItem& item, PerformOptions&) { item.tags.insert("appstore-download-proof:e30="); }, false},
        {"proof tag oversized",
         [&](CleanItem& item, PerformOptions&) {
             // Tags are set elements and cannot be edited in place, so the tag is copied out,
             // erased and inserted again with 32768 characters appended.
             std::string tag;
             for (const auto& t : item.tags) {
                 if (t.rfind("appstore-download-proof:", 0) == 0) tag = t;
             }
             item.tags.erase(tag);
             item.tags.insert(tag + std::string(32768, 'A'));
         },
         false},
        {"another path", [&](CleanItem& item, PerformOptions&) { item.paths = {mac.inHome("Documents")}; }, false},
        {"another allowed root", [&](CleanItem& item, PerformOptions&) { item.allowedRoot = mac.home(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // If an earlier case left a link here, this removes the link and not the Documents folder
        // it leads to.
        fs::remove_all(entry);
        mac.fileOfSize(entry + "/data", 20000);
        manifest({entry});
        // Scanned anew in each round, because rebuilding the entry and manifest makes any earlier
        // proof stale.
        const auto items = scanned();
        ASSERT_EQ(items.size(), 1u);
        CleanItem item = items.begin()->second;
        PerformOptions o = options();
        const auto documents = testsupport::treeFingerprint(mac.inHome("Documents"));
        // Calling an empty function object would throw, so the unchanged case is skipped here.
        if (c.change) c.change(item, o);
        if (c.removed) {
            EXPECT_GT(Downloads::perform(item, o, runtime), 0);
            EXPECT_FALSE(entryExists(entry));
        } else {
            EXPECT_THROW(Downloads::perform(item, o, runtime), Downloads::Failure);
            EXPECT_TRUE(entryExists(entry));
        }
        // Checked after refusals and the removal alike: whatever the item was made to point at,
        // Documents must stay as it was.
        EXPECT_EQ(testsupport::treeFingerprint(mac.inHome("Documents")), documents);
    }
}

// One scanned item serves three runs, so their order matters: the dry run and the stopped run must
// leave everything untouched, or its proof would no longer hold for the last one.
TEST_F(AppStoreDownloads, DryRunsAndTrashingFreeNothingAndAnOwnerThatRunsStopsTheRemoval) {
    const std::string entry = root + "/entry";
    mac.fileOfSize(entry + "/data", 20000);
    manifest({entry});
    const CleanItem item = scanned().begin()->second;

    PerformOptions dry = options();
    dry.dryRun = true;
    EXPECT_EQ(Downloads::perform(item, dry, runtime), 0);
    EXPECT_TRUE(entryExists(entry + "/data"));

    Downloads::Runtime busy = runtime;
    busy.preflight.applications = [] {
        CleanupPreflight::RunningApplication store;
        store.bundleID = "com.apple.AppStore";
        store.name = "App Store";
        return std::vector<CleanupPreflight::RunningApplication>{store};
    };
    // The running owner is reported with the preflight's own failure type, not with
    // `Downloads::Failure` as a broken proof is.
    EXPECT_THROW(Downloads::perform(item, options(), busy), CleanupPreflight::Failure);
    EXPECT_TRUE(entryExists(entry + "/data"));

    std::vector<std::pair<std::string, DeletionMode>> removed;
    Downloads::Runtime recording = runtime;
    // Records the call and then passes it on to the fixture's own `remove`, so the entry really
    // leaves its place.
    recording.remove = [&](const std::string& path, DeletionMode mode, const std::string& home) {
        removed.emplace_back(path, mode);
        runtime.remove(path, mode, home);
    };
    PerformOptions trash = options();
    trash.alwaysTrash = true;
    // Trashed data still takes up space, so 0 bytes count as freed although the entry is gone.
    EXPECT_EQ(Downloads::perform(item, trash, recording), 0);
    ASSERT_EQ(removed.size(), 1u);
    // One call for the whole entry, not one for each file inside it.
    EXPECT_EQ(removed[0], std::make_pair(entry, DeletionMode::trash));
    EXPECT_FALSE(entryExists(entry));
}

// A manifest the user may not read fails the scan instead of passing for an empty cache. The
// user's own cache folders hold a manifest that only root may read; the scan runs as another user.
TEST_F(AppStoreDownloads, AManifestTheUserMayNotReadFailsTheScan) {
    // Changing a file's owner needs root. With `CI` set the test is not skipped, so missing rights
    // show up there as a failure.
    if (::geteuid() != 0 && !std::getenv("CI")) GTEST_SKIP() << "needs root to hand the folders to another user";
    mac.fileOfSize(root + "/entry/data", 20000);
    manifest({root + "/entry"});
    ::chmod(manifestPath().c_str(), 0600);
    // The unprivileged user reaches the home and owns the cache folders.
    ::chmod(mac.root().c_str(), 0755);
    // Just the two folders change owner. The manifest keeps its owner and mode 0600, so user 65534
    // can find it but not open it.
    for (const auto& folder : {cache, root}) ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    const int status = testsupport::runUnprivileged([&] {
        try {
            Downloads::scan(context(), {}, runtime);
        } catch (const ScanAccessError& error) {
            // The error must name the manifest itself; one about another path gets its own status
            // so the message below can tell them apart.
            return error.path() == manifestPath() ? 0 : 2;
        } catch (...) {
            return 3;
        }
        return 1;
    });
    EXPECT_EQ(status, 0) << "1: no error, 2: another path, 3: another error";
}

}  // namespace app_store_download_tests
}  // namespace sorvanto
