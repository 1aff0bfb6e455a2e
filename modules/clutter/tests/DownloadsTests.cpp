/*
 * Builds small download histories and folders on disk, then checks the path from stored history to
 * reviewable item. SQLiteSnapshot::query reads a database through a temporary copy,
 * DownloadSources turns browser and chat histories into Record values, and
 * DownloadsReview::category merges those records with the contents of the Downloads folder into
 * groups. InstallerPackages reads the package name out of a .deb, which the review compares with
 * what is installed. The later tests feed that reader archives assembled by hand from tar, zstd
 * and ar pieces. Several tests change process-wide state (the umask, the current SystemPaths) and
 * put it back before their assertions.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "modules/clutter/DownloadSources.h"
#include "modules/clutter/DownloadsReview.h"
#include "platform/SystemPaths.h"
#include "modules/clutter/InstallerPackages.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/FakeMac.h"
#include "tests/support/Subprocess.h"

namespace sorvanto {
namespace downloads_tests {

using DownloadSources::Record;
using testsupport::TemporaryFolder;

// The stream is a temporary, so it is flushed and closed by the end of the statement, and the file
// is complete when the function returns. An existing file is replaced. Write errors go unreported
// here and would show up only in a later expectation.
void writeFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Runs one or more statements separated by semicolons and creates the database file if it is not
// there yet. SQLite stops at the first failing statement, and earlier ones outside a transaction
// stay applied. A failed ASSERT returns from this helper only, so the calling test goes on.
void execute(const std::string& database, const std::string& sql) {
    std::filesystem::create_directories(std::filesystem::path(database).parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    // The message is allocated by SQLite and has to go back through sqlite3_free, which accepts
    // the null left after a success.
    sqlite3_free(error);
    sqlite3_close(db);
}

// Sets access and modification time to the same whole second, because the age of a download is
// taken from the later of the two; changing just one would leave the file looking fresh. With
// AT_SYMLINK_NOFOLLOW a link's own times change, not its target's.
void setTimes(const std::string& path, Date time) {
    const auto seconds = std::chrono::system_clock::to_time_t(time);
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The copies of another program's database are made where only this user can look, whatever
// the umask, and are gone when the query returns.
TEST(SQLiteSnapshot, CopiesLiveInAPrivateFolderThatIsRemoved) {
    TemporaryFolder folder("snapshot");
    const std::string database = folder / "source/History";
    execute(database, "CREATE TABLE downloads (a TEXT); INSERT INTO downloads VALUES ('x');");
    // A zero-length journal is not a hot journal, so SQLite has nothing to roll back and the row
    // stays readable. It gives the database a companion file during the query.
    writeFile(database + "-journal", "");
    std::filesystem::create_directories(folder / "tmp");
    SQLiteSnapshot::Options options;
    options.temporaryDirectory = folder / "tmp";
    std::string seen;
    // The callback receives the folder of the copies while it still exists, the one moment at
    // which its modes can be observed. An ASSERT in here leaves the lambda, not the test.
    options.inspect = [&](const std::string& made) {
        seen = made;
        struct stat info {};
        ASSERT_EQ(::lstat(made.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask 07777 takes in the setuid, setgid and sticky bits, so the mode must be exactly
        // 0700. The files inside are held only to having no group or other bits.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(info.st_uid, ::geteuid());
        for (const auto& entry : std::filesystem::directory_iterator(made)) {
            struct stat file {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &file), 0);
            EXPECT_EQ(file.st_mode & 077, 0u) << entry.path();
        }
    };
    // With a umask of 0 nothing is masked away, so private modes can come only from the code that
    // creates the folder and files. The umask belongs to the whole process and is restored before
    // the ASSERT below, which could otherwise return with it still at 0.
    const mode_t previous = ::umask(0);
    const auto rows = SQLiteSnapshot::query(database, "SELECT a FROM downloads", 1, options);
    ::umask(previous);
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"x"}}));
    // Shows that the callback ran. With an empty path the check that the folder is gone would pass
    // without proving anything.
    ASSERT_FALSE(seen.empty());
    // rfind with a start of 0 can match only at the beginning, which makes this a test for a
    // prefix.
    EXPECT_EQ(seen.rfind(folder / "tmp/sv-sqlite-", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(seen));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "tmp"));
}

// A write-ahead-log database, closed or still open with rows only in its log: SQLite makes its
// own files beside the copy it opens, and they go with the folder.
TEST(SQLiteSnapshot, AWriteAheadDatabaseLeavesNothingInTheTemporaryFolder) {
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "open with rows in its log" : "closed");
        TemporaryFolder folder("snapshot");
        const std::string database = folder / "source/History";
        // WAL mode is stored in the database file and outlives this connection. When the last
        // connection closes, SQLite moves the log into the main file and deletes it, which gives
        // the closed case.
        execute(database,
                "PRAGMA journal_mode=WAL; CREATE TABLE downloads (a TEXT); INSERT INTO downloads VALUES ('x');");
        sqlite3* writer = nullptr;
        if (open) {
            ASSERT_EQ(sqlite3_open(database.c_str(), &writer), SQLITE_OK);
            // With automatic checkpoints off, the row 'y' stays in the -wal file for as long as
            // this connection is open. A reader that copied only the main file would miss it.
            ASSERT_EQ(sqlite3_exec(writer, "PRAGMA wal_autocheckpoint=0; INSERT INTO downloads VALUES ('y');", nullptr,
                                   nullptr, nullptr),
                      SQLITE_OK);
            ASSERT_TRUE(std::filesystem::exists(database + "-wal"));
        }
        std::filesystem::create_directories(folder / "tmp");
        SQLiteSnapshot::Options options;
        options.temporaryDirectory = folder / "tmp";
        // The query has to come before the writer closes, since closing would checkpoint the log
        // and turn the open case into the closed one.
        const auto rows = SQLiteSnapshot::query(database, "SELECT a FROM downloads ORDER BY a", 1, options);
        if (writer) sqlite3_close(writer);
        EXPECT_EQ(rows, open ? (std::vector<std::vector<std::string>>{{"x"}, {"y"}})
                             : (std::vector<std::vector<std::string>>{{"x"}}));
        EXPECT_TRUE(std::filesystem::is_empty(folder / "tmp"));
    }
}

// Covers the row cap, NULL columns, the failures that give an empty result, and the two cases in
// which the database is refused before it is copied.
TEST(SQLiteSnapshot, LimitsNullsFailuresAndPlaceholders) {
    TemporaryFolder folder("snapshot");
    const std::string database = folder / "big.sqlite";
    // The recursion starts at 1 and adds a row while i < 20005, so the table gets 20005 rows, five
    // more than the query below returns. Column b is NULL throughout.
    execute(database,
            "CREATE TABLE t (a TEXT, b TEXT);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20005) "
            "INSERT INTO t SELECT i, NULL FROM n;");
    SQLiteSnapshot::Options options;
    options.temporaryDirectory = folder.path();
    const auto rows = SQLiteSnapshot::query(database, "SELECT a, b FROM t", 2, options);
    ASSERT_EQ(rows.size(), 20'000u);
    // A NULL column comes back as an empty string, so a caller cannot tell it from empty text.
    EXPECT_EQ(rows.front(), (std::vector<std::string>{"1", ""}));
    // A statement that does not compile and a database that does not exist both give an empty
    // result rather than an exception, just like a query that matches no rows.
    EXPECT_TRUE(SQLiteSnapshot::query(database, "SELECT nope FROM t", 1, options).empty());
    EXPECT_TRUE(SQLiteSnapshot::query(folder / "missing.sqlite", "SELECT 1", 1, options).empty());
    // The replacement reports this value for whatever path it is asked about. The query must then
    // give up before it makes a copy, which is why the inspect callback must stay uncalled.
    options.flags = [](const std::string&) { return std::optional<std::uint32_t>(0x40000000u); };
    bool copied = false;
    options.inspect = [&](const std::string&) { copied = true; };
    EXPECT_TRUE(SQLiteSnapshot::query(database, "SELECT a FROM t", 1, options).empty());
    EXPECT_FALSE(copied);
    // A history far larger than any browser keeps (here a sparse tail past the database's own
    // pages, which reads as the same rows) is not copied at all.
    options.flags = nullptr;
    // Establishes that the database is still readable once the flags override is gone, so the
    // empty result after the truncate can be put down to the size alone.
    ASSERT_EQ(SQLiteSnapshot::query(database, "SELECT count(*) FROM t", 1, options),
              (std::vector<std::vector<std::string>>{{"20005"}}));
    // The successful query just above may have run the callback, so the marker is cleared before
    // the next check.
    copied = false;
    // Extends the file to 268,435,456 + 4,096 = 268,439,552 bytes. The added part is a hole, so
    // the test needs no such amount of disk space.
    ASSERT_EQ(::truncate(database.c_str(), (256 << 20) + 4096), 0);
    EXPECT_TRUE(SQLiteSnapshot::query(database, "SELECT count(*) FROM t", 1, options).empty());
    EXPECT_FALSE(copied);
    // Only the leftover-free folder stays behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        // The temporary directory here is the folder that also holds the database, so emptiness
        // cannot be tested; leftovers are looked for by the name prefix of the copies instead.
        EXPECT_EQ(entry.path().filename().string().find("sv-sqlite-"), std::string::npos);
    }
}

// Of the five history rows in Default and Profile 2 the relative path is dropped, leaving four,
// and Opera adds one, hence five records. Profile 1 has a name but no history and adds nothing.
TEST(DownloadSources, ChromiumProfilesRowsAndDates) {
    TemporaryFolder home("home");
    const std::string chrome = home / "Library/Application Support/Google/Chrome";
    writeFile(chrome + "/Local State", R"({"profile":{"info_cache":{"Default":{"name":"Personal"},
        "Profile 1":{"gaia_name":"Work"},"Profile 2":{"name":""}}}})");
    // INTEGER is only an affinity in SQLite. Text such as '12abc' or '' stays text in that column,
    // so the reader can meet values that are not numbers.
    const char* schema =
        "CREATE TABLE downloads (target_path TEXT, current_path TEXT, start_time INTEGER, tab_url TEXT);";
    // 13,300,000,000,000,000 microseconds after 1601 is 1,655,526,400 seconds after 1970.
    execute(chrome + "/Default/History", std::string(schema) + "INSERT INTO downloads VALUES ('" + home.path() +
                                             "/Downloads/a.dmg', '', '13300000000000000', 'https://example.test/a');"
                                             "INSERT INTO downloads VALUES ('', '" +
                                             home.path() +
                                             "/Downloads/b.zip', '0', '');"
                                             "INSERT INTO downloads VALUES ('relative/c.zip', '', '5', '');"
                                             "INSERT INTO downloads VALUES ('" +
                                             home.path() + "/Downloads/d.zip', '', '12abc', '');");
    execute(chrome + "/Profile 2/History", std::string(schema) + "INSERT INTO downloads VALUES ('" + home.path() +
                                               "/Downloads/e.pdf', '', '-4', '');");
    const std::string opera = home / "Library/Application Support/com.operasoftware.Opera";
    execute(opera + "/History",
            std::string(schema) + "INSERT INTO downloads VALUES ('" + home.path() + "/Downloads/f.pdf', '', '', '');");
    const auto records = DownloadSources::chromium(home.path());
    ASSERT_EQ(records.size(), 5u);
    // The results are checked by index, so this test also fixes the order: Chrome's profiles
    // before Opera, and rows in the order they were inserted.
    EXPECT_EQ(records[0].path, home / "Downloads/a.dmg");
    EXPECT_EQ(records[0].account, "Personal");
    EXPECT_EQ(records[0].url, "https://example.test/a");
    ASSERT_TRUE(records[0].date);
    // The two epochs lie 11,644,473,600 seconds apart, and 13,300,000,000 minus that is the
    // expected value. The tolerance leaves room for rounding in the conversion to double.
    EXPECT_NEAR(secondsSince1970(*records[0].date), 1'655'526'400.0, 1e-3);
    // This row has an empty target_path, so its path comes from current_path. Its zero time and
    // empty address become absent values, not the year 1601 and an empty string.
    EXPECT_EQ(records[1].path, home / "Downloads/b.zip");
    EXPECT_FALSE(records[1].date);
    EXPECT_FALSE(records[1].url);
    EXPECT_FALSE(records[2].date);               // text after the number
    EXPECT_EQ(records[3].account, "Profile 2");  // an empty display name gives the folder name
    // Opera's History lies directly in the application folder without a profile folder, so there
    // is no account to name.
    EXPECT_EQ(records[4].app, "Opera");
    EXPECT_FALSE(records[4].account);
}

TEST(DownloadSources, FirefoxSlackAndMerging) {
    TemporaryFolder home("home");
    execute(home / "Library/Application Support/Firefox/Profiles/abcd1234.default-release/places.sqlite",
            "CREATE TABLE moz_places (id INTEGER, url TEXT);"
            "CREATE TABLE moz_anno_attributes (id INTEGER, name TEXT);"
            "CREATE TABLE moz_annos (place_id INTEGER, anno_attribute_id INTEGER, content TEXT, dateAdded INTEGER);"
            "INSERT INTO moz_anno_attributes VALUES (1, 'downloads/destinationFileURI');"
            "INSERT INTO moz_places VALUES (1, 'https://example.test/r'), (2, 'https://example.test/s');"
            "INSERT INTO moz_annos VALUES (1, 1, 'file://" +
                home.path() +
                "/Downloads/My%20Report.pdf', 1700000000000000),"
                " (2, 1, 'https://example.test/not-a-file', 0), (2, 1, 'file:///bad%2', 0);");
    const auto firefox = DownloadSources::firefox(home.path());
    ASSERT_EQ(firefox.size(), 1u);
    EXPECT_EQ(firefox[0].path, home / "Downloads/My Report.pdf");
    EXPECT_EQ(firefox[0].account, "default-release");
    // Firefox counts microseconds from 1970, so 1,700,000,000,000,000 becomes 1,700,000,000
    // seconds without the shift that Chromium's times need.
    EXPECT_NEAR(secondsSince1970(*firefox[0].date), 1'700'000'000.0, 1e-3);

    // The first two start times are the same moment, once in seconds and once in milliseconds, and
    // must give equal dates. Team T9 is not listed under teams, so its id stands in for the name.
    // The relative path is dropped.
    const auto slack = DownloadSources::slackRecords(
        R"({"teams":{"T1":{"id":"T1","name":"Acme","domain":"acme"}},
            "downloads":{"a":{"downloadPath":"/h/one.pdf","startTime":1700000000,"teamId":"T1","url":"u"},
                         "b":{"downloadPath":"/h/two.pdf","startTime":1700000000000,"teamId":"T9"},
                         "c":{"downloadPath":"relative.pdf"}}})");
    ASSERT_EQ(slack.size(), 2u);
    EXPECT_EQ(slack[0].account, "Acme");
    EXPECT_EQ(slack[1].account, "T9");
    EXPECT_EQ(slack[0].date, slack[1].date);
    EXPECT_TRUE(DownloadSources::slackRecords("[[[[").empty());
    // Deep nesting must be refused by the parser. Descending one call per bracket without a limit
    // could exhaust the stack and take the process down instead of giving an empty result.
    EXPECT_TRUE(DownloadSources::slackRecords(std::string(100'000, '[')).empty());

    // The whole text has to be a number. Leading space, trailing letters and empty text give no
    // value, and this keeps '12abc' from being read as 12.
    EXPECT_EQ(DownloadSources::number("12"), 12.0);
    for (const char* text : {"", " 12", "12x", "x"}) EXPECT_FALSE(DownloadSources::number(text)) << text;
}

// A browser or chat history is other programs' data and may name any file of the home: only
// what a user would call a download becomes an item.
TEST(DownloadsReview, HistoriesCannotNameHiddenOrProtectedFiles) {
    TemporaryFolder home("home");
    const std::string h = home.path();
    // The files are really created, each with 5000 bytes, so those missing from the result were
    // rejected for where they are and not for being absent or empty.
    for (const char* path : {"/.ssh/id_ed25519", "/Documents/.secrets/key.pem", "/Library/Keychains/login.db",
                             "/Desktop/tool.dmg", "/.Trash/old.zip"}) {
        writeFile(h + path, std::string(5000, 'k'));
    }
    std::vector<Record> records;
    for (const char* path : {"/.ssh/id_ed25519", "/Documents/.secrets/key.pem", "/Library/Keychains/login.db",
                             "/Desktop/tool.dmg", "/.Trash/old.zip"}) {
        records.push_back({h + path, "Slack", "Acme", std::nullopt, std::nullopt});
    }
    // No Downloads folder exists in this home, so the single group can come only from the records.
    const auto category = DownloadsReview::category(h + "/Downloads", h, IgnoreList{}, records, ScanAccess{},
                                                    std::set<std::string>{}, std::chrono::system_clock::now());
    ASSERT_TRUE(category);
    ASSERT_EQ(category->groups.size(), 1u);
    ASSERT_EQ(category->groups[0].items.size(), 1u);
    EXPECT_EQ(category->groups[0].items[0].paths, (std::vector<std::string>{h + "/Desktop/tool.dmg"}));
    // None of these three paths was created under the temporary home, yet the last is accepted:
    // the answer depends on where a path lies, not on whether a file is there.
    EXPECT_FALSE(DownloadsReview::isReviewable(h + "/.config/x", h));
    EXPECT_FALSE(DownloadsReview::isReviewable("/etc/passwd", h));
    EXPECT_TRUE(DownloadsReview::isReviewable(h + "/Downloads/x.zip", h));
}

// One folder holds a file for each grouping rule and its borderline cases. The group order is part
// of the expectation: history sources first, then installers, archives and old downloads.
TEST(DownloadsReview, GroupsItemsAndTexts) {
    TemporaryFolder home("home");
    const std::string h = home.path();
    const std::string downloads = h + "/Downloads";
    // A fixed present makes the 90-day border exact. Ninety days are 7,776,000 seconds, so the
    // border is 1,742,224,000.
    const Date now = std::chrono::system_clock::from_time_t(1'750'000'000);
    const auto daysAgo = [&](double days) {
        return now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                         std::chrono::duration<double>(days * 86'400));
    };
    // The sizes differ on purpose, since items are expected with the larger first: 9000 bytes put
    // Firefox ahead of Setup.DMG with 8000. The upper-case extension must be recognised too.
    writeFile(downloads + "/Firefox 128.0.2.dmg", std::string(9000, 'a'));
    writeFile(downloads + "/Setup.DMG", std::string(8000, 'a'));
    writeFile(downloads + "/backup.tar.gz", std::string(7000, 'a'));
    writeFile(downloads + "/exactly90.txt", std::string(6000, 'a'));
    writeFile(downloads + "/older.txt", std::string(6000, 'a'));
    writeFile(downloads + "/fresh.txt", std::string(6000, 'a'));
    writeFile(downloads + "/.hidden.zip", std::string(6000, 'a'));
    writeFile(downloads + "/empty.zip", "");
    writeFile(downloads + "/from-chrome.dmg", std::string(5000, 'a'));
    writeFile(h + "/Desktop/report.pdf", std::string(5000, 'a'));
    // The link's name would make it an archive. The archives group is expected to hold one item,
    // so links are left out even when their target is an ordinary file.
    std::filesystem::create_symlink(downloads + "/older.txt", downloads + "/link.zip");
    // A file of exactly 90 days is not old yet; one second more, at 1,742,223,999, puts older.txt
    // into oldDownloads.
    setTimes(downloads + "/exactly90.txt", daysAgo(90));
    setTimes(downloads + "/older.txt", daysAgo(90) - std::chrono::seconds(1));
    // The first file is both in a history and an installer by its extension; the source wins and
    // the file must not appear a second time under installers. The third path lies outside the
    // home and produces no group.
    const std::vector<Record> records{
        {downloads + "/from-chrome.dmg", "Google Chrome", "Personal", daysAgo(2), "https://example.test"},
        {h + "/Desktop/report.pdf", "Google Chrome Beta", std::nullopt, std::nullopt, std::nullopt},
        {"/elsewhere/x.pdf", "Safari", std::nullopt, std::nullopt, std::nullopt},
    };
    const auto category = DownloadsReview::category(downloads, h, IgnoreList{}, records, ScanAccess{},
                                                    std::set<std::string>{"Firefox"}, now);
    ASSERT_TRUE(category);
    std::vector<std::string> ids;
    for (const auto& group : category->groups) ids.push_back(group.id);
    // The id of a source group joins application and account with a bar, which stays at the end
    // when there is no account. This keeps Chrome and Chrome Beta apart.
    EXPECT_EQ(ids, (std::vector<std::string>{"source:Google Chrome|Personal", "source:Google Chrome Beta|",
                                             "installers", "archives", "oldDownloads"}));
    EXPECT_EQ(category->groups[0].title, "Google Chrome \u2014 Personal");
    EXPECT_EQ(category->groups[0].subtitle, "Downloaded with Google Chrome");
    const auto& chromeItem = category->groups[0].items[0];
    EXPECT_TRUE(chromeItem.tags.count("source:Google Chrome"));
    EXPECT_TRUE(chromeItem.tags.count("installer"));
    // An item that comes from a history may lie anywhere reviewable in the home, so its allowed
    // root is the home. Items found by listing the Downloads folder are confined to that folder.
    EXPECT_EQ(chromeItem.allowedRoot, h);
    // The date from the history takes precedence over the file's own times, which here are those
    // of the test run.
    EXPECT_EQ(chromeItem.date, daysAgo(2));
    const auto& desktop = category->groups[1].items[0];
    EXPECT_NE(desktop.detail->find(" \u00b7 ~/Desktop"), std::string::npos);
    const auto& installers = category->groups[2].items;
    ASSERT_EQ(installers.size(), 2u);
    EXPECT_EQ(installers[0].name, "Firefox 128.0.2.dmg");  // the larger first
    EXPECT_TRUE(installers[0].tags.count("installed-app"));
    EXPECT_NE(installers[0].detail->find("Firefox is installed"), std::string::npos);
    EXPECT_FALSE(installers[1].tags.count("installed-app"));
    EXPECT_EQ(installers[1].allowedRoot, downloads);
    EXPECT_EQ(category->groups[3].items.size(), 1u);  // backup.tar.gz; the empty archive gives nothing
    ASSERT_EQ(category->groups[4].items.size(), 1u);
    EXPECT_EQ(category->groups[4].items[0].name, "older.txt");
    // Nothing from Downloads is ticked in advance, whatever its group, so removal needs the user's
    // own choice.
    for (const auto& group : category->groups) {
        for (const auto& item : group.items) EXPECT_FALSE(item.selectedByDefault);
    }
}

// Normalizing lowers the case and drops version and architecture parts, so a file name can be
// compared with the names of installed applications.
TEST(DownloadsReview, InstallerNamesAndAges) {
    EXPECT_EQ(DownloadsReview::normalizedInstallerName("/d/Firefox 128.0.2.dmg"), "firefox");
    EXPECT_EQ(DownloadsReview::normalizedInstallerName("/d/GoogleChrome.dmg"), "googlechrome");
    EXPECT_EQ(DownloadsReview::normalizedInstallerName("/d/VLC-3.0.20-universal.dmg"), "vlc");
    // A generic word leaves nothing to compare. The empty result must then match no application,
    // not even one that is called Setup, as the check on installedApp shows.
    EXPECT_EQ(DownloadsReview::normalizedInstallerName("/d/setup.dmg"), "");
    // Spaces do not count in the comparison, and the result is the application's name as it was
    // passed in, ready for display.
    EXPECT_EQ(DownloadsReview::installedApp("/d/GoogleChrome.dmg", {"Google Chrome", "Safari"}), "Google Chrome");
    EXPECT_FALSE(DownloadsReview::installedApp("/d/setup.dmg", {"Setup"}));
    const Date now = std::chrono::system_clock::from_time_t(1'750'000'000);
    const auto ago = [&](int days) { return now - std::chrono::hours(24 * days); };
    // The lower edge belongs to the bucket: 6 days is still lastWeek and 7 is already overWeek. A
    // time in the future, here -3 days, counts as recent.
    const std::vector<std::pair<int, std::string>> cases{{-3, "lastWeek"},  {6, "lastWeek"},       {7, "overWeek"},
                                                         {30, "overMonth"}, {182, "overHalfYear"}, {365, "overYear"}};
    for (const auto& [days, bucket] : cases)
        EXPECT_EQ(DownloadsReview::ageBucket(ago(days), ago(400), now), bucket) << days;
    // Opened yesterday: the later of the two times counts.
    EXPECT_EQ(DownloadsReview::ageBucket(ago(400), ago(1), now), "lastWeek");
}

// Utilities is one level below Applications and is searched, while Deep/Inner/Hidden.app is two
// levels down and is not found. Entries without the .app ending are ignored, and the result has
// names without it.
TEST(DownloadsReview, InstalledNamesFromBothApplicationsFoldersOneLevelDeep) {
    TemporaryFolder root("root");
    const std::string home = root / "Users/me";
    for (const char* folder : {"/Applications/Foo.app", "/Applications/Utilities/Bar.app",
                               "/Applications/Deep/Inner/Hidden.app", "/Users/me/Applications/Baz.app"}) {
        std::filesystem::create_directories(root.path() + folder);
    }
    writeFile(root / "Applications/notes.txt", "x");
    const auto previous = platform::SystemPaths::current();
    // The current paths are shared by the whole process, so the old value is put back straight
    // after the call; later tests would otherwise look below a deleted folder.
    platform::SystemPaths::setCurrent({root.path()});
    const auto names = DownloadsReview::installedApplicationNames(home);
    platform::SystemPaths::setCurrent(previous);
    EXPECT_EQ(names, (std::set<std::string>{"Bar", "Baz", "Foo"}));
}

// A Debian package as the system's own tool builds it, with `name` in its control file.
std::string debianPackage(const testsupport::FakeLinux& linux, const std::string& name, const std::string& output) {
    const std::string root = linux.folder(linux.root() + "/build/" + name);
    // The version is always 1.0-1, whatever the output file is called. Since viewer is written to
    // viewer_2.0_all.deb, file name and control file may disagree.
    linux.file(root + "/DEBIAN/control", "Package: " + name +
                                             "\nVersion: 1.0-1\nArchitecture: all\nMaintainer: Tester <t@example.org>\n"
                                             "Description: a test package\n");
    linux.file(root + "/usr/share/doc/" + name + "/README", "readme");
    // With --root-owner-group the entries belong to root without the test running as root.
    const auto built = testsupport::runTool({"dpkg-deb", "--build", "--root-owner-group", root, output});
    // An EXPECT is used because ASSERT needs a function that returns void. The path is returned
    // even if the build failed.
    EXPECT_EQ(built.exitStatus, 0) << built.output;
    return output;
}

// This platform's installers: packages, AppImages, Flatpak bundles and self-extracting
// installers are installers; a Debian package whose package the dpkg database has installed
// says so, one that is not installed does not.
TEST(DownloadsOnLinux, ThisPlatformsInstallersAndTheInstalledDebianPackage) {
    testsupport::FakeLinux linux;
    const std::string downloads = linux.folder(linux.inHome("Downloads"));
    testsupport::DebPackageSpec installed;
    installed.name = "editor";
    installed.files = {{"/usr/bin/editor", "#!/bin/sh\n", 0755}};
    linux.debPackage(installed);
    const auto editor = debianPackage(linux, "editor", downloads + "/editor_1.0-1_all.deb");
    // A well-formed package that the fake system does not have installed, to set the missing tag
    // apart from a failure to read the name.
    const auto other = debianPackage(linux, "viewer", downloads + "/viewer_2.0_all.deb");
    const auto image = linux.fileOfSize(downloads + "/Player-3.1-x86_64.AppImage", 20000);
    const auto makeself = linux.fileOfSize(downloads + "/driver-setup.run", 20000);
    const auto reference =
        linux.file(downloads + "/org.example.App.flatpakref", "[Flatpak Ref]\nName=org.example.App\n");
    const auto rpm = linux.fileOfSize(downloads + "/tool-1.0.x86_64.rpm", 20000);
    const auto notes = linux.file(downloads + "/notes.txt", "notes");
    // Has the extension but not the contents of a package. No name can be read from it, yet it
    // must still be listed among the installers.
    const auto fake = linux.fileOfSize(downloads + "/broken.deb", 20000);

    EXPECT_EQ(InstallerPackages::debianPackageName(editor), "editor");
    EXPECT_EQ(InstallerPackages::debianPackageName(fake), std::nullopt);
    EXPECT_EQ(InstallerPackages::debianPackageName(notes), std::nullopt);

    // Points the lookup of installed packages at the fake root instead of the machine running the
    // test. It is set back before ASSERT_TRUE, which could leave the test early.
    platform::SystemPaths::setCurrent({linux.root()});
    const auto category = DownloadsReview::category(downloads, linux.home(), IgnoreList{}, {}, ScanAccess{},
                                                    std::set<std::string>{}, std::chrono::system_clock::now());
    platform::SystemPaths::setCurrent({"/"});
    ASSERT_TRUE(category);
    // Keyed by path, so the checks do not depend on how the group sorts its items. Of the eight
    // files in the folder notes.txt is the one left out, hence seven.
    std::map<std::string, CleanItem> installers;
    for (const auto& group : category->groups) {
        if (group.id != "installers") continue;
        for (const auto& item : group.items) installers[item.paths.front()] = item;
    }
    EXPECT_EQ(installers.size(), 7u);
    for (const auto& path : {editor, other, image, makeself, reference, rpm, fake}) {
        ASSERT_TRUE(installers.count(path)) << path;
        EXPECT_FALSE(installers.at(path).selectedByDefault);
    }
    EXPECT_TRUE(installers.at(editor).tags.count("installed-app"));
    EXPECT_NE(installers.at(editor).detail->find("editor is installed"), std::string::npos);
    EXPECT_FALSE(installers.at(other).tags.count("installed-app"));
    EXPECT_FALSE(installers.at(fake).tags.count("installed-app"));
}

// --- Hostile Debian packages, built byte by byte ---

// A ustar header of a regular file of `size` bytes.
std::string tarHeader(const std::string& name, std::uint64_t size) {
    // Fields lie at fixed offsets in a block of zeros, so shorter text is ended by the zeros that
    // remain. A name has to fit in the first 100 bytes.
    std::string header(512, '\0');
    const auto put = [&](std::size_t at, const std::string& text) { header.replace(at, text.size(), text); };
    char octal[16];
    put(0, name);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    // The size is eleven octal digits and a zero byte: 65,536 becomes 00000200000.
    std::snprintf(octal, sizeof octal, "%011llo", static_cast<unsigned long long>(size));
    put(124, octal);
    put(136, "00000000000");
    header[156] = '0';
    put(257, std::string("ustar\0", 6));
    put(263, "00");
    // The tar checksum is defined over the header with its own eight bytes taken as spaces. They
    // must be filled in before summing, and every other field must already be final.
    put(148, "        ");
    unsigned sum = 0;
    for (const unsigned char c : header) sum += c;
    std::snprintf(octal, sizeof octal, "%06o", sum);
    header.replace(148, 8, std::string(octal, 6) + '\0' + ' ');
    return header;
}

// A zstd frame written by hand: stored blocks for bytes given as they are, run-length blocks for
// long runs of one byte (four bytes of frame for every 128 KiB they expand to).
class ZstdFrame {
public:
    // The explicit length keeps the zero byte, at which a plain C string would end. The header
    // declares no content size, so blocks can be appended without knowing the total.
    ZstdFrame() { bytes_ = std::string("\x28\xb5\x2f\xfd\x00\x38", 6); }  // window 128 KiB
    ZstdFrame& raw(const std::string& data) {
        for (std::size_t at = 0; at < data.size(); at += kBlock) {
            const std::size_t n = std::min(kBlock, data.size() - at);
            block(0, n);
            bytes_ += data.substr(at, n);
        }
        return *this;
    }
    // In a run-length block the size field holds the expanded length, and one byte follows it. 4
    // MiB therefore takes 32 blocks, 128 bytes of frame. A count of 0 adds nothing.
    ZstdFrame& run(char byte, std::uint64_t count) {
        for (std::uint64_t left = count; left > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, left));
            block(1, n);
            bytes_ += byte;
            left -= n;
        }
        return *this;
    }
    // The frame, its last block marked (an empty stored block ends it).
    std::string finished() {
        // Appends to the shared buffer, so it is to be called once and last; blocks added
        // afterwards would lie behind the end of the frame.
        block(0, 0, true);
        return bytes_;
    }

private:
    // The largest block zstd allows, and no larger than the window declared in the constructor.
    static constexpr std::size_t kBlock = 128 * 1024;
    void block(unsigned type, std::size_t size, bool last = false) {
        // Bit 0 marks the last block, the next two bits hold the type and the rest the size,
        // stored low byte first. A full run is 2 + (131,072 << 3) = 0x100002, written as 02 00 10.
        const std::uint32_t header = (last ? 1u : 0u) | (type << 1) | static_cast<std::uint32_t>(size << 3);
        bytes_ += static_cast<char>(header & 0xff);
        bytes_ += static_cast<char>((header >> 8) & 0xff);
        bytes_ += static_cast<char>((header >> 16) & 0xff);
    }
    std::string bytes_;
};

// An ar archive of the given members, as a Debian package is one.
std::string arArchive(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string archive = "!<arch>\n";
    for (const auto& [name, data] : members) {
        // The columns add up to 58 characters and the closing pair makes 60. The extra byte is for
        // the terminator of snprintf, which is not copied into the archive. Names must not exceed
        // 16 characters.
        char header[61];
        std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0", "0", "0", "100644",
                      data.size());
        archive.append(header, 60);
        archive += data;
        // Members start at even offsets. The filler byte is not counted in the size field.
        if (data.size() % 2) archive += '\n';
    }
    return archive;
}

// A package whose compressed control archive puts `before` bytes of zeros in a member ahead of a
// control file that names "hostile", and whose control file is `controlPadding` newlines longer
// than its one line.
std::string hostilePackage(std::uint64_t before, std::uint64_t controlPadding = 0) {
    ZstdFrame frame;
    if (before > 0) {
        frame.raw(tarHeader("./padding", before)).run('\0', before);
        // Tar data is filled up to whole 512-byte blocks. Without this the reader would look for
        // the next header in the wrong place.
        if (before % 512) frame.run('\0', 512 - before % 512);
    }
    const std::string line = "Package: hostile\n";
    // The first line is 17 bytes long, so with no extra newlines the control file is followed by
    // 495 zeros.
    const std::uint64_t controlSize = line.size() + controlPadding;
    frame.raw(tarHeader("./control", controlSize) + line).run('\n', controlPadding);
    if (controlSize % 512) frame.run('\0', 512 - controlSize % 512);
    // Two blocks of zeros mark the end of a tar archive.
    frame.run('\0', 1024);
    return arArchive({{"debian-binary", "2.0\n"}, {"control.tar.zst", frame.finished()}, {"data.tar.zst", ""}});
}

// The control file of a package is found within a bound on what its control archive expands
// to: a few kilobytes of compressed runs ahead of it cost no more than that bound, and then the
// package is not known. The bound holds for the control file itself, too.
TEST(DownloadsOnLinux, ADebianPackagesControlArchiveExpandsOnlyAsFarAsItsBound) {
    testsupport::FakeLinux linux;
    const std::string downloads = linux.folder(linux.inHome("Downloads"));
    const InstallerPackages::Limits limits;
    // The bounds come from the default Limits rather than from copied numbers, so the two cases
    // meant to exceed them still do when the defaults change.
    struct Case {
        const char* what;
        std::uint64_t before;
        std::uint64_t controlPadding;
        std::optional<std::string> name;
    } cases[] = {
        {"control right away", 0, 0, "hostile"},
        {"a member well inside the bound first", 4 * 1024 * 1024, 0, "hostile"},
        {"a member past the bound first", limits.decompressed + 1024 * 1024, 0, std::nullopt},
        {"a control file past its own bound", 0, limits.controlFile + 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = hostilePackage(c.before, c.controlPadding);
        EXPECT_LT(bytes.size(), 64u * 1024) << "the package itself stays small";
        const auto path = linux.file(downloads + "/hostile.deb", bytes);
        std::size_t expanded = 0;
        EXPECT_EQ(InstallerPackages::debianPackageName(path, limits, &expanded), c.name);
        // Checked for successes and failures alike: a package that is given up on must not have
        // cost more than the bound either.
        EXPECT_LE(expanded, limits.decompressed);
    }
    // A tiny bound in place of the default one stops before the control file of an ordinary
    // package, with no more than it read.
    const auto path = linux.file(downloads + "/plain.deb", hostilePackage(64 * 1024));
    std::size_t expanded = 0;
    EXPECT_EQ(InstallerPackages::debianPackageName(path, {.decompressed = 8192}, &expanded), std::nullopt);
    EXPECT_LE(expanded, 8192u);
    EXPECT_EQ(InstallerPackages::debianPackageName(path), "hostile");
}

// A control archive in a compression only an outside program decodes is never handed to one:
// the programs found through PATH by those names record that they ran, and none may. The
// compressions a package may really use are decoded where they are built in.
TEST(DownloadsOnLinux, ADebianPackagesControlArchiveNeverStartsAnOutsideDecompressor) {
    testsupport::FakeLinux linux;
    const std::string downloads = linux.folder(linux.inHome("Downloads"));
    const std::string ran = linux.folder(linux.inHome("ran"));
    const std::string bin = linux.folder(linux.inHome("bin"));
    for (const char* program :
         {"lzop", "lz4", "lzip", "lrzip", "grzip", "zstd", "xz", "lzma", "gzip", "bzip2", "uudecode", "compress"}) {
        linux.program(bin + "/" + program, "#!/bin/sh\ntouch '" + ran + "/" + program + "'\ncat >/dev/null\n");
    }
    testsupport::ScopedEnvironment path(std::map<std::string, std::string>{{"PATH", bin}});
    // The contents start with the signature of the format the member is named after, so the format
    // can be recognised by name or by content. Explicit lengths keep the zero bytes inside the
    // signatures.
    struct Case {
        const char* member;
        std::string bytes;
    } cases[] = {
        {"control.tar.lzo", std::string("\x89LZO\0\r\n\x1a\n", 9) + std::string(64, '\0')},
        {"control.tar.lz4", std::string("\x04\x22\x4d\x18", 4) + std::string(64, '\0')},
        {"control.tar.lz", std::string("LZIP\x01", 5) + std::string(64, '\0')},
        {"control.tar.lrz", std::string("LRZI\0\x06", 6) + std::string(64, '\0')},
        {"control.tar.grz", std::string("GRZipII\0\x02\x04:)", 12) + std::string(64, '\0')},
        {"control.tar.uu", "begin 644 control.tar\n" + std::string(64, 'M') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        const auto file = linux.file(downloads + "/odd.deb",
                                     arArchive({{"debian-binary", "2.0\n"}, {c.member, c.bytes}, {"data.tar", ""}}));
        EXPECT_EQ(InstallerPackages::debianPackageName(file), std::nullopt);
    }
    // A counter-check under the same PATH: a zstd control archive still gives its name, so the
    // empty answers above do not come from a reader that fails on everything.
    EXPECT_EQ(InstallerPackages::debianPackageName(linux.file(downloads + "/plain.deb", hostilePackage(0))), "hostile");
    std::vector<std::string> started;
    for (const auto& entry : std::filesystem::directory_iterator(ran)) started.push_back(entry.path().filename());
    EXPECT_EQ(started, std::vector<std::string>{});
}

// On a Linux-shaped home the same histories are read where this platform's builds keep them:
// Debian's Chromium and Chrome below the configuration home, Firefox in ~/.mozilla/firefox,
// and the chat application's state in its configuration folder.
TEST(DownloadsOnLinux, HistoriesAreReadWhereTheBrowsersKeepThemHere) {
    testsupport::FakeLinux linux;
    const std::string home = linux.home();
    const std::string chromium = linux.chromiumProfile("chromium", "Default");
    linux.file(linux.configHome() + "/chromium/Local State", R"({"profile":{"info_cache":{"Default":{"name":"Me"}}}})");
    // The database is started afresh, because CREATE TABLE fails when a table of that name already
    // exists.
    std::filesystem::remove(chromium + "/History");
    execute(chromium + "/History",
            "CREATE TABLE downloads (target_path TEXT, current_path TEXT, start_time INTEGER, tab_url TEXT);"
            "INSERT INTO downloads VALUES ('" +
                home + "/Downloads/tool.deb', '', '13300000000000000', 'https://example.test/t');");
    const std::string profile = linux.firefoxProfile("default-esr");
    std::filesystem::remove(profile + "/places.sqlite");
    execute(profile + "/places.sqlite",
            "CREATE TABLE moz_places (id INTEGER, url TEXT);"
            "CREATE TABLE moz_anno_attributes (id INTEGER, name TEXT);"
            "CREATE TABLE moz_annos (place_id INTEGER, anno_attribute_id INTEGER, content TEXT, dateAdded INTEGER);"
            "INSERT INTO moz_anno_attributes VALUES (1, 'downloads/destinationFileURI');"
            "INSERT INTO moz_places VALUES (1, 'https://example.test/r');"
            "INSERT INTO moz_annos VALUES (1, 1, 'file://" +
                home + "/Downloads/report.pdf', 1700000000000000);");
    // The home path is pasted into the JSON without escaping, so it must contain no quotes or
    // backslashes. The entry has no teamId, and its account is therefore expected to be absent.
    linux.file(linux.configHome() + "/Slack/storage/root-state.json",
               R"({"downloads":{"a":{"downloadPath":")" + home + R"(/Downloads/chat.pdf","startTime":1700000000}}})");

    const auto records = DownloadSources::records(home, ScanAccess{});
    std::map<std::string, std::pair<std::string, std::optional<std::string>>> found;
    // Keyed by path, so the order in which the sources are read does not matter. The comparison
    // below is with the whole map, and a record for an unexpected path fails it as well.
    for (const auto& record : records) found[record.path] = {record.app, record.account};
    using Found = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(found, (std::map<std::string, Found>{
                         {home + "/Downloads/chat.pdf", {"Slack", std::nullopt}},
                         {home + "/Downloads/report.pdf", {"Firefox", "default-esr"}},
                         {home + "/Downloads/tool.deb", {"Chromium", "Me"}},
                     }));
}

}  // namespace downloads_tests
}  // namespace sorvanto
