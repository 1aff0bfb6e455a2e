/*
 * Checks which Trash entries the scanner offers and which ones the emptier then deletes, keeps or
 * refuses, using fake home and volume trees. A typical test builds a tree, runs TrashBinsScanner
 * or TrashEmptier on it with some of the live answers replaced, and compares the returned item or
 * outcome with what is left on disk. The system root, the mount table and the current user's home
 * are replaced for the whole process, so they have to be set before the scan or the emptying that
 * reads them. One further test covers the cleanup module's texts and the scanners it creates.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "modules/cleanup/CleanupModule.h"
#include "modules/cleanup/MailAttachmentsScanner.h"
#include "modules/cleanup/SystemJunkScanner.h"
#include "modules/cleanup/TrashBinsScanner.h"
#include "modules/cleanup/TrashEmptier.h"
#include "platform/MountTable.h"
#include "platform/SystemPaths.h"
#include "platform/Trash.h"
#include "platform/UserHome.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

using testsupport::FakeMac;
namespace fs = std::filesystem;

// Trash folders on volumes carry the numeric user ID in their names, so the expected paths are
// built from the account that runs the tests.
const std::string kUid = std::to_string(getuid());

// Grants access and pins the only root to the Trash of the given home, whatever home the emptier
// asks about, so no mounted volume's Trash is reached. The home is captured by value because the
// closure outlives the reference parameter.
TrashEmptier::Runtime withAccess(const std::string& home) {
    TrashEmptier::Runtime runtime = TrashEmptier::Runtime::live();
    runtime.hasFullDiskAccess = [] { return true; };
    runtime.roots = [home](const std::string&) {
        return TrashEmptier::Roots{{platform::Trash::homeTrash(home).files()}};
    };
    return runtime;
}

// Uses lstat, so a dangling link still counts as present. Any lstat error gives false, not just a
// missing entry.
bool exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// Gives empty text for a file that cannot be opened as well as for an empty one, so comparing with
// "" does not show that the file exists.
std::string contents(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// An item put in the Trash the way a desktop file manager does it: the entry in files/, its
// record in info/ and, for a folder, a line in directorysizes.
void trashAsTheDesktopDoes(const FakeMac& mac, const std::string& name, const std::string& originalPath, bool folder) {
    const auto trash = mac.trash();
    if (folder) {
        mac.fileOfSize(trash.files() + "/" + name + "/inside.bin", 4096);
    } else {
        mac.fileOfSize(trash.files() + "/" + name, 8192);
    }
    std::string encoded;
    // Only spaces are encoded: "Old photos" becomes "Old%20photos". Any other character that needs
    // percent encoding would go into the record as it is, so callers keep to plain names.
    for (const char c : originalPath) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    // The record's file name is the entry's name unencoded plus .trashinfo; just the Path value
    // inside is encoded.
    mac.file(trash.info() + "/" + name + ".trashinfo",
             "[Trash Info]\nPath=" + encoded + "\nDeletionDate=2024-03-02T10:11:12\n");
    if (folder) {
        // Opened for appending, so several trashed folders each add a line. The encoded name is
        // spelled out for "Old photos" alone; another folder name with a space needs its own case
        // here.
        std::ofstream(trash.folder + "/directorysizes", std::ios::app)
            << "8192 1709370672 " << (name == "Old photos" ? "Old%20photos" : name) << "\n";
    }
}

TEST(TrashEmptier, DeletesEntriesKeepsIgnoredLockedAndCountsHardLinksAsZero) {
    FakeMac mac;
    const auto trash = mac.trash().files();
    mac.fileOfSize(trash + "/a.bin", 8192);
    const auto linked = mac.fileOfSize(mac.inHome("keep.bin"), 8192);
    // The data stays reachable through keep.bin outside the Trash, so deleting this name counts as
    // a removed item but frees nothing.
    mac.hardLink(linked, trash + "/linked.bin");
    mac.fileOfSize(trash + "/Folder/inner.bin", 4096);
    const auto ignored = mac.fileOfSize(trash + "/ignored.bin", 100);
    PerformOptions options;
    options.home = mac.home();
    options.ignoreList.paths = {ignored};
    const auto outcome = TrashEmptier::empty(options, std::nullopt, withAccess(mac.home()));
    EXPECT_EQ(outcome.method, TrashEmptier::Outcome::Method::deleted);
    // a.bin, linked.bin and Folder: a folder counts as one item, whatever it holds.
    EXPECT_EQ(outcome.removedItems, 3);
    EXPECT_EQ(outcome.keptItems, 1);
    EXPECT_TRUE(outcome.failures.empty());
    // 8192 from a.bin and 4096 from Folder/inner.bin, 12288 in all. The hard link adds 0, and
    // neither does the folder itself add anything.
    EXPECT_EQ(outcome.freedBytes, 8192 + 4096);
    EXPECT_EQ(access(ignored.c_str(), F_OK), 0);
    EXPECT_EQ(access(linked.c_str(), F_OK), 0);
}

TEST(TrashEmptier, AnEntryPutInTheTrashAfterTheScanStays) {
    FakeMac mac;
    const auto trash = mac.trash().files();
    const auto shown = mac.fileOfSize(trash + "/shown.bin", 4096);
    // Taken after shown.bin is written, so that entry's status change is not later than the scan
    // time and it may be deleted.
    const auto shownAt = std::chrono::system_clock::now();
    // A later entry: its status changes after the scan time.
    const auto later = mac.fileOfSize(mac.inHome("later.bin"), 4096);
    struct stat before {};
    // File timestamps can come from a coarser clock than system_clock, so a rename made just after
    // shownAt may still be stamped at or before it. The file is moved in and out until its status
    // change is truly later; a single rename would make the test depend on timing.
    do {
        ASSERT_EQ(rename(later.c_str(), (trash + "/later.bin").c_str()), 0);
        stat((trash + "/later.bin").c_str(), &before);
        // Seconds and nanoseconds are joined before comparing. With whole seconds alone, a change
        // later within the same second would look older than shownAt.
        if (std::chrono::system_clock::time_point(std::chrono::seconds(before.st_ctim.tv_sec) +
                                                  std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                      std::chrono::nanoseconds(before.st_ctim.tv_nsec))) > shownAt) {
            break;
        }
        ASSERT_EQ(rename((trash + "/later.bin").c_str(), later.c_str()), 0);
    } while (true);
    PerformOptions options;
    options.home = mac.home();
    const auto outcome = TrashEmptier::empty(options, shownAt, withAccess(mac.home()));
    EXPECT_NE(access(shown.c_str(), F_OK), 0);
    EXPECT_EQ(access((trash + "/later.bin").c_str(), F_OK), 0);
    EXPECT_EQ(outcome.keptItems, 1);
}

TEST(TrashEmptier, ALinkedTrashIsUnverifiedAndDeepFoldersStopAtTheLimit) {
    FakeMac mac;
    const auto home = mac.inHome("Other");
    mac.folder(mac.inHome("RealTrash"));
    mac.fileOfSize(mac.inHome("RealTrash/x"), 10);
    // The link stands at the files folder itself, so following it would empty RealTrash, a folder
    // outside the Trash.
    mac.symlink(mac.inHome("RealTrash"), platform::Trash::homeTrash(home).files());
    PerformOptions options;
    options.home = home;
    const auto linked = TrashEmptier::empty(options, std::nullopt, withAccess(home));
    ASSERT_EQ(linked.failures.size(), 1u);
    EXPECT_EQ(linked.failures[0].reason, "This Trash folder could not be verified, so it was left alone.");
    // The refusal has to come before any deletion: the file behind the link is still there.
    EXPECT_EQ(access(mac.inHome("RealTrash/x").c_str(), F_OK), 0);

    std::string deep = mac.trash().files() + "/top";
    // With top at depth 0, a hundred "/d" parts end at depth 100, one level past the deepest
    // folder the emptier enters.
    for (int level = 1; level <= 100; ++level) deep += "/d";
    mac.file(deep + "/leaf");
    // The same options now point at the ordinary home, so the second outcome owes nothing to the
    // linked Trash.
    options.home = mac.home();
    const auto outcome = TrashEmptier::empty(options, std::nullopt, withAccess(mac.home()));
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].reason, "The folder is nested too deeply to delete safely.");
    // rfind with start position 0 can match only at the beginning, so this tests that the last log
    // line starts with "Failed ".
    EXPECT_EQ(outcome.log.back().rfind("Failed ", 0), 0u);
}

TEST(TrashEmptier, WithoutAccessAndWithIgnoredItemsFinderIsNotAsked) {
    FakeMac mac;
    TrashEmptier::Runtime runtime = withAccess(mac.home());
    runtime.hasFullDiskAccess = [] { return false; };
    bool asked = false;
    // Records the call and reports success. Had the emptier asked, asked would be true and the
    // check at the end would fail.
    runtime.askFinderToEmptyTrash = [&] { return asked = true; };
    PerformOptions options;
    options.home = mac.home();  // not the process's home: Full Disk Access is needed
    const auto outcome = TrashEmptier::empty(options, std::nullopt, runtime);
    // Neither route was taken: nothing is deleted directly and the request is not passed on, so
    // the one failure below is all the user gets.
    EXPECT_EQ(outcome.method, TrashEmptier::Outcome::Method::none);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].path, "~/.Trash");
    EXPECT_EQ(outcome.failures[0].reason, "Allow Full Disk Access so Sorvanto can empty the Trash.");
    EXPECT_FALSE(asked);
}

TEST(TrashEmptier, ADesktopTrashedItemIsOfferedAndEmptiedWithItsRecord) {
    FakeMac mac;
    trashAsTheDesktopDoes(mac, "Holiday plan.odt", mac.inHome("Documents/Holiday plan.odt"), false);
    trashAsTheDesktopDoes(mac, "Old photos", mac.inHome("Pictures/Old photos"), true);
    const auto trash = mac.trash();

    ScanContext context;
    context.home = mac.home();
    const auto item = TrashBinsScanner::userTrash(context);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, trash.files());
    EXPECT_EQ(item->allowedRoot, trash.files());
    // Compared as sets because the order in which a directory lists its entries is not fixed.
    EXPECT_EQ(std::set<std::string>(item->paths.begin(), item->paths.end()),
              (std::set<std::string>{trash.files() + "/Holiday plan.odt", trash.files() + "/Old photos"}));
    EXPECT_EQ(item->detail, "2 items");
    // A lower bound, not an exact sum: the two files give 12288 bytes, and the folder or the file
    // system's block size may add to that.
    EXPECT_GE(item->size, 8192 + 4096);
    // A true reason of its own, not the generic one the selection gives an item without one.
    EXPECT_EQ(item->selectionReason,
              "Selected because these files are already in the Trash. Emptying it deletes them for good.");

    // The emptier's own roots for a home that is not the process's: that home's Trash.
    TrashEmptier::Runtime runtime = TrashEmptier::Runtime::live();
    runtime.hasFullDiskAccess = [] { return true; };
    // Just the access answer was replaced, so this checks the live roots that the emptying below
    // then uses.
    EXPECT_EQ(runtime.roots(mac.home()).paths, std::vector<std::string>{trash.files()});
    PerformOptions options;
    options.home = mac.home();
    const auto outcome = TrashEmptier::empty(options, std::nullopt, runtime);
    EXPECT_EQ(outcome.removedItems, 2);
    EXPECT_TRUE(outcome.failures.empty());
    // is_empty throws for a missing path, so this also requires the files folder itself to survive
    // the emptying; the same goes for info below.
    EXPECT_TRUE(fs::is_empty(trash.files()));
    EXPECT_TRUE(fs::is_empty(trash.info())) << "the records went with their entries";
    // The line for "Old photos" has to go with the folder. An emptied file and a removed one both
    // pass, as contents returns empty text for either.
    EXPECT_EQ(contents(trash.folder + "/directorysizes"), "");
}

// A run empties the Trash through the emptier the cleaning executor is given, with every live
// function (the access answer, the roots of the home): items the live move put into a home's
// Trash stay while the remembered scan is older than their arrival, and go once it is not.
TEST(TrashEmptier, TheRunsEmptierWorksThroughItsLiveFunctions) {
    FakeMac mac;
    const std::string notes = mac.file(mac.inHome("Documents/notes.txt"), "notes");
    const std::string old = mac.folder(mac.inHome("Documents/Old"));
    mac.file(old + "/a.txt", "a");
    const auto trash = platform::Trash::homeTrash(mac.home());
    EXPECT_EQ(platform::Trash::moveToTrash(notes, mac.home()), trash.files() + "/notes.txt");
    EXPECT_EQ(platform::Trash::moveToTrash(old, mac.home()), trash.files() + "/Old");
    // The returned function takes no scan time, so the time has to be handed over beforehand
    // through rememberScan, for the same home.
    const auto empty = TrashEmptier::collaborator();

    // Both items arrived within the last moments, later than a scan an hour old, so the run has to
    // treat them as entries the user was never shown.
    TrashEmptier::rememberScan(mac.home(), std::chrono::system_clock::now() - std::chrono::hours(1));
    auto outcome = empty(mac.home(), IgnoreList{}, false);
    // The method names the route taken, not its result: it is deleted even though both entries
    // were kept.
    EXPECT_EQ(outcome.method, TrashEmptier::Outcome::Method::deleted);
    EXPECT_EQ(outcome.removedItems, 0);
    EXPECT_EQ(outcome.keptItems, 2);
    EXPECT_TRUE(exists(trash.files() + "/notes.txt"));

    // Replaces the older time remembered for this home. Both arrivals now lie at or before the
    // scan, so the same function removes them.
    TrashEmptier::rememberScan(mac.home(), std::chrono::system_clock::now());
    outcome = empty(mac.home(), IgnoreList{}, false);
    EXPECT_EQ(outcome.removedItems, 2);
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_TRUE(fs::is_empty(trash.files()));
    EXPECT_TRUE(fs::is_empty(trash.info()));
}

TEST(TrashEmptier, AKeptEntryKeepsItsRecord) {
    FakeMac mac;
    trashAsTheDesktopDoes(mac, "keep.txt", mac.inHome("Desktop/keep.txt"), false);
    trashAsTheDesktopDoes(mac, "drop.txt", mac.inHome("Desktop/drop.txt"), false);
    PerformOptions options;
    options.home = mac.home();
    // Names the entry in files, not its record. The record in info has to follow the entry's fate,
    // or a kept file would lose its original location.
    options.ignoreList.paths = {mac.trash().files() + "/keep.txt"};
    const auto outcome = TrashEmptier::empty(options, std::nullopt, withAccess(mac.home()));
    EXPECT_EQ(outcome.removedItems, 1);
    EXPECT_EQ(outcome.keptItems, 1);
    EXPECT_TRUE(exists(mac.trash().info() + "/keep.txt.trashinfo"));
    EXPECT_FALSE(exists(mac.trash().info() + "/drop.txt.trashinfo"));

    // A dry run touches no record.
    options.ignoreList.paths.clear();
    // With the ignore list cleared, a real run would delete keep.txt and its record, so the
    // record's survival shows that the dry run held back.
    options.dryRun = true;
    TrashEmptier::empty(options, std::nullopt, withAccess(mac.home()));
    EXPECT_TRUE(exists(mac.trash().info() + "/keep.txt.trashinfo"));
}

TEST(TrashEmptier, TrashFoldersAreKnownByTheDesktopsNames) {
    // Judged by the path alone; these folders need not exist. The three accepted forms are the
    // home's Trash, the per-user folder on a volume and the user's folder inside a shared .Trash.
    // Each must end in files, so neither the Trash folder above it nor info beside it counts.
    EXPECT_TRUE(TrashEmptier::isTrashFolder("/home/ann/.local/share/Trash/files"));
    EXPECT_TRUE(TrashEmptier::isTrashFolder("/media/ann/Stick/.Trash-" + kUid + "/files"));
    EXPECT_TRUE(TrashEmptier::isTrashFolder("/media/ann/Stick/.Trash/" + kUid + "/files"));
    EXPECT_FALSE(TrashEmptier::isTrashFolder("/home/ann/.local/share/Trash"));
    EXPECT_FALSE(TrashEmptier::isTrashFolder("/home/ann/.local/share/Trash/info"));
    EXPECT_FALSE(TrashEmptier::isTrashFolder("/home/ann/Documents"));
}

// A mount table holding the fake tree's volumes: a stick (its mount point written escaped, as
// the kernel does), a virtual file system, a network share and the process's root. The fake
// tree lies below /tmp, a system place, so the volumes ask to be shown.
std::string mountTableFor(const FakeMac& mac) {
    const std::string media = mac.root() + "/media/ann";
    // Written in the kernel's mountinfo form: mount ID, parent ID, device, root, mount point and
    // options, then after the dash the type, the source and the file system's options. The doubled
    // backslash leaves a literal \040 in the text, which the reader has to turn back into a space.
    return "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
           "2 1 8:17 / " +
           media +
           "/USB\\040Stick rw,x-gvfs-show - vfat /dev/sdb1 rw\n"
           "3 1 0:30 / " +
           media +
           "/scratch rw,x-gvfs-show - tmpfs tmpfs rw\n"
           "4 1 0:31 / " +
           media +
           "/share rw,x-gvfs-show - cifs //server/share rw\n"
           "5 1 8:33 / " +
           media + "/Archive ro,x-gvfs-show - ext4 /dev/sdc1 ro\n";
}

TEST(TrashBins, OtherVolumesComeFromTheMountTable) {
    FakeMac mac;
    platform::SystemPaths::setCurrent({mac.root()});
    const std::string stick = mac.folder(mac.root() + "/media/ann/USB Stick");
    mac.fileOfSize(stick + "/.Trash-" + kUid + "/files/old.bin", 4096);
    // Created with its mode before the file below it: by the desktop Trash rules a shared .Trash
    // counts only when it has the sticky bit.
    mac.folder(stick + "/.Trash", 01777);
    mac.fileOfSize(stick + "/.Trash/" + kUid + "/files/older.bin", 4096);
    // Gives the read-only volume a filled Trash, so its absence from the items comes from the
    // volume and not from an empty folder.
    mac.fileOfSize(mac.root() + "/media/ann/Archive/.Trash-" + kUid + "/files/x.bin", 4096);
    platform::MountTable::TableOverride table(mountTableFor(mac));

    const auto volumes = TrashBinsScanner::TrashVolume::mounted();
    // Five table lines give four volumes: the tmpfs scratch is dropped and the rest keep the
    // table's order, root, stick, share and Archive. The indexes below rely on that order.
    ASSERT_EQ(volumes.size(), 4u);
    EXPECT_TRUE(volumes[0].isRootFileSystem);
    EXPECT_EQ(volumes[1].path, stick);
    EXPECT_EQ(volumes[1].name, "USB Stick");
    EXPECT_TRUE(volumes[1].isLocal && volumes[1].isBrowsable && !volumes[1].isReadOnly);
    EXPECT_FALSE(volumes[2].isLocal) << volumes[2].path;
    EXPECT_TRUE(volumes[3].isReadOnly) << volumes[3].path;

    ScanContext context;
    context.home = mac.home();
    TrashBinsScanner scanner;
    const auto items = scanner.volumeTrashItems(context, true);
    // Both items come from the stick, one for each form of Trash folder, with the shared .Trash
    // first. They are not merged, since each has its own allowed root.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, stick + "/.Trash/" + kUid + "/files");
    EXPECT_EQ(items[0].paths, std::vector<std::string>{stick + "/.Trash/" + kUid + "/files/older.bin"});
    EXPECT_EQ(items[1].id, stick + "/.Trash-" + kUid + "/files");
    EXPECT_EQ(items[1].allowedRoot, stick + "/.Trash-" + kUid + "/files");
    EXPECT_EQ(items[1].name, "Trash on USB Stick");
    platform::SystemPaths::setCurrent({});
}

TEST(TrashEmptier, ForTheOwnHomeEveryVolumesTrashIsARoot) {
    FakeMac mac;
    // Makes the fake home the process's own. For any other home the live roots are just that
    // home's Trash, and the volumes would not be listed.
    const platform::CurrentUserHomeScope home(mac.home());
    const std::string stick = mac.folder(mac.root() + "/media/ann/USB Stick");
    mac.fileOfSize(stick + "/.Trash-" + kUid + "/files/old.bin", 4096);
    mac.file(mac.root() + "/media/ann/share/.Trash-" + kUid + "/files/far.txt", "far");
    platform::MountTable::TableOverride table(mountTableFor(mac));
    // The home's Trash comes first, then the volumes in table order. The network share is
    // included, although the volume list marks it as not local.
    EXPECT_EQ(TrashEmptier::Roots::live(mac.home()).paths,
              (std::vector<std::string>{mac.trash().files(), stick + "/.Trash-" + kUid + "/files",
                                        mac.root() + "/media/ann/share/.Trash-" + kUid + "/files"}));
}

TEST(TrashBins, SizeTotalsStopAtTheLargestSizeInsteadOfWrapping) {
    FakeMac mac;
    const auto trash = mac.trash().files();
    mac.file(trash + "/a");
    // Two entries in each Trash are needed: a single size of kMost - 10 would still fit.
    mac.file(trash + "/b");
    const std::string stick = mac.folder(mac.root() + "/media/Stick");
    mac.file(stick + "/.Trash-" + kUid + "/files/a");
    mac.file(stick + "/.Trash-" + kUid + "/files/b");
    TrashBinsScanner scanner;
    // Supplies one volume directly, so the result does not depend on what is mounted on the
    // machine running the test.
    scanner.volumes = [&] {
        return std::vector<TrashBinsScanner::TrashVolume>{{stick, "Stick", false, true, true, false, false}};
    };
    constexpr auto kMost = std::numeric_limits<std::int64_t>::max();
    // Two such entries add up to 2 * kMost - 20, which does not fit in 64 signed bits. The total
    // has to stop at kMost, as wrapping would give a negative size. kMost needs no capture because
    // it is a constant expression.
    scanner.entrySize = [](const std::string&) { return kMost - 10; };
    ScanContext context;
    context.home = mac.home();
    const auto categories = scanner.scan(context, {});
    ASSERT_EQ(categories.size(), 1u);
    // One group for the home's Trash and one for the volume's, so the limit is checked in both
    // sums.
    ASSERT_EQ(categories[0].groups.size(), 2u);
    EXPECT_EQ(categories[0].groups[0].items.at(0).size, kMost);
    EXPECT_EQ(categories[0].groups[1].items.at(0).size, kMost);
}

TEST(TrashBins, HomeTrashCountsHiddenEntries) {
    FakeMac mac;
    const auto trash = mac.trash().files();
    mac.fileOfSize(trash + "/file.bin", 8192);
    mac.file(trash + "/.DS_Store", "x");
    // Lies in info, not files, so it must not be counted: the item still shows 2 entries.
    mac.file(mac.trash().info() + "/file.bin.trashinfo", "[Trash Info]\n");
    ScanContext context;
    context.home = mac.home();
    const auto item = TrashBinsScanner::userTrash(context);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->detail, "2 items");
    EXPECT_EQ(item->paths.size(), 2u);
    EXPECT_EQ(item->allowedRoot, trash);
    EXPECT_EQ(item->tags, std::set<std::string>{"trash"});
    EXPECT_EQ(item->action, ItemAction(ItemActions::Remove{DeletionMode::delete_}));
    // Once every entry is ignored there is no item at all, not an item with an empty list.
    context.ignoreList.paths = {trash + "/file.bin", trash + "/.DS_Store"};
    EXPECT_FALSE(TrashBinsScanner::userTrash(context));
}

TEST(TrashBins, NothingFoundGivesNoCategoryAndVolumesAreFiltered) {
    FakeMac mac;
    ScanContext context;
    context.home = mac.home();
    const auto volume = mac.system("/Volumes/Drive");
    mac.fileOfSize(volume + "/.Trash-" + kUid + "/files/old.bin", 4096);
    TrashBinsScanner scanner;
    scanner.volumes = [] { return std::vector<TrashBinsScanner::TrashVolume>{}; };
    EXPECT_TRUE(scanner.scan(context, {}).empty());
    TrashBinsScanner::TrashVolume drive{volume, "Drive", false, true, true, false, false};
    // Differs from drive in this one flag and points at the same filled folder, so the flag alone
    // decides which of the two is offered.
    auto readOnly = drive;
    readOnly.isReadOnly = true;
    scanner.volumes = [&] { return std::vector<TrashBinsScanner::TrashVolume>{readOnly, drive}; };
    const auto items = scanner.volumeTrashItems(context, false);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "Trash on Drive");
    // The singular form; two entries read "2 items".
    EXPECT_EQ(items[0].detail, "1 item");
    EXPECT_EQ(items[0].selectionReason,
              "Selected because these files are already in the Trash. Emptying it deletes them for good.");
}

TEST(CleanupModuleRecord, TextsHeadlineAndFreshScanners) {
    const auto d = CleanupModule::definition();
    EXPECT_EQ(d.scanningTitle, "Looking for junk...");
    EXPECT_EQ(d.emptyTitle, "Your computer is pure!");
    EXPECT_EQ(d.activity, "junk");
    EXPECT_EQ(d.headline(ScanResult{}), "There are 0 KB of junk files on your computer.");
    EXPECT_EQ(d.subheadline(ScanResult{}), "");
    // The headline counts what the results offer to clean, as their System Junk tile does: an item
    // left unselected for the user (the administrator's package downloads) is not junk found.
    auto item = [](const std::string& id, std::int64_t size, bool byDefault) {
        CleanItem made;
        made.id = id;
        made.size = size;
        made.selectedByDefault = byDefault;
        return made;
    };
    ScanResult found;
    found.categories.push_back(CleanCategory{});
    found.categories[0].groups.push_back(CleanGroup{});
    // Sizes are shown in decimal units: 82,000,000 bytes is 82 MB and 1,740,000,000 is 1.74 GB.
    // Only the first is selected by default, so it makes the headline and the other goes to the
    // line below.
    found.categories[0].groups[0].items = {item("cache", 82'000'000, true), item("packages", 1'740'000'000, false)};
    EXPECT_EQ(d.headline(found), "There are 82 MB of junk files on your computer.");
    EXPECT_EQ(d.subheadline(found), "Another 1.74 GB is listed for you to review before removing it.");
    // With nothing selected by default the headline falls back to the total of all items, and the
    // second line stays empty so the same amount is not told twice.
    found.categories[0].groups[0].items = {item("packages", 1'740'000'000, false)};
    EXPECT_EQ(d.headline(found), "There are 1.74 GB of junk files on your computer.")
        << "nothing offered: everything found";
    EXPECT_EQ(d.subheadline(found), "");
    const auto first = d.scanners({});
    const auto second = d.scanners({});
    ASSERT_EQ(first.size(), 3u);
    // Each call builds its own scanners, so one scan's replaced functions or state cannot reach
    // another.
    EXPECT_NE(first[0].get(), second[0].get());
    // The casts fix the order as well as the types: system junk, mail attachments, Trash.
    EXPECT_NE(dynamic_cast<const SystemJunkScanner*>(first[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<const MailAttachmentsScanner*>(first[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<const TrashBinsScanner*>(first[2].get()), nullptr);
}

// The home's Trash is the user's own Trash, named as the desktop names it, whatever the volume
// the tree lies on is called (the root file system has no name of its own here).
TEST(TrashBins, TheHomesTrashIsTheUsersTrash) {
    testsupport::FakeLinux tree;
    tree.file(tree.trash().files() + "/notes.txt", "notes");
    platform::SystemPaths::setCurrent({tree.root()});
    ScanContext context;
    context.home = tree.home();
    const auto item = TrashBinsScanner::userTrash(context);
    // Put back before the first ASSERT, which returns from the test when it fails and would
    // otherwise leave the fake root in place for later tests.
    platform::SystemPaths::setCurrent({"/"});
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name, "Trash");
    EXPECT_EQ(item->paths, std::vector<std::string>{tree.trash().files() + "/notes.txt"});
}

}  // namespace
}  // namespace sorvanto
