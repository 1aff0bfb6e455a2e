/*
 * Checks how ClutterScanner names the kind of a path, picks out large files and document packages,
 * and words its note on folders it could not read. The file records are made up in memory by
 * fileOf and judged against the fixed clock kNow, so sizes and ages can sit exactly on a limit
 * without such files existing. Packages take the other path: their records hold no size, so those
 * tests build real folders through FakeMac and allocatedFile and let the scanner measure them.
 * Results come back as a category of groups of items, which itemAt searches by path.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/FileWalker.h"
#include "modules/clutter/ClutterScanner.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace large_files_tests {

using testsupport::FakeMac;

// The same instant as the local `now` in the threshold test. The two must stay equal, or the ages
// in that table shift.
const Date kNow = dateFromUnixSeconds(1'800'000'000);
constexpr double kDay = 86'400;

// The default access time is the Unix epoch, so a test that leaves it out is judged by its
// modification date. Size and logicalSize are set alike, so these records do not tell which of the
// two the scanner reads.
ClutterWalk::File fileOf(const std::string& path, std::int64_t size, double lastModified, double lastAccessed = 0) {
    return {.path = path,
            .size = size,
            .logicalSize = size,
            .modified = dateFromUnixSeconds(lastModified),
            .accessed = dateFromUnixSeconds(lastAccessed)};
}

// Matches an item whose path list is exactly this one path; an item holding further paths does not
// count. The pointer points into the category, so the category must outlive it. A null result is
// how the tests state that a file was left out.
const CleanItem* itemAt(const CleanCategory& category, const std::string& path) {
    for (const auto& group : category.groups) {
        for (const auto& item : group.items) {
            if (item.paths == std::vector<std::string>{path}) return &item;
        }
    }
    return nullptr;
}

// A file whose blocks are reserved without being written, so a 50 MB test file costs nothing.
std::string allocatedFile(const FakeMac& mac, const std::string& path, std::int64_t bytes) {
    // The file has to exist first, because the open call below does not pass O_CREAT.
    mac.file(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // posix_fallocate returns the error number instead of setting errno. It also covers a failed
    // open: a descriptor of -1 comes back as EBADF, so one check below serves both calls. The call
    // grows the file to `bytes` as well as reserving its blocks.
    const int error = ::posix_fallocate(fd, 0, bytes);
    ::close(fd);
    if (error != 0) throw std::runtime_error("cannot allocate " + path);
    return path;
}

TEST(FileKinds, KindsTitlesAndSymbols) {
    struct Case {
        const char* path;
        const char* kind;
    };
    // The table pins a few rules beyond the plain extensions: case is ignored (Trip.MOV is a
    // video), a name without an extension or with an unknown one is "other", and the leading dot
    // of .hidden does not start an extension.
    const Case cases[] = {
        {"/x/Trip.MOV", "video"},        {"/x/clip.mkv", "video"},
        {"/x/song.mp3", "audio"},        {"/x/photo.heic", "image"},
        {"/x/Photo.JPG", "image"},       {"/x/Installer.dmg", "diskImage"},
        {"/x/disk.iso", "diskImage"},    {"/x/VM.sparsebundle", "diskImage"},
        {"/x/backup.zip", "archive"},    {"/x/logs.tar.gz", "archive"},
        {"/x/a.7z", "archive"},          {"/x/Editor.app", "application"},
        {"/x/e.desktop", "application"}, {"/x/e.kdelnk", "application"},  // desktop entries: launchers
        {"/x/Talk.key", "document"},     {"/x/Letter.docx", "document"},
        {"/x/paper.pdf", "document"},    {"/x/table.xlsx", "document"},
        {"/x/slides.pptx", "document"},  {"/x/notes.txt", "document"},
        {"/x/README", "other"},          {"/x/data.xyzzy", "other"},
        {"/x/.hidden", "other"},
    };
    for (const auto& c : cases) EXPECT_EQ(ClutterScanner::kind(c.path), c.kind) << c.path;
    // These are the eight kinds in the table above, "other" included. A new kind has to raise this
    // count and needs a title that is not empty.
    EXPECT_EQ(ClutterScanner::kinds().size(), 8u);
    for (const auto& kind : ClutterScanner::kinds()) EXPECT_FALSE(ClutterScanner::kindTitle(kind).empty());
    EXPECT_EQ(ClutterScanner::kindTitle("video"), "Videos");
    // An unknown kind falls back to a generic title and symbol instead of giving empty text.
    EXPECT_EQ(ClutterScanner::kindTitle("no such kind"), "Other");
    EXPECT_EQ(ClutterScanner::kindSymbol("no such kind"), "doc");
    EXPECT_EQ(ClutterScanner::kindSymbol("diskImage"), "externaldrive");
    EXPECT_EQ(ClutterScanner::imageExtensions().size(), 18u);
}

// Each record sits on or near one limit, and the expectations further down name the tags it must
// get. The threshold is 50 × 1024 × 1024 = 52,428,800 bytes, while the size classes change at
// round decimal values: 500,000,000 is already "large" and 1,000,000,000 already "huge".
TEST(LargeFiles, ThresholdSizeAndAgeClasses) {
    const std::string home = "/Users/tester";
    const double now = 1'800'000'000;
    const std::vector<ClutterWalk::File> files{
        fileOf(home + "/a.mov", 52'428'800, now - kDay),                            // exactly the threshold
        fileOf(home + "/b.mov", 52'428'799, now - kDay),                            // one byte less
        fileOf(home + "/Movies/c.mov", 499'999'999, now - 400 * kDay, now - kDay),  // opened yesterday
        fileOf(home + "/Movies/d.mov", 500'000'000, now - 365 * kDay),              // exactly a year: not old
        fileOf(home + "/Movies/e.mov", 999'999'999, now - 366 * kDay),
        fileOf(home + "/Movies/f.mov", 1'000'000'000, now + 10 * kDay),  // in the future
        fileOf(home + "/Movies/g.mov", 60'000'000, now - 20 * kDay),
        fileOf(home + "/Movies/h.mov", 60'000'000, now - 100 * kDay),
        fileOf(home + "/Movies/i.mov", 60'000'000, now - 200 * kDay),
        fileOf("/Volumes/Ext/j.zip", 70'000'000, now - kDay),
    };
    // Large enough to be listed, so its absence from the result can be put down to the dataless
    // flag alone. It goes into a copy of the list, which leaves `files` as it was for the last
    // check.
    auto placeholder = fileOf(home + "/Movies/cloud.mov", 90'000'000, now);
    placeholder.flags = ClutterRules::kDatalessFlag;
    auto withPlaceholder = files;
    withPlaceholder.push_back(placeholder);
    // There are no packages, no synced folders and no coverage note here, so the category's note
    // is the bare sentence and no item gets a selection reason.
    const auto category =
        ClutterScanner::largeFiles(withPlaceholder, {}, home, CloudLocations{.home = home}, std::nullopt, kNow);
    ASSERT_TRUE(category);
    EXPECT_EQ(category->id, "largeFiles");
    EXPECT_EQ(category->note,
              "Files are moved to the Trash. Nothing is selected for you — pick what you no longer need.");
    EXPECT_FALSE(itemAt(*category, home + "/b.mov"));
    EXPECT_FALSE(itemAt(*category, home + "/Movies/cloud.mov"));
    struct Expect {
        std::string path;
        std::set<std::string> tags;
    };
    // Age counts from the later of the two dates: c.mov was modified 400 days ago but opened
    // yesterday, so it is "lastWeek". A date in the future also lands in "lastWeek". At exactly
    // 365 days d.mov is "overYear" without "old"; at 366 days e.mov has both. The sets are
    // compared whole, so an extra tag fails the test too.
    const std::vector<Expect> expectations{
        {home + "/a.mov", {"kind:video", "size:average", "age:lastWeek"}},
        {home + "/Movies/c.mov", {"kind:video", "size:average", "age:lastWeek"}},
        {home + "/Movies/d.mov", {"kind:video", "size:large", "age:overYear"}},
        {home + "/Movies/e.mov", {"kind:video", "size:large", "age:overYear", "old"}},
        {home + "/Movies/f.mov", {"kind:video", "size:huge", "age:lastWeek"}},
        {home + "/Movies/g.mov", {"kind:video", "size:average", "age:overWeek"}},
        {home + "/Movies/h.mov", {"kind:video", "size:average", "age:overMonth"}},
        {home + "/Movies/i.mov", {"kind:video", "size:average", "age:overHalfYear"}},
        {"/Volumes/Ext/j.zip", {"kind:archive", "size:average", "age:lastWeek"}},
    };
    for (const auto& expect : expectations) {
        const CleanItem* item = itemAt(*category, expect.path);
        ASSERT_TRUE(item) << expect.path;
        EXPECT_EQ(item->tags, expect.tags) << expect.path;
        EXPECT_FALSE(item->selectedByDefault);
        EXPECT_FALSE(item->selectionReason);
        EXPECT_EQ(item->id, "large:" + expect.path);
    }
    // The detail is the parent folder, with home shortened to "~" and paths outside home left in
    // full.
    EXPECT_EQ(itemAt(*category, home + "/a.mov")->detail, "~");
    EXPECT_EQ(itemAt(*category, home + "/Movies/c.mov")->detail, "~/Movies");
    EXPECT_EQ(itemAt(*category, "/Volumes/Ext/j.zip")->detail, "/Volumes/Ext");
    // The item shows the date its age was judged by, here the access date and not the older
    // modification date.
    EXPECT_EQ(itemAt(*category, home + "/Movies/c.mov")->date, dateFromUnixSeconds(now - kDay));
    // Groups by total size, items by size.
    ASSERT_EQ(category->groups.size(), 2u);
    // The videos add up to about 3.2 GB against 70 MB of archives, so their group comes first.
    EXPECT_EQ(category->groups[0].id, "kind:video");
    EXPECT_EQ(category->groups[0].title, "Videos");
    // f.mov is one byte larger than e.mov, which is enough to put it first.
    EXPECT_EQ(category->groups[0].items.front().paths.front(), home + "/Movies/f.mov");
    EXPECT_EQ(category->groups[1].id, "kind:archive");

    // With nothing at or above the threshold there is no category at all, not an empty one.
    EXPECT_FALSE(ClutterScanner::largeFiles({files[1]}, {}, home, CloudLocations{.home = home}, std::nullopt, kNow));
}

// The three packages differ in one respect each: Book.pages is a large document, Small.key is a
// document below the threshold, and Huge.app is large but an application. The single plain file is
// there for the cloud mark.
TEST(LargeFiles, PackagesAreMeasuredAndCloudCopiesMarked) {
    FakeMac mac;
    const std::string home = mac.home();
    const std::string pages = mac.folder(home + "/Documents/Book.pages");
    allocatedFile(mac, pages + "/Data/big", 80'000'000);
    const std::string small = mac.folder(home + "/Documents/Small.key");
    allocatedFile(mac, small + "/Data/big", 1'000'000);
    const std::string app = mac.folder(home + "/Documents/Huge.app");
    allocatedFile(mac, app + "/Contents/big", 80'000'000);
    const std::vector<ClutterWalk::Package> packages{
        {.path = pages, .modified = dateFromUnixSeconds(1e9)}, {.path = small}, {.path = app}};
    // Desktop is declared a synced folder, which is what marks film.mov; the records carry no
    // cloud information of their own.
    CloudLocations cloud{.home = home, .syncedHomeFolders = {home + "/Desktop"}};
    const auto synced = fileOf(home + "/Desktop/film.mov", 60'000'000, 1'799'000'000);
    const auto category = ClutterScanner::largeFiles({synced}, packages, home, cloud, std::string("Coverage."), kNow);
    ASSERT_TRUE(category);
    const CleanItem* book = itemAt(*category, pages);
    ASSERT_TRUE(book);
    EXPECT_TRUE(book->tags.count("kind:document"));
    // A lower bound, because blocks are allocated whole: with 4,096-byte blocks, 80,000,000 bytes
    // take up 80,003,072.
    EXPECT_GE(book->size, 80'000'000);
    EXPECT_EQ(book->date, dateFromUnixSeconds(1e9));
    EXPECT_FALSE(itemAt(*category, small));
    EXPECT_FALSE(itemAt(*category, app)) << "applications are not large documents";
    const CleanItem* film = itemAt(*category, home + "/Desktop/film.mov");
    ASSERT_TRUE(film);
    EXPECT_TRUE(film->tags.count("cloud-synced"));
    // The selection reason doubles as a warning here. Files outside synced folders have none, as
    // the threshold test checks.
    EXPECT_EQ(film->selectionReason,
              "Stored in a cloud drive: removing it here also removes it from the cloud and your other devices.");
    // The coverage text is appended to the standard sentence after one space.
    EXPECT_EQ(category->note,
              "Files are moved to the Trash. Nothing is selected for you — pick what you no longer need. Coverage.");
}

TEST(CoverageNote, BlockedFirstThenUnreadableCount) {
    ClutterWalk::Result walk;
    // A walk that met no obstacle gives no note, so callers can pass the result straight on as the
    // optional coverage text.
    EXPECT_FALSE(ClutterScanner::coverageNote(walk));
    walk.unreadable = {"/a"};
    EXPECT_EQ(ClutterScanner::coverageNote(walk),
              "1 folder could not be read, so the results may be incomplete. Scan again after granting access.");
    walk.unreadable = {"/a", "/b", "/c"};
    EXPECT_EQ(ClutterScanner::coverageNote(walk),
              "3 folders could not be read, so the results may be incomplete. Scan again after granting access.");
    // Desktop is listed twice, but the checks below ask just that its name appears. `unreadable`
    // still holds three folders, so both parts of the note are expected, the blocked one first.
    walk.blocked = {"/Users/tester/Desktop", "/Users/tester/Documents", "/Users/tester/Desktop"};
    const auto note = ClutterScanner::coverageNote(walk);
    ASSERT_TRUE(note);
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(note->rfind("Not scanned: ", 0), 0u);
    EXPECT_NE(note->find("Desktop"), std::string::npos);
    EXPECT_NE(
        note->find(
            ". Reading them would ask for permission; grant Sorvanto Full Disk Access to include them. 3 folders"),
        std::string::npos);
}

}  // namespace large_files_tests
}  // namespace sorvanto
