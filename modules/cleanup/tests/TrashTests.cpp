#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "modules/cleanup/CleanupModule.h"
#include "modules/cleanup/MailAttachmentsScanner.h"
#include "modules/cleanup/SystemJunkScanner.h"
#include "modules/cleanup/TrashBinsScanner.h"
#include "modules/cleanup/TrashEmptier.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

using testsupport::FakeMac;

TrashEmptier::Runtime withAccess(const std::string& home) {
    TrashEmptier::Runtime runtime = TrashEmptier::Runtime::live();
    runtime.hasFullDiskAccess = [] { return true; };
    runtime.roots = [home](const std::string&) { return TrashEmptier::Roots{{home + "/.Trash"}}; };
    return runtime;
}

TEST(TrashEmptier, DeletesEntriesKeepsIgnoredLockedAndCountsHardLinksAsZero) {
    FakeMac mac;
    const auto trash = mac.inHome(".Trash");
    mac.fileOfSize(trash + "/a.bin", 8192);
    const auto linked = mac.fileOfSize(mac.inHome("keep.bin"), 8192);
    mac.hardLink(linked, trash + "/linked.bin");
    mac.fileOfSize(trash + "/Folder/inner.bin", 4096);
    const auto ignored = mac.fileOfSize(trash + "/ignored.bin", 100);
    PerformOptions options;
    options.home = mac.home();
    options.ignoreList.paths = {ignored};
    const auto outcome = TrashEmptier::empty(options, std::nullopt, withAccess(mac.home()));
    EXPECT_EQ(outcome.method, TrashEmptier::Outcome::Method::deleted);
    EXPECT_EQ(outcome.removedItems, 3);
    EXPECT_EQ(outcome.keptItems, 1);
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(outcome.freedBytes, 8192 + 4096);
    EXPECT_EQ(access(ignored.c_str(), F_OK), 0);
    EXPECT_EQ(access(linked.c_str(), F_OK), 0);
}

TEST(TrashEmptier, AnEntryPutInTheTrashAfterTheScanStays) {
    FakeMac mac;
    const auto trash = mac.inHome(".Trash");
    const auto shown = mac.fileOfSize(trash + "/shown.bin", 4096);
    const auto shownAt = std::chrono::system_clock::now();
    // A later entry: its status changes after the scan time.
    const auto later = mac.fileOfSize(mac.inHome("later.bin"), 4096);
    struct stat before {};
    do {
        ASSERT_EQ(rename(later.c_str(), (trash + "/later.bin").c_str()), 0);
        stat((trash + "/later.bin").c_str(), &before);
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
    mac.symlink(mac.inHome("RealTrash"), home + "/.Trash");
    PerformOptions options;
    options.home = home;
    const auto linked = TrashEmptier::empty(options, std::nullopt, withAccess(home));
    ASSERT_EQ(linked.failures.size(), 1u);
    EXPECT_EQ(linked.failures[0].reason, "This Trash folder could not be verified, so it was left alone.");
    EXPECT_EQ(access(mac.inHome("RealTrash/x").c_str(), F_OK), 0);

    std::string deep = mac.inHome(".Trash/top");
    for (int level = 1; level <= 100; ++level) deep += "/d";
    mac.file(deep + "/leaf");
    options.home = mac.home();
    const auto outcome = TrashEmptier::empty(options, std::nullopt, withAccess(mac.home()));
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].reason, "The folder is nested too deeply to delete safely.");
    EXPECT_EQ(outcome.log.back().rfind("Failed ", 0), 0u);
}

TEST(TrashEmptier, WithoutAccessAndWithIgnoredItemsFinderIsNotAsked) {
    FakeMac mac;
    TrashEmptier::Runtime runtime = withAccess(mac.home());
    runtime.hasFullDiskAccess = [] { return false; };
    bool asked = false;
    runtime.askFinderToEmptyTrash = [&] { return asked = true; };
    PerformOptions options;
    options.home = mac.home();  // not the process's home: Full Disk Access is needed
    const auto outcome = TrashEmptier::empty(options, std::nullopt, runtime);
    EXPECT_EQ(outcome.method, TrashEmptier::Outcome::Method::none);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].path, "~/.Trash");
    EXPECT_EQ(outcome.failures[0].reason, "Allow Full Disk Access so Sorvanto can empty the Trash.");
    EXPECT_FALSE(asked);
}

TEST(TrashBins, HomeTrashCountsHiddenEntriesButNotTheRecordFolder) {
    FakeMac mac;
    const auto trash = mac.inHome(".Trash");
    mac.fileOfSize(trash + "/file.bin", 8192);
    mac.file(trash + "/.DS_Store", "x");
    mac.file(trash + "/.trashinfo/file.bin.trashinfo", "[Trash Info]\n");
    ScanContext context;
    context.home = mac.home();
    const auto item = TrashBinsScanner::userTrash(context);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->detail, "2 items");
    EXPECT_EQ(item->paths.size(), 2u);
    EXPECT_EQ(item->allowedRoot, trash);
    EXPECT_EQ(item->tags, std::set<std::string>{"trash"});
    EXPECT_EQ(item->action, ItemAction(ItemActions::Remove{DeletionMode::delete_}));
    context.ignoreList.paths = {trash + "/file.bin", trash + "/.DS_Store"};
    EXPECT_FALSE(TrashBinsScanner::userTrash(context));
}

TEST(TrashBins, NothingFoundGivesNoCategoryAndVolumesAreFiltered) {
    FakeMac mac;
    ScanContext context;
    context.home = mac.home();
    const auto volume = mac.system("/Volumes/Drive");
    mac.fileOfSize(volume + "/.Trashes/" + std::to_string(getuid()) + "/old.bin", 4096);
    TrashBinsScanner scanner;
    scanner.volumes = [] { return std::vector<TrashBinsScanner::TrashVolume>{}; };
    EXPECT_TRUE(scanner.scan(context, {}).empty());
    TrashBinsScanner::TrashVolume drive{volume, "Drive", false, true, true, false, false};
    auto readOnly = drive;
    readOnly.isReadOnly = true;
    scanner.volumes = [&] { return std::vector<TrashBinsScanner::TrashVolume>{readOnly, drive}; };
    const auto items = scanner.volumeTrashItems(context, false);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "Trash on Drive");
    EXPECT_EQ(items[0].detail, "1 items");
}

TEST(CleanupModuleRecord, TextsHeadlineAndFreshScanners) {
    const auto d = CleanupModule::definition();
    EXPECT_EQ(d.scanningTitle, "Looking for junk...");
    EXPECT_EQ(d.emptyTitle, "Your Mac is pure!");
    EXPECT_EQ(d.activity, "junk");
    EXPECT_EQ(d.headline(ScanResult{}), "There are 0 KB of junk files on your Mac.");
    EXPECT_EQ(d.subheadline(ScanResult{}), "");
    const auto first = d.scanners({});
    const auto second = d.scanners({});
    ASSERT_EQ(first.size(), 3u);
    EXPECT_NE(first[0].get(), second[0].get());
    EXPECT_NE(dynamic_cast<const SystemJunkScanner*>(first[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<const MailAttachmentsScanner*>(first[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<const TrashBinsScanner*>(first[2].get()), nullptr);
}

}  // namespace
}  // namespace sorvanto
