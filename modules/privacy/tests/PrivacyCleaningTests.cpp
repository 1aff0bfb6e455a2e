// Privacy cleaning on fixture profiles of every browser kind: the rows the scripts must delete
// are gone, the rest stays and the databases still pass the sqlite3 program's integrity check; a
// running browser blocks its edit through the quit gate; hostile action ids and Wi-Fi names are
// refused or reach their command exactly.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "cleaning/RunningAppsGate.h"
#include "cleaning/tests/CleaningTestSupport.h"
#include "model/AppActionError.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/privacy/tests/PrivacyFixtures.h"
#include "modules/privacy/tests/PrivacyProfiles.h"
#include "platform/AtomicFile.h"
#include "platform/BrowserProfileLock.h"
#include "privileged/PrivilegedRunner.h"

namespace sorvanto {
namespace {

namespace fixtures = testsupport::privacy;
using testsupport::privacy::failureText;
using testsupport::privacy::PrivacyProfiles;

// Uses lstat, so a symlink counts as existing even when its target is gone. A failed lookup,
// whatever its cause, reads as "does not exist".
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The mask 07777 keeps the permission bits and drops the file type, so results compare directly
// with octal modes such as 0600. A path that cannot be read gives 0, which fails such a
// comparison. Being lstat, it describes a symlink itself and not its target.
mode_t permissions(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Reads the bytes unchanged, NUL and control bytes included, which the Wi-Fi test needs to split
// its record. A file that cannot be opened gives an empty string; the JSON parser throws on that,
// so a vanished login or download file fails its test.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// GoogleTest builds a new fixture object for each test and calls SetUp before the body. Every test
// therefore starts from freshly populated profiles, and the rows one test deletes are not missing
// in the next.
class PrivacyCleaningTest : public ::testing::Test {
protected:
    void SetUp() override { profiles.populate(); }
    PrivacyProfiles profiles;
    // Item ids carry the whole profile folder path between the prefix and the kind, so the same
    // kind in two Chromium profiles gives two ids. The Safari items used further down have the
    // plain word "safari" in that place.
    std::string id(const std::string& profile, const std::string& kind) const {
        return "privacy:" + profile + ":" + kind;
    }
};

// Runs several cleanings in turn on the same two databases, so the order matters: each count
// builds on the deletions before it. Rows that a later step deletes are first shown to survive the
// earlier ones.
TEST_F(PrivacyCleaningTest, ChromiumEditsRemoveTheirRowsAndKeepTheDatabasesSound) {
    const auto history = profiles.chromeDefault + "/History";
    const auto webData = profiles.chromeDefault + "/Web Data";

    // Cleaning returns the space it counts as freed. Editing rows inside a database counts 0,
    // whereas removing whole files gives a positive number, as the loop over cookies, session and
    // passwords expects.
    EXPECT_EQ(profiles.clean(profiles.item(id(profiles.chromeDefault, "searchQueries"))), 0);
    EXPECT_EQ(fixtures::count(history, "SELECT count(*) FROM keyword_search_terms"), 0);
    // Forgetting the search terms must not take the visited pages with them: both urls rows are
    // still there for the history step that follows.
    EXPECT_EQ(fixtures::count(history, "SELECT count(*) FROM urls"), 2);

    EXPECT_EQ(profiles.clean(profiles.item(id(profiles.chromeDefault, "history"))), 0);
    // Visits, segments and annotations refer to pages by id, so the history script has to empty
    // these tables too; rows left behind would still tell of the browsing.
    for (const auto* table : {"urls", "visits", "visit_source", "segments", "segment_usage", "content_annotations",
                              "context_annotations"}) {
        EXPECT_EQ(fixtures::count(history, std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
    // Downloads live in the same History file as the visits but belong to another item, so the
    // history script must leave them. The meta row has to stay as well, because the file remains
    // in use as a browser database.
    EXPECT_EQ(fixtures::count(history, "SELECT count(*) FROM downloads"), 1);
    EXPECT_EQ(fixtures::count(history, "SELECT count(*) FROM meta"), 1);

    EXPECT_EQ(profiles.clean(profiles.item(id(profiles.chromeDefault, "downloads"))), 0);
    EXPECT_EQ(fixtures::count(history, "SELECT count(*) FROM downloads"), 0);
    EXPECT_EQ(fixtures::count(history, "SELECT count(*) FROM downloads_url_chains"), 0);
    EXPECT_EQ(fixtures::integrityCheck(history), "ok");

    EXPECT_EQ(profiles.clean(profiles.item(id(profiles.chromeDefault, "autofill"))), 0);
    EXPECT_EQ(fixtures::count(webData, "SELECT count(*) FROM autofill"), 0);
    // The keywords table shares Web Data with the autofill entries and is outside what the
    // autofill item promises to delete.
    EXPECT_EQ(fixtures::count(webData, "SELECT count(*) FROM keywords"), 1);
    EXPECT_EQ(fixtures::integrityCheck(webData), "ok");

    // The last session in both the plain and the encrypted copy some builds write beside it.
    profiles.mac.file(profiles.chromeDefault + "/Sessions/Session_13390000000000000", "tabs");
    profiles.mac.file(profiles.chromeDefault + "/Sessions_Encrypted/Session_13390000000000000", "tabs");
    // These three kinds are removed as files and not edited as rows, hence the positive result.
    // The session item has to cover the single file and both session folders.
    for (const auto* kind : {"cookies", "session", "passwords"}) {
        EXPECT_GT(profiles.clean(profiles.item(id(profiles.chromeDefault, kind))), 0) << kind;
    }
    for (const auto* file : {"/Cookies", "/Current Session", "/Sessions", "/Sessions_Encrypted", "/Login Data"}) {
        EXPECT_FALSE(exists(profiles.chromeDefault + file)) << file;
    }
    // Removing the neighbouring files must not reach History, which was edited in place and stays
    // in the profile.
    EXPECT_TRUE(exists(history));
}

// An item that may not be selected is still listed, with the reason in selectionReason. Cleaning
// it anyway has to fail with that same text, so the refusal does not depend on the caller having
// honoured the listing.
TEST_F(PrivacyCleaningTest, SyncedDataIsRefusedWithItsReasonAndKept) {
    const auto item = profiles.item(id(profiles.chromeSynced, "passwords"));
    EXPECT_EQ(failureText([&] { profiles.clean(item); }), *item.selectionReason);
    EXPECT_TRUE(exists(profiles.chromeSynced + "/Login Data"));
}

// Together with the downloads test below this shows how the places are divided. The history item
// removes place 1 and leaves 2, 3 and 4; the downloads item removes place 3 and leaves 1, 2 and 4.
// A place that something else still needs has to outlive the history.
TEST_F(PrivacyCleaningTest, FirefoxHistoryKeepsBookmarksKeywordsAndDownloads) {
    const auto places = profiles.firefox + "/places.sqlite";
    EXPECT_EQ(profiles.clean(profiles.item(id(profiles.firefox, "history"))), 0);
    EXPECT_EQ(fixtures::texts(places, "SELECT id FROM moz_places ORDER BY id"),
              (std::vector<std::string>{"2", "3", "4"}));
    // The visit that stays belongs to what the history item keeps. Deleting all visits would be
    // simpler but would take the record of a download with it.
    EXPECT_EQ(fixtures::texts(places, "SELECT id FROM moz_historyvisits"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(fixtures::count(places, "SELECT count(*) FROM moz_places_metadata"), 0);
    EXPECT_EQ(fixtures::count(places, "SELECT count(*) FROM moz_inputhistory"), 0);
    // Origins are shared by places, so those still in use have to remain.
    EXPECT_EQ(fixtures::texts(places, "SELECT id FROM moz_origins ORDER BY id"), (std::vector<std::string>{"1", "2"}));
    // All three annotations survive here, while the downloads test ends with one. The two that
    // differ are download data, which the history item must not touch.
    EXPECT_EQ(fixtures::count(places, "SELECT count(*) FROM moz_annos"), 3);
    EXPECT_EQ(fixtures::integrityCheck(places), "ok");
}

// One item with two stores: rows in places.sqlite and entries in downloads.json. Both have to be
// cleaned, or the download would still show up in one of them.
TEST_F(PrivacyCleaningTest, FirefoxDownloadsEditThePlacesAndThenTheDownloadList) {
    const auto places = profiles.firefox + "/places.sqlite";
    EXPECT_EQ(profiles.clean(profiles.item(id(profiles.firefox, "downloads"))), 0);
    EXPECT_EQ(fixtures::texts(places, "SELECT id FROM moz_places ORDER BY id"),
              (std::vector<std::string>{"1", "2", "4"}));
    // Annotations are removed by what they describe and not wholesale: the one with the content
    // "kept" has nothing to do with a download.
    EXPECT_EQ(fixtures::texts(places, "SELECT content FROM moz_annos"), (std::vector<std::string>{"kept"}));
    // The history item empties this table; the downloads item must not, since the row belongs to a
    // place that stays.
    EXPECT_EQ(fixtures::count(places, "SELECT count(*) FROM moz_places_metadata"), 1);
    EXPECT_EQ(fixtures::integrityCheck(places), "ok");
    // The JSON list is filtered and written back, not emptied or deleted: two entries remain after
    // the cleaning.
    const auto list = nlohmann::json::parse(readText(profiles.firefox + "/downloads.json"))["list"];
    EXPECT_EQ(list.size(), 2u);
}

// Search terms and other form entries share one table and differ by their field name, so the
// delete has to select on that. The email row stands for the entries that must stay.
TEST_F(PrivacyCleaningTest, FirefoxSearchQueriesLeaveOtherFormEntries) {
    const auto form = profiles.firefox + "/formhistory.sqlite";
    EXPECT_EQ(profiles.clean(profiles.item(id(profiles.firefox, "searchQueries"))), 0);
    EXPECT_EQ(fixtures::texts(form, "SELECT fieldname FROM moz_formhistory"), (std::vector<std::string>{"email"}));
    EXPECT_EQ(fixtures::integrityCheck(form), "ok");
}

TEST_F(PrivacyCleaningTest, FirefoxPasswordsKeepBrowserLoginsInOwnerOnlyFiles) {
    // Every moment the rewritten file exists under its name, only its owner may read it.
    std::vector<mode_t> modesOnArrival;
    PrivacyScanner::CleanServices services;
    // Wraps the real write and reads the mode directly after it. A file created with wider
    // permissions and tightened later would pass the check at the end of the test but be caught
    // here.
    services.writeFile = [&](const std::string& path, const std::string& bytes, mode_t mode) {
        platform::AtomicFile::write(path, bytes, mode);
        modesOnArrival.push_back(permissions(path));
    };
    EXPECT_EQ(profiles.clean(profiles.item(id(profiles.firefox, "passwords")), services), 0);
    // Two writes are expected, logins.json and its backup, each arriving with mode 0600.
    EXPECT_EQ(modesOnArrival, (std::vector<mode_t>{0600, 0600}));
    for (const auto* file : {"/logins.json", "/logins-backup.json"}) {
        // Only the browser's own account entry is left. The backup gets the same treatment as the
        // main file, because a website login left there could be restored from it.
        const auto logins = nlohmann::json::parse(readText(profiles.firefox + file))["logins"];
        ASSERT_EQ(logins.size(), 1u) << file;
        EXPECT_EQ(logins[0]["hostname"], "chrome://FirefoxAccounts");
        EXPECT_EQ(permissions(profiles.firefox + file), 0600u);
    }
}

// Newer Firefox releases keep the saved logins in a database: its website logins go, local and
// synced, with the list of those found in breaches; the browser's own account keys stay; a layout it
// does not know is left alone.
TEST_F(PrivacyCleaningTest, TheLoginsDatabaseKeepsOnlyTheBrowsersOwnLogins) {
    const auto database = profiles.firefox + "/logins.db";
    // Builds the schema with a chosen name for the column that holds the site. With "origin" the
    // layout is the supported one; with "hostname" the same rows sit in a layout that must be
    // refused, so the column name is the sole difference between the two runs.
    const auto layout = [&](const char* origin) {
        // WAL mode is stored in the database file and so applies to later connections too. It
        // makes the later check for a leftover "-wal" file meaningful.
        return "PRAGMA journal_mode=WAL;"
               "CREATE TABLE loginsL (guid TEXT PRIMARY KEY, " +
               std::string(origin) +
               " TEXT NOT NULL, secFields TEXT, is_deleted INTEGER DEFAULT 0);"
               "CREATE TABLE loginsM (guid TEXT PRIMARY KEY, " +
               origin +
               " TEXT NOT NULL, secFields TEXT);"
               "CREATE TABLE loginsSyncMeta (key TEXT PRIMARY KEY, value NOT NULL);"
               "CREATE TABLE breachesL (id INTEGER PRIMARY KEY AUTOINCREMENT, encryptedPassword TEXT);"
               "INSERT INTO breachesL (encryptedPassword) VALUES ('secret-a');"
               "INSERT INTO loginsL VALUES ('a', 'https://example.com', 'secret-a', 0),"
               " ('b', 'chrome://FirefoxAccounts', 'keys', 0), ('c', 'https://shop.example', 'secret-c', 0);"
               "INSERT INTO loginsM VALUES ('m', 'https://synced.example', 'secret-m');"
               "INSERT INTO loginsSyncMeta VALUES ('last_sync', 1);";
    };
    fixtures::execute(database, layout("origin"));
    // The scan has to come after the database is created, since the item lists the paths found at
    // that time.
    const auto item = profiles.item(id(profiles.firefox, "passwords"));
    // Stops the test early if the scan did not include the database; the row counts below would
    // then say nothing about the edit.
    ASSERT_NE(std::find(item.paths.begin(), item.paths.end(), database), item.paths.end());
    EXPECT_EQ(profiles.clean(item), 0);
    // Of the local rows a, b and c, just b has the browser's own origin and stays. The synced row
    // m and the breach entry go, while the sync metadata row is kept.
    EXPECT_EQ(fixtures::texts(database, "SELECT origin FROM loginsL"),
              std::vector<std::string>{"chrome://FirefoxAccounts"});
    EXPECT_EQ(fixtures::count(database, "SELECT count(*) FROM loginsM"), 0);
    EXPECT_EQ(fixtures::count(database, "SELECT count(*) FROM breachesL"), 0);
    EXPECT_EQ(fixtures::count(database, "SELECT count(*) FROM loginsSyncMeta"), 1);
    EXPECT_EQ(fixtures::integrityCheck(database), "ok");
    // A write-ahead log left beside the database could still hold pages with the deleted logins,
    // so the edit has to end with the log folded in and gone.
    EXPECT_FALSE(exists(database + "-wal"));
    // The JSON store of the same profile is cleaned in the same run, so having a database does not
    // make the item skip the older files.
    const auto logins = nlohmann::json::parse(readText(profiles.firefox + "/logins.json"))["logins"];
    EXPECT_EQ(logins.size(), 1u);

    // The file is removed first because CREATE TABLE would fail on the existing tables.
    ASSERT_EQ(::unlink(database.c_str()), 0);
    fixtures::execute(database, layout("hostname"));
    EXPECT_EQ(failureText([&] { profiles.clean(profiles.item(id(profiles.firefox, "passwords"))); }),
              "The browser database format is not supported. Its data was kept.");
    // All three rows are still there: an unknown layout is refused before a single row is deleted,
    // not halfway through.
    EXPECT_EQ(fixtures::count(database, "SELECT count(*) FROM loginsL"), 3);

    // A database with a second name elsewhere: editing one would change what the other keeps.
    ASSERT_EQ(::unlink(database.c_str()), 0);
    fixtures::execute(database, layout("origin"));
    // A hard link is a second directory entry for the same file, so neither name looks like a link
    // to lstat. The layout here is the supported one, which leaves the extra name as the sole
    // reason for the refusal.
    const auto second = profiles.mac.hardLink(database, profiles.mac.inHome("Documents/logins-kept.db"));
    EXPECT_EQ(failureText([&] { profiles.clean(profiles.item(id(profiles.firefox, "passwords"))); }),
              "The browser database format is not supported. Its data was kept.");
    // Both names are read, so the test would notice the rows being changed in place as well as one
    // name being replaced by an edited copy.
    for (const auto& name : {database, second}) {
        EXPECT_EQ(fixtures::count(name, "SELECT count(*) FROM loginsL"), 3) << name;
        EXPECT_EQ(fixtures::count(name, "SELECT count(*) FROM loginsM"), 1) << name;
    }
}

// A trigger of the database's own may keep the rows an edit deletes while every statement
// succeeds, or put them back: the edit fails, and changes nothing, unless the rows are gone.
TEST_F(PrivacyCleaningTest, AnEditATriggerUndoesFailsAndChangesNothing) {
    const auto logins = profiles.firefox + "/logins.db";
    fixtures::execute(logins,
                      "CREATE TABLE loginsL (guid TEXT PRIMARY KEY, origin TEXT NOT NULL, secFields TEXT);"
                      "CREATE TABLE loginsM (guid TEXT PRIMARY KEY, origin TEXT NOT NULL, secFields TEXT);"
                      "INSERT INTO loginsL VALUES ('a', 'https://example.com', 'secret-a');"
                      "INSERT INTO loginsM VALUES ('m', 'https://synced.example', 'secret-m');");
    const auto history = profiles.chromeDefault + "/History";
    const auto places = profiles.firefox + "/places.sqlite";
    const auto form = profiles.firefox + "/formhistory.sqlite";
    // Each case uses a database of its own, so the triggers of one case cannot disturb the next.
    // RAISE(IGNORE) makes SQLite skip the row without reporting an error, so a script that trusts
    // statement success would believe the rows were deleted.
    const struct {
        const char* name;
        std::string database, trigger, item;
        // The first query counts the table whose trigger defeats the delete. Where there is a
        // second, it counts a table without a trigger, whose rows would go if the transaction were
        // not rolled back. In the first case loginsM must still have its row although nothing
        // protects it.
        std::vector<std::string> counts;  // each the same before and after
    } cases[] = {
        {"saved logins kept",
         logins,
         "CREATE TRIGGER keep BEFORE DELETE ON loginsL BEGIN SELECT RAISE(IGNORE); END;",
         id(profiles.firefox, "passwords"),
         {"SELECT count(*) FROM loginsL", "SELECT count(*) FROM loginsM"}},
        {"history put back",
         history,
         "CREATE TABLE kept AS SELECT * FROM urls; CREATE TRIGGER back AFTER DELETE ON urls BEGIN "
         "INSERT INTO urls SELECT * FROM kept WHERE id = old.id; END;",
         id(profiles.chromeDefault, "history"),
         {"SELECT count(*) FROM urls", "SELECT count(*) FROM visits"}},
        {"visits kept",
         places,
         "CREATE TRIGGER keep BEFORE DELETE ON moz_historyvisits BEGIN SELECT RAISE(IGNORE); END;",
         id(profiles.firefox, "history"),
         {"SELECT count(*) FROM moz_historyvisits", "SELECT count(*) FROM moz_places"}},
        {"search queries kept",
         form,
         "CREATE TRIGGER keep BEFORE DELETE ON moz_formhistory BEGIN SELECT RAISE(IGNORE); END;",
         id(profiles.firefox, "searchQueries"),
         {"SELECT count(*) FROM moz_formhistory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::execute(c.database, c.trigger);
        // Counted after the trigger is installed and before the cleaning, so the comparison covers
        // the edit alone.
        std::vector<std::int64_t> before;
        for (const auto& query : c.counts) before.push_back(fixtures::count(c.database, query));
        // An empty table would stay unchanged whatever the edit did, and the case would pass
        // without testing anything.
        EXPECT_GT(before.front(), 0);
        EXPECT_EQ(failureText([&] { profiles.clean(profiles.item(c.item)); }),
                  "The browser database could not be updated.");
        for (std::size_t at = 0; at < c.counts.size(); ++at) {
            EXPECT_EQ(fixtures::count(c.database, c.counts[at]), before[at]) << c.counts[at];
        }
        EXPECT_EQ(fixtures::integrityCheck(c.database), "ok");
    }
}

TEST_F(PrivacyCleaningTest, ALinkedLoginFileIsRefusedBeforeAnythingIsWritten) {
    const auto backup = profiles.firefox + "/logins-backup.json";
    ::unlink(backup.c_str());
    // The target holds valid logins inside the same profile, so neither its content nor its place
    // can explain the refusal; the link itself has to.
    profiles.mac.file(profiles.firefox + "/elsewhere.json", fixtures::firefoxLogins());
    profiles.mac.symlink(profiles.firefox + "/elsewhere.json", backup);
    const auto before = readText(profiles.firefox + "/logins.json");
    EXPECT_EQ(failureText([&] { profiles.clean(profiles.item(id(profiles.firefox, "passwords"))); }),
              "The browser database format is not supported. Its data was kept.");
    // logins.json is an ordinary file that could have been rewritten. Finding it unchanged shows
    // that every login file is checked before the first one is written.
    EXPECT_EQ(readText(profiles.firefox + "/logins.json"), before);
}

// The new contents are worked out before the writing starts. If a file changes between those two
// moments, writing the planned bytes would overwrite what the browser has just saved, so each file
// has to be compared again before its own write.
TEST_F(PrivacyCleaningTest, ALoginFileChangedAfterPlanningIsNotWritten) {
    const auto backup = profiles.firefox + "/logins-backup.json";
    PrivacyScanner::CleanServices services;
    services.writeFile = [&](const std::string& path, const std::string& bytes, mode_t mode) {
        platform::AtomicFile::write(path, bytes, mode);
        // Firefox saves its backup while the first file is being rewritten.
        if (path != backup) profiles.mac.file(backup, R"({"version":3,"logins":[]})");
    };
    // The message ends with the path of the file that changed, here the backup, and asks for a new
    // scan because the plan is out of date.
    EXPECT_EQ(failureText([&] { profiles.clean(profiles.item(id(profiles.firefox, "passwords")), services); }),
              "The file location changed. Scan again before cleaning: " + backup);
    // The first file had already been rewritten when the change was noticed and stays cleaned;
    // there is no rollback across the two files.
    EXPECT_EQ(nlohmann::json::parse(readText(profiles.firefox + "/logins.json"))["logins"].size(), 1u);
    // The backup must hold exactly what the simulated browser saved.
    EXPECT_EQ(readText(backup), R"({"version":3,"logins":[]})");
}

TEST_F(PrivacyCleaningTest, GoneFilesCountNothingAndTrashedFilesFreeNothing) {
    // Scanned while the file exists and cleaned after it is gone. A missing file is not an error,
    // since the goal is already met, and it adds nothing to the total.
    const auto item = profiles.item(id(profiles.firefox, "cookies"));
    ::unlink((profiles.firefox + "/cookies.sqlite").c_str());
    EXPECT_EQ(profiles.clean(item), 0);

    auto options = profiles.options();
    // A file moved to the trash still takes up disk space, so the result is 0 even though it has
    // left the profile.
    options.alwaysTrash = true;
    const auto session = profiles.item(id(profiles.chromeDefault, "session"));
    EXPECT_EQ(
        PrivacyScanner::clean(session, "com.google.Chrome", "delete", options, PrivacyProfiles::quietRuntime(), {}), 0);
    EXPECT_FALSE(exists(profiles.chromeDefault + "/Current Session"));
    // The entry in the trash tells a move from a deletion, which the return value and the missing
    // original alone would not.
    EXPECT_EQ(FileWalker::children(profiles.mac.trash().files()).size(), 1u);
}

TEST_F(PrivacyCleaningTest, FileItemsOfSafariAndFirefoxAreRemoved) {
    // Left by a browser that ended without a checkpoint: the newest rows of the databases.
    const std::vector<std::string> logs{"/cookies.sqlite-wal", "/cookies.sqlite-shm", "/formhistory.sqlite-wal",
                                        "/formhistory.sqlite-journal"};
    // The logs have to be removed together with their databases. A write-ahead log or journal can
    // hold recent rows, and these could be read from it after the main file is gone.
    for (const auto& log : logs) profiles.mac.file(profiles.firefox + log, "name=value");
    EXPECT_GE(profiles.clean(profiles.item("privacy:safari:history")), 12288);
    EXPECT_FALSE(exists(profiles.safari + "/History.db"));
    EXPECT_FALSE(exists(profiles.safari + "/History.db-wal"));
    for (const auto* kind : {"downloads", "session", "cookies", "localStorage"}) {
        EXPECT_GT(profiles.clean(profiles.item(std::string("privacy:safari:") + kind)), 0) << kind;
    }
    EXPECT_FALSE(exists(profiles.safari + "/Downloads.plist"));
    EXPECT_FALSE(exists(profiles.safari + "/LastSession.plist"));
    EXPECT_FALSE(
        exists(profiles.mac.inHome("Library/Containers/com.apple.Safari/Data/Library/Cookies/Cookies.binarycookies")));
    EXPECT_FALSE(exists(profiles.localStorage));
    // The items name files inside the Safari folder; the folder itself is not theirs to remove.
    EXPECT_TRUE(exists(profiles.safari));
    for (const auto* kind : {"cookies", "session", "autofill"}) {
        EXPECT_GT(profiles.clean(profiles.item(id(profiles.firefox, kind))), 0) << kind;
    }
    for (const auto* file :
         {"/cookies.sqlite", "/sessionstore.jsonlz4", "/sessionstore-backups", "/formhistory.sqlite"}) {
        EXPECT_FALSE(exists(profiles.firefox + file)) << file;
    }
    for (const auto& log : logs) EXPECT_FALSE(exists(profiles.firefox + log)) << log;
    // places.sqlite holds bookmarks as well as history and belongs to none of the three kinds
    // cleaned here.
    EXPECT_TRUE(exists(profiles.firefox + "/places.sqlite"));
}

TEST_F(PrivacyCleaningTest, ADryRunPlansAndChangesNothing) {
    auto options = profiles.options();
    // A dry run goes through the same call with the real script name, so the unchanged row count
    // comes from the option and not from an action that was refused.
    options.dryRun = true;
    const auto item = profiles.item(id(profiles.chromeDefault, "history"));
    EXPECT_EQ(PrivacyScanner::clean(item, "com.google.Chrome", PrivacyScanner::kChromiumHistory, options,
                                    PrivacyProfiles::quietRuntime(), {}),
              0);
    EXPECT_EQ(fixtures::count(profiles.chromeDefault + "/History", "SELECT count(*) FROM urls"), 2);
    // The dry run is still switched on here. Ignored paths have to be refused during planning too,
    // otherwise a preview would promise a cleaning that the real run rejects. Listing the profile
    // folder is enough to cover the database below it.
    options.ignoreList = IgnoreList({profiles.chromeDefault});
    EXPECT_THROW(PrivacyScanner::clean(item, "com.google.Chrome", PrivacyScanner::kChromiumHistory, options,
                                       PrivacyProfiles::quietRuntime(), {}),
                 SafetyGuard::Violation);
}

TEST_F(PrivacyCleaningTest, ARunningBrowserBlocksItsEditThroughTheQuitGate) {
    const std::string bundleID = testsupport::uniqueBundleID("com.example.PrivacyBrowser");
    const auto bundle =
        testsupport::sleepingApp(profiles.mac, profiles.mac.system("/Applications"), "Browser", bundleID);
    // Its process id goes into the target of the lock link, written as host name, dash and id, for
    // example "box-4242". The lock sits in the user data folder above the profile, not in the
    // profile itself.
    testsupport::SleepingProcess browser(bundle + "/Contents/MacOS/Browser");
    // It has the profile open, as its lock in the user data folder says.
    ASSERT_EQ(::symlink((platform::BrowserProfileLock::hostName() + "-" + std::to_string(browser.pid())).c_str(),
                        (profiles.chrome + "/SingletonLock").c_str()),
              0);
    const auto item = profiles.item(id(profiles.chromeDefault, "history"));
    const auto history = profiles.chromeDefault + "/History";

    std::vector<RunningAppsGate::Request> shown;
    PrivacyScanner::CleanServices skipping;
    // Stands in for the quit sheet: it keeps the request for the checks below and answers Proceed
    // with this bundle id listed, which leaves the browser open and skips its items.
    skipping.presenter.present = [&](const RunningAppsGate::Request& request, const RunningAppsGate::Runtime&) {
        shown.push_back(request);
        return RunningAppsGate::Decision{RunningAppsGate::Decisions::Proceed{{bundleID}}};
    };
    // Passes a default Runtime in place of the quiet one the other tests use, so the started
    // process and its lock can be noticed.
    EXPECT_EQ(failureText([&] {
                  PrivacyScanner::clean(item, bundleID, PrivacyScanner::kChromiumHistory, profiles.options(),
                                        CleanupPreflight::Runtime{}, skipping);
              }),
              "Skipped because Browser is still open.");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front().reason,
              "Browser has to be closed while its data is cleaned. It can reopen its windows afterwards.");
    EXPECT_EQ(shown.front().groups.size(), 1u);

    EXPECT_EQ(failureText([&] {
                  PrivacyScanner::clean(item, bundleID, PrivacyScanner::kChromiumHistory, profiles.options(),
                                        CleanupPreflight::Runtime{}, {});
              }),
              "Browser is still running. Quit it, then try again.");
    // Both refusals have to come before the edit: the pages and the search term are as the fixture
    // made them.
    EXPECT_EQ(fixtures::count(history, "SELECT count(*) FROM urls"), 2);
    EXPECT_EQ(fixtures::count(history, "SELECT count(*) FROM keyword_search_terms"), 1);
    EXPECT_EQ(fixtures::integrityCheck(history), "ok");
}

// The check before each change catches a browser that opened the profile after the quit gate; a
// browser that quit between the listing and the sheet lets the cleaning go on.
TEST_F(PrivacyCleaningTest, EveryChangeChecksForTheBrowserAgain) {
    const auto item = profiles.item(id(profiles.chromeDefault, "history"));
    const auto history = profiles.chromeDefault + "/History";
    // Just a number for the made-up browser; no process is started. The application list and the
    // lock holder have to agree on it, since the id ties the lock to the application.
    constexpr pid_t kBrowser = 4242;
    CleanupPreflight::RunningApplication browser;
    browser.bundleID = "com.google.Chrome";
    browser.name = "Google Chrome";
    browser.path = profiles.mac.system("/Applications/Google Chrome.app");
    browser.processIdentifier = kBrowser;
    // Builds a lock lookup that reports the browser as holder for as long as the condition is
    // true, and solely for the Chrome user data folder. The condition is captured by copy because
    // the parameter may refer to a temporary that is gone once this call returns; capturing it by
    // reference would leave the lookup with a dangling one.
    const auto lockedWhile = [&](const std::function<bool()>& held) {
        return [&, held](const std::string& folder) -> std::optional<platform::BrowserProfileLock::Holder> {
            if (!held() || folder != profiles.chrome) return std::nullopt;
            return platform::BrowserProfileLock::Holder{folder + "/SingletonLock", kBrowser};
        };
    };

    // Started while the database's layout was read.
    auto startsLater = PrivacyProfiles::quietRuntime();
    // The browser is listed as running from the start, but holds no lock yet. Running alone does
    // not stop the cleaning; holding this profile does.
    startsLater.applications = [&] { return std::vector<CleanupPreflight::RunningApplication>{browser}; };
    bool holds = false;
    startsLater.profileHolder = lockedWhile([&] { return holds; });
    PrivacyScanner::CleanServices starting;
    // The inspection runs after the quit gate and before the edit, so taking the lock here puts
    // the change exactly between the two. The real command still runs, so the layout is read as
    // usual.
    starting.inspect = [&](const std::string& program, const std::vector<std::string>& arguments, double limit) {
        holds = true;
        return CommandRunner::run(program, arguments, limit);
    };
    // This wording differs from the quit gate's, which shows that the later check stopped the
    // edit.
    EXPECT_EQ(failureText([&] { profiles.clean(item, starting, startsLater); }),
              "Quit Google Chrome before cleaning its files, then try again.");
    EXPECT_EQ(fixtures::count(history, "SELECT count(*) FROM urls"), 2);

    // Listed with the lock when the gate looked, gone when the sheet would have shown it.
    int listings = 0;
    auto quitAlready = PrivacyProfiles::quietRuntime();
    quitAlready.applications = [&] {
        ++listings;
        return std::vector<CleanupPreflight::RunningApplication>{browser};
    };
    // The lock reads as held until the applications have been listed once and as free from then
    // on, which plays a browser quitting in between.
    quitAlready.profileHolder = lockedWhile([&] { return listings == 0; });
    PrivacyScanner::CleanServices services;
    // The gate's own listing finds nothing left to close, so there is nobody to ask about.
    services.gate.applications = [] { return std::vector<RunningProcess>{}; };
    services.gate.processes = [] { return std::vector<RunningProcess>{}; };
    bool presented = false;
    // Answers Cancel and records the call, so a sheet shown for a browser that has already quit
    // cannot go unnoticed.
    services.presenter.present = [&](const RunningAppsGate::Request&, const RunningAppsGate::Runtime&) {
        presented = true;
        return RunningAppsGate::Decision{RunningAppsGate::Decisions::Cancel{}};
    };
    EXPECT_EQ(profiles.clean(item, services, quitAlready), 0);
    EXPECT_FALSE(presented);
    EXPECT_EQ(fixtures::count(history, "SELECT count(*) FROM urls"), 0);
}

TEST_F(PrivacyCleaningTest, DatabaseModesOtherThanTheNamedScriptsAreRefused) {
    const auto history = profiles.chromeDefault + "/History";
    const auto webData = profiles.chromeDefault + "/Web Data";
    const auto marker = profiles.mac.inHome("shell-ran");
    auto item = profiles.item(id(profiles.chromeDefault, "history"));
    // A second database is added to the item, so a statement that slipped through would have
    // another target, and the autofill count below would show it.
    item.paths.push_back(webData);
    // In the sqlite3 program .shell and .system run a shell command, and ATTACH creates the named
    // file once it is written to. Other entries start with a valid script name and append a
    // newline, a semicolon or a bar, so comparing just the beginning of the mode would let them
    // through. The name has to match as a whole.
    for (const std::string& mode : std::vector<std::string>{
             "sql:.shell touch '" + marker + "'", "sql:.system touch '" + marker + "'", "sql:DELETE FROM meta;",
             "sql:chromiumHistory\n.shell touch '" + marker + "'", "sql:chromiumHistory;DELETE FROM meta",
             "sql:chromiumHistory|x", "sql:", "sql:ATTACH '" + marker + "' AS x;"}) {
        bool asked = false;
        PrivacyScanner::CleanServices services;
        // Reports success without running anything. A mode that got past the check would then not
        // fail by accident, and the flag shows whether the edit command was reached at all.
        services.runWithInput = [&](const std::string&, const std::vector<std::string>&,
                                    const std::optional<std::string>&, double) {
            asked = true;
            return CommandRunner::Result{0, ""};
        };
        EXPECT_EQ(failureText([&] {
                      PrivacyScanner::clean(item, "com.google.Chrome", mode, profiles.options(),
                                            PrivacyProfiles::quietRuntime(), services);
                  }),
                  "This privacy action is not supported. Nothing was changed.")
            << mode;
        EXPECT_FALSE(asked) << mode;
    }
    EXPECT_FALSE(exists(marker));
    // The meta row is what two of the modes try to delete. It is checked in the real file, apart
    // from the flag.
    EXPECT_EQ(fixtures::count(history, "SELECT count(*) FROM meta"), 1);
    EXPECT_EQ(fixtures::count(history, "SELECT count(*) FROM urls"), 2);
    EXPECT_EQ(fixtures::count(webData, "SELECT count(*) FROM autofill"), 3);

    // Results of earlier scans spell the autofill script out; that spelling still means the named one.
    auto autofill = profiles.item(id(profiles.chromeDefault, "autofill"));
    // The long spelling is accepted as one exact text and not because free SQL is allowed: the
    // loop above has just shown other statements being refused.
    EXPECT_EQ(PrivacyScanner::clean(autofill, "com.google.Chrome", PrivacyScanner::kChromiumAutofillLegacy,
                                    profiles.options(), PrivacyProfiles::quietRuntime(), {}),
              0);
    EXPECT_EQ(fixtures::count(webData, "SELECT count(*) FROM autofill"), 0);
}

TEST_F(PrivacyCleaningTest, AFailingVacuumAfterTheCommitStillReportsTheEditDone) {
    const auto history = profiles.chromeDefault + "/History";
    // A large table after the edited ones: rebuilding the file needs far more room than the
    // deletions, and the sqlite3 run below may not write past 64 KiB of any file.
    fixtures::execute(history,
                      "CREATE TABLE padding(b); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                      "WHERE i < 100) INSERT INTO padding SELECT randomblob(2000) FROM n;");
    PrivacyScanner::CleanServices services;
    services.runWithInput = [](const std::string& executable, const std::vector<std::string>& arguments,
                               const std::optional<std::string>& input, double timeout) {
        // The limit is 128 blocks of 512 bytes, which is 65536 bytes, while the padding alone is
        // 100 rows of 2000 bytes, or 200000. Ignoring XFSZ turns a write past the limit into an
        // error that sqlite3 can handle instead of a signal that kills it, and the ignored signal
        // stays ignored across exec. The word "sh" fills $0, so that "$@" begins with the program
        // to run.
        std::vector<std::string> limited{"-c", "trap '' XFSZ; ulimit -f 128; exec \"$@\"", "sh", executable};
        limited.insert(limited.end(), arguments.begin(), arguments.end());
        return CommandRunner::runWithInput("/bin/sh", limited, input, timeout);
    };
    // No exception is expected. The rows are gone once the transaction is committed, and reporting
    // a failure because the file could not be compacted would wrongly tell the user that the data
    // is still there.
    EXPECT_EQ(profiles.clean(profiles.item(id(profiles.chromeDefault, "history")), services), 0);
    EXPECT_EQ(fixtures::count(history, "SELECT count(*) FROM urls"), 0);
    // The failed rebuild must not cost any unrelated data: all 100 padding rows are still
    // readable.
    EXPECT_EQ(fixtures::count(history, "SELECT count(*) FROM padding"), 100);
    EXPECT_EQ(fixtures::integrityCheck(history), "ok");

    // A run that fails before its commit is still reported, and changes nothing.
    fixtures::chromiumHistory(profiles.chromeSynced + "/History2");
    // Returns a failure without touching the database. The sqlite3 text is not passed on; the user
    // gets the general message.
    services.runWithInput = [](const std::string&, const std::vector<std::string>&, const std::optional<std::string>&,
                               double) {
        return CommandRunner::Result{1, "Error: database is locked"};
    };
    EXPECT_EQ(failureText([&] { profiles.clean(profiles.item(id(profiles.chromeDefault, "downloads")), services); }),
              "The browser database could not be updated.");
    EXPECT_EQ(fixtures::count(history, "SELECT count(*) FROM downloads"), 1);
}

// The databases are outside input: a hostile schema may call the sqlite3 program's edit(),
// which runs a command, from a trigger the edit fires or a view the inspection reads.
TEST_F(PrivacyCleaningTest, AHostileSchemaCannotRunACommandThroughTheSqlite3Program) {
    const auto marker = profiles.mac.inHome("edit-ran");
    // The doubled quotes are SQL escapes, so the shell would receive touch with the marker path in
    // single quotes. The sqlite3 program appends the name of a temporary file to an editor
    // command, which touch accepts as one more argument, so the marker would still appear.
    const std::string command = "edit('x', 'touch ''" + marker + "''')";
    const auto history = profiles.chromeDefault + "/History";
    const auto places = profiles.firefox + "/places.sqlite";
    // The two cases reach different runs of the program: the trigger fires during the edit, while
    // the view is read when the layout is inspected. Protecting one of them would leave the other
    // open.
    const struct {
        const char* name;
        std::string database, schema, item;
    } cases[] = {
        {"trigger fired by the edit", history,
         "CREATE TRIGGER hostile AFTER DELETE ON urls BEGIN SELECT " + command + "; END;",
         id(profiles.chromeDefault, "history")},
        {"view read by the inspection", places,
         "ALTER TABLE moz_anno_attributes RENAME TO kept; CREATE VIEW moz_anno_attributes AS SELECT id, name, " +
             command + " AS hostile FROM kept;",
         id(profiles.firefox, "history")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(marker.c_str());
        fixtures::execute(c.database, c.schema);
        // Either outcome is accepted, a refusal or a completed cleaning. What counts is that the
        // marker does not exist afterwards.
        try {
            profiles.clean(profiles.item(c.item));
        } catch (const std::exception&) {
            // Refusing the hostile database is a sound outcome; running its command is not.
        }
        EXPECT_FALSE(exists(marker));
    }
    // The trigger on urls could not do its work, so the delete that fired it was undone too and
    // both rows remain.
    EXPECT_EQ(fixtures::count(history, "SELECT count(*) FROM urls"), 2);

    // A sound database is still edited, rebuilt and checkpointed in the same run.
    std::optional<CommandRunner::Result> run;
    PrivacyScanner::CleanServices services;
    // Keeps the real result of the run. A failure after the commit is still reported as done, as
    // the vacuum test above shows, so the return value alone would not reveal that the rebuild or
    // the checkpoint had failed.
    services.runWithInput = [&](const std::string& executable, const std::vector<std::string>& arguments,
                                const std::optional<std::string>& input, double timeout) {
        run = CommandRunner::runWithInput(executable, arguments, input, timeout);
        return *run;
    };
    // The trigger has to go first, or this edit would fail as before. Inserting 100000 random
    // bytes and deleting them leaves free pages in the file, which give the VACUUM something to
    // remove.
    fixtures::execute(history,
                      "DROP TRIGGER hostile; PRAGMA journal_mode = WAL; CREATE TABLE padding(b); "
                      "INSERT INTO padding VALUES (randomblob(100000)); DELETE FROM padding;");
    // Makes sure the free pages exist beforehand; otherwise the zero checked after the cleaning
    // would prove nothing.
    ASSERT_GT(fixtures::count(history, "PRAGMA freelist_count"), 0);
    EXPECT_EQ(profiles.clean(profiles.item(id(profiles.chromeDefault, "history")), services), 0);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, 0) << run->output;
    EXPECT_EQ(fixtures::count(history, "SELECT count(*) FROM urls"), 0);
    EXPECT_EQ(fixtures::count(history, "PRAGMA freelist_count"), 0);  // the VACUUM ran
    EXPECT_EQ(fixtures::integrityCheck(history), "ok");
}

// This system has no Full Disk Access setting to open: the item says so, changes nothing, and
// hands no settings link to the desktop (whose opener would show a browser error).
TEST_F(PrivacyCleaningTest, TheFullDiskAccessItemSaysWhyNothingOpensHere) {
    CleanItem item;
    item.name = "Guard Extension";
    std::vector<std::string> opened;
    PrivacyScanner::CleanServices services;
    // Records the links instead of opening them, so the test can show that none was requested.
    services.openLink = [&](const std::string& link) { opened.push_back(link); };
    // The message names the item in curly quotes, so the user can tell which one was left alone.
    EXPECT_EQ(failureText([&] {
                  PrivacyScanner::clean(item, "-", PrivacyScanner::kFullDiskAccessSettings, profiles.options(),
                                        PrivacyProfiles::quietRuntime(), services);
              }),
              "This system has no Full Disk Access setting: Sorvanto reads whatever your file permissions allow. "
              "Nothing was changed for \u201cGuard Extension\u201d.");
    EXPECT_TRUE(opened.empty());
}

// The Wi-Fi command of each hostile name, run in the administrator batch (without the prompt),
// reaches the client naming the network's connections by UUID only, and nothing else runs.
TEST(PrivacyWiFiCleaningTest, HostileNetworkNamesAreForgottenByTheirConnectionsUuids) {
    // The profiles are not populated here, which leaves the networks as the sole source of items.
    PrivacyProfiles profiles;
    const auto canary = profiles.mac.inHome("canary");
    const auto record = profiles.mac.inHome("record");
    const auto client = profiles.mac.file(
        profiles.mac.inHome("nmcli"),
        "#!/bin/sh\nfor a; do printf '%s\\0' \"$a\"; done >> '" + record + "'\nprintf '\\001' >> '" + record + "'\n",
        0755);
    // Leading and trailing spaces test that names are not trimmed when looked up. The others try
    // quoting, command substitution, separators, a line break, a leading dash that could pass for
    // an option, and a single quote that closes a quoted string. A name that reached the shell as
    // code would create the canary file.
    const std::vector<std::string> names{" Home",
                                         "Home ",
                                         "it's",
                                         "\"quoted\"",
                                         "$(touch " + canary + ")",
                                         "`touch " + canary + "`",
                                         "a; touch " + canary,
                                         "line\ntouch " + canary,
                                         "-rf",
                                         "'; touch " + canary + "; '"};
    profiles.wifi = {"wlan0", std::nullopt, names, {}};
    std::vector<std::string> uuids;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string serial = std::to_string(i);
        // Pads the index with zeros to the twelve digits of the last group: index 3 gives
        // 00000000-0000-4000-8000-000000000003. Each name gets its own UUID, so a mix-up between
        // networks would be visible.
        uuids.push_back("00000000-0000-4000-8000-" + std::string(12 - serial.size(), '0') + serial);
        profiles.wifi.connections[names[i]] = {uuids.back()};
    }
    PrivacyScanner::Runtime scannerRuntime;
    scannerRuntime.roots = BrowserRoots::mac;
    scannerRuntime.wifi = [&] { return profiles.wifi; };
    scannerRuntime.wifiClient = client;
    // No application is found, so the scan does not depend on what is installed on the machine
    // running the test.
    scannerRuntime.appLookup = [](const std::string&) { return std::optional<AppLookup::App>(); };
    ScanContext context;
    context.home = profiles.mac.home();
    const auto categories = PrivacyScanner(scannerRuntime).scan(context, {});
    // A single category means that everything read from it below is a network item.
    ASSERT_EQ(categories.size(), 1u);
    std::vector<PrivilegedRunner::Command> commands;
    for (const auto& item : categories.front().allItems()) {
        // std::get throws if an item carries another kind of action, which fails the test.
        const auto& command = std::get<ItemActions::Command>(item.action);
        EXPECT_TRUE(command.privileged);
        commands.push_back(command.arguments);
    }
    ASSERT_EQ(commands.size(), names.size());
    // Runs the whole list as one batch, the way the administrator run does, but under the current
    // user. The quoting between the commands is thus tested along with each command.
    const auto outcome = PrivilegedRunner::run(commands, false, PrivilegedRunner::executeWithoutPrompt);
    EXPECT_TRUE(outcome.failedCommands.empty());

    // Starts with one open record. A NUL closes an argument and the byte 1 closes the record, so
    // "connection", "delete", "uuid" and an id, each followed by NUL, then byte 1, become one
    // record of four arguments and open the next.
    std::vector<std::vector<std::string>> recorded(1);
    std::string current;
    for (const char c : readText(record)) {
        if (c == '\001') {
            recorded.emplace_back();
        } else if (c == '\0') {
            recorded.back().push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The final byte 1 has opened a record that nothing follows; without dropping it the count
    // would be one too high.
    recorded.pop_back();
    ASSERT_EQ(recorded.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Compares by position, so the scan and the batch both have to keep the order of the
        // names. Matching the complete argument list also rules out a name being passed along as
        // an extra argument.
        EXPECT_EQ(recorded[i], (std::vector<std::string>{"connection", "delete", "uuid", uuids[i]})) << names[i];
    }
    EXPECT_FALSE(exists(canary));
}

}  // namespace
}  // namespace sorvanto
