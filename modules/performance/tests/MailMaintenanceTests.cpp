// Compacting Mail's message index: finding it, the questions around a running Mail, and the
// VACUUM itself end to end on fixture databases in a fake home.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "cleaning/CleanupPreflight.h"
#include "model/AppActionError.h"
#include "model/FileWalker.h"
#include "modules/performance/MailMaintenance.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

namespace fs = std::filesystem;
using MailError = MailMaintenance::MailError;

// Runs one or more statements separated by semicolons and turns any SQLite error into a thrown
// std::runtime_error, so a broken fixture ends the test instead of going on with a half-built
// database.
void execute(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocates the message, so it is copied into a std::string before sqlite3_free
        // releases it. The pointer can stay null, hence the "?".
        const std::string text = message != nullptr ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

// A Mail index of `rows` messages of which every other one was deleted, in write-ahead mode and
// left as a Mail that was stopped leaves it: the pages still in its "-wal" file, with "-shm"
// beside it. Built in a scratch folder and copied to `path` while the writer still holds it.
void writeIndex(const std::string& path, int rows, int bodyBytes = 1500) {
    testsupport::TemporaryFolder scratch("mail-index");
    const std::string source = scratch / "Envelope Index";
    sqlite3* db = nullptr;
    // The ASSERT macros need a function returning void, and a failure leaves only writeIndex, not
    // the test that called it.
    ASSERT_EQ(sqlite3_open(source.c_str(), &db), SQLITE_OK);
    // With wal_autocheckpoint=0 no commit moves pages into the main file. Otherwise 3000 rows of
    // 1500 bytes, about 4.5 MB, would pass SQLite's default threshold of 1000 pages, and the bulk
    // of the data would no longer sit in "-wal".
    execute(db,
            "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
            "CREATE TABLE messages (id INTEGER PRIMARY KEY, subject TEXT NOT NULL, body BLOB);"
            "CREATE INDEX messages_subject ON messages(subject);");
    // One transaction for all rows; without it each insert would be a commit of its own, which is
    // slow for 40000 rows.
    execute(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO messages (subject, body) VALUES (?1, randomblob(?2))", -1, &insert,
                                 nullptr),
              SQLITE_OK);
    // Bound once before the loop: sqlite3_reset keeps the bindings, so each row gets a random body
    // of the same length.
    sqlite3_bind_int(insert, 2, bodyBytes);
    for (int i = 0; i < rows; ++i) {
        const std::string subject = "Message " + std::to_string(i);
        // SQLITE_TRANSIENT makes SQLite copy the text. The binding outlives the reset at the end
        // of the pass, while subject is destroyed there.
        sqlite3_bind_text(insert, 1, subject.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    execute(db, "COMMIT");
    // The ids run from 1 to rows, so the odd ones stay: 3000 rows leave 1500 and 40000 leave
    // 20000, the counts the tests look for. The deleted rows leave unused space inside the
    // database, which a VACUUM can reclaim.
    execute(db, "DELETE FROM messages WHERE id % 2 = 0");
    fs::create_directories(fs::path(path).parent_path());
    for (const char* suffix : {"", "-wal", "-shm"}) {
        if (fs::exists(source + suffix))
            fs::copy_file(source + suffix, path + suffix, fs::copy_options::overwrite_existing);
    }
    // Must come after the copies: when the last connection to a write-ahead database closes,
    // SQLite normally moves the pages into the main file and deletes "-wal", and the fixture would
    // lose the state it is meant to show.
    sqlite3_close(db);
}

// Returns the first column of the first row as text. If preparing or stepping fails the answer
// stays empty, which then shows up as a mismatch in the caller's comparison. The value must not be
// NULL; count(*) and integrity_check never give one.
std::string query(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    std::string answer;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
        // The text belongs to the statement, so it is copied before sqlite3_finalize frees it.
        answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return answer;
}

// An environment whose every question fails the test unless the test sets an answer.
MailMaintenance::Environment strictEnvironment() {
    MailMaintenance::Environment environment;
    // This question is answered quietly with "not running", so neither confirmQuit nor quitMail
    // has a reason to be called. A test about a running Mail replaces all three.
    environment.isMailRunning = [] { return false; };
    environment.confirmQuit = []() -> bool {
        ADD_FAILURE() << "asked to quit Mail";
        return false;
    };
    environment.quitMail = [](double) -> bool {
        ADD_FAILURE() << "quit Mail";
        return false;
    };
    // Empty lists let the preflight find nothing running. A test that wants it to object puts an
    // application in the first list.
    environment.preflight.applications = [] { return std::vector<CleanupPreflight::RunningApplication>{}; };
    environment.preflight.processCommands = [] { return std::vector<std::string>{}; };
    environment.preflight.processExecutables = [] { return std::vector<std::string>{}; };
    environment.vacuumTimeout = 600;
    return environment;
}

// A fake home with the path of a Mail index in it. mac must stay declared before index, because
// members are initialized in that order and index is computed from mac. The path is only named
// here; writeIndex puts the files there.
struct MailHome {
    testsupport::FakeMac mac;
    std::string index = mac.inHome("Library/Mail/V10/MailData/Envelope Index");

    // Lists the main file only, although the freed size is expected to count "-wal" and "-shm" as
    // well.
    CleanItem item() const {
        CleanItem item;
        item.id = "task:speedUpMail";
        item.paths = {index};
        item.action = ItemActions::Custom{"speedUpMail"};
        return item;
    }
    PerformOptions options() const {
        PerformOptions options;
        options.home = mac.home();
        return options;
    }
};

TEST(MailIndex, VersionFolderNumbers) {
    // A capital V must be followed by a positive whole number, with an optional plus sign and
    // nothing after it. A number too large for 64 bits gives no version rather than a clamped one:
    // 9223372036854775807 is the largest that still counts.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"V10", 10},
        {"V2", 2},
        {"V+7", 7},
        {"V", std::nullopt},
        {"V0", std::nullopt},
        {"V-3", std::nullopt},
        {"V10.bak", std::nullopt},
        {"Mail", std::nullopt},
        {"v9", std::nullopt},
        {"V+", std::nullopt},
        {"V99999999999999999999", std::nullopt},
        {"V9223372036854775807", 9223372036854775807LL},
    };
    for (const auto& [name, number] : cases) EXPECT_EQ(MailMaintenance::versionNumber(name), number) << name;
}

TEST(MailIndex, FoundInTheLastUsedVersionElseTheHighestWithAnIndex) {
    testsupport::FakeMac mac;
    // Creates an index holding just "x" and returns its path. The search goes by the file's
    // presence, so it need not be a real database.
    const auto index = [&](const char* version) {
        return mac.file(mac.inHome(std::string("Library/Mail/") + version + "/MailData/Envelope Index"), "x");
    };
    EXPECT_FALSE(MailMaintenance::envelopeIndex(mac.home()));
    const std::string v9 = index("V9");
    EXPECT_EQ(MailMaintenance::envelopeIndex(mac.home()), v9);
    const std::string v10 = index("V10");
    index("V2");
    mac.folder(mac.inHome("Library/Mail/V11"));  // no index there
    // Numeric, not by name: V10 beats V9 and V2.
    EXPECT_EQ(MailMaintenance::envelopeIndex(mac.home()), v10);
    // The version Mail used last wins even over a higher one.
    mac.mailPersistenceInfo("V9");
    EXPECT_EQ(MailMaintenance::envelopeIndex(mac.home()), v9);
    // A named version without an index falls back to the scan of all.
    mac.mailPersistenceInfo("V11");
    EXPECT_EQ(MailMaintenance::envelopeIndex(mac.home()), v10);
    // A name that is no version folder name is not followed.
    mac.mailPersistenceInfo("../V9");
    EXPECT_EQ(MailMaintenance::envelopeIndex(mac.home()), v10);
}

TEST(MailCompaction, CompactsTheIndexKeepingEveryRowAndCountsItsJournalFiles) {
    MailHome home;
    writeIndex(home.index, 3000);
    ASSERT_TRUE(fs::exists(home.index + "-wal"));
    const std::int64_t mainBefore = FileWalker::allocatedSize(home.index);
    // Adds up the three files independently of storageSize, so the comparison further down checks
    // one calculation against another.
    const auto footprint = [&] {
        return FileWalker::allocatedSize(home.index) + FileWalker::allocatedSize(home.index + "-wal") +
               FileWalker::allocatedSize(home.index + "-shm");
    };
    const std::int64_t before = footprint();
    // Checks the fixture itself: a total above three times the main file means that the two
    // journal files together hold more than twice as much as it does.
    ASSERT_GT(before, 3 * mainBefore);  // most of the index is still in its -wal file

    const std::int64_t freed = MailMaintenance::speedUp(home.item(), home.options(), strictEnvironment());

    EXPECT_FALSE(fs::exists(home.index + "-wal"));
    const std::int64_t after = footprint();
    EXPECT_EQ(MailMaintenance::storageSize(home.index), after);
    EXPECT_LT(after, before);
    EXPECT_EQ(freed, before - after);
    // The main file alone grew: measured alone it would report nothing freed.
    EXPECT_GT(FileWalker::allocatedSize(home.index), mainBefore);
    // Of 3000 rows the 1500 with odd ids remain. Together with the next query this shows that the
    // inserts and the deletion, both still in "-wal" before the run, were carried over.
    EXPECT_EQ(query(home.index, "SELECT count(*) FROM messages"), "1500");
    EXPECT_EQ(query(home.index, "SELECT count(*) FROM messages WHERE id % 2 = 0"), "0");
    EXPECT_EQ(query(home.index, "PRAGMA integrity_check"), "ok");
}

TEST(MailCompaction, DryRunAndAnItemWithoutPathsTouchNothing) {
    MailHome home;
    writeIndex(home.index, 200);
    const auto before = MailMaintenance::storageSize(home.index);
    auto options = home.options();
    options.dryRun = true;
    auto environment = strictEnvironment();
    // Replaces the quiet answer of strictEnvironment, since a dry run has to return before it even
    // asks this.
    environment.isMailRunning = []() -> bool {
        ADD_FAILURE() << "asked whether Mail runs";
        return true;
    };
    EXPECT_EQ(MailMaintenance::speedUp(home.item(), options, environment), 0);
    EXPECT_EQ(MailMaintenance::storageSize(home.index), before);
    EXPECT_TRUE(fs::exists(home.index + "-wal"));

    // An item without paths is no error: there is nothing to compact, so 0 bytes are freed.
    CleanItem empty = home.item();
    empty.paths.clear();
    EXPECT_EQ(MailMaintenance::speedUp(empty, home.options(), strictEnvironment()), 0);
}

TEST(MailCompaction, ARunningMailIsAskedToQuitAndEachAnswerEndsItsOwnWay) {
    MailHome home;
    writeIndex(home.index, 200);
    struct Case {
        const char* name;
        bool agrees;
        bool quits;
        bool cancelWhileWaiting;
        std::string expected;  // the failure text; "cancelled"; empty: compacted
    };
    // The cases share one index. Only the last is expected to compact it, so the earlier ones all
    // meet it in its original state.
    const std::vector<Case> cases{
        {"declined", false, false, false, "Mail is still open. Quit Mail, then run Speed Up Mail again."},
        {"refuses to quit", true, false, false, "Mail is still running."},
        {"the run is cancelled while waiting", true, false, true, "cancelled"},
        {"quits", true, true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own stop source, so the cancellation in the third does not reach the
        // fourth.
        std::stop_source stop;
        concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
        auto environment = strictEnvironment();
        std::atomic<int> asked{0};
        std::atomic<double> limit{0};
        // Stays true even after Mail has quit. The last case still has to compact, so the result
        // of quitMail decides, not a second look at this answer.
        environment.isMailRunning = [] { return true; };
        environment.confirmQuit = [&] {
            ++asked;
            return c.agrees;
        };
        environment.quitMail = [&](double seconds) {
            limit = seconds;
            // Waiting for Mail ends early once the run is cancelled.
            if (c.cancelWhileWaiting) stop.request_stop();
            // False both when Mail refuses and when the run is cancelled. Only the stop request
            // tells them apart, and it must lead to the cancellation instead of "Mail is still
            // running."
            return c.quits;
        };
        std::string outcome;
        try {
            MailMaintenance::speedUp(home.item(), home.options(), environment);
        } catch (const concurrency::CancellationError&) {
            outcome = "cancelled";
        } catch (const std::exception& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.expected);
        EXPECT_EQ(asked, 1);
        // After a refusal quitMail is not called and limit keeps its 0, so the 30 seconds are
        // checked only when the user agreed.
        if (c.agrees) {
            EXPECT_EQ(limit, 30);
        }
    }
}

TEST(MailCompaction, MailStartedAgainOrAChangedIndexStopsBeforeTheVacuum) {
    MailHome home;
    writeIndex(home.index, 200);
    auto environment = strictEnvironment();
    // isMailRunning still says no while the preflight's list contains Mail, which is how a Mail
    // started after the first question looks to speedUp.
    environment.preflight.applications = [] {
        CleanupPreflight::RunningApplication mail;
        mail.bundleID = MailMaintenance::kMailBundleID;
        mail.name = "Mail";
        mail.processIdentifier = 4242;
        return std::vector<CleanupPreflight::RunningApplication>{mail};
    };
    try {
        MailMaintenance::speedUp(home.item(), home.options(), environment);
        ADD_FAILURE() << "compacted while Mail runs";
    } catch (const CleanupPreflight::Failure& failure) {
        EXPECT_EQ(failure.kind(), CleanupPreflight::Failure::Kind::activeApplication);
        EXPECT_STREQ(failure.what(), "Quit Mail before cleaning its files, then try again.");
    }
    // A finished compaction removes "-wal", so its presence shows that the VACUUM did not run.
    EXPECT_TRUE(fs::exists(home.index + "-wal"));

    // An index outside the Mail folder is refused before anything is asked.
    CleanItem outside = home.item();
    outside.paths = {home.mac.file(home.mac.inHome("Documents/Envelope Index"), "x")};
    EXPECT_THROW(MailMaintenance::speedUp(outside, home.options(), strictEnvironment()), std::exception);
}

TEST(MailCompaction, AnIndexDeletedSinceTheScanIsNotCreatedAgain) {
    MailHome home;
    // Only the folder exists. SQLite by default creates a missing file when it opens a database,
    // which here would leave an empty index behind in Mail's folder; the last check rules that
    // out.
    home.mac.folder(home.mac.inHome("Library/Mail/V10/MailData"));
    try {
        MailMaintenance::speedUp(home.item(), home.options(), strictEnvironment());
        ADD_FAILURE() << "no error";
    } catch (const MailError& error) {
        EXPECT_EQ(error.kind(), MailError::Kind::databaseUnavailable);
        EXPECT_EQ(std::string(error.what()),
                  "Mail's message index could not be opened: " + error.message() + ". Is Full Disk Access enabled?");
    }
    EXPECT_FALSE(fs::exists(home.index));
}

// A clock that moves one second every time it is read.
class SteppingClock final : public concurrency::Clock {
public:
    // Returns 0 s, 1 s, 2 s and so on, whatever the real time. A limit of 3 therefore passes after
    // a few readings on fast and slow machines alike.
    time_point now() const override { return time_point{} + std::chrono::seconds(reads_++); }

private:
    // Mutable because now() is const yet has to count its calls.
    mutable std::atomic<long> reads_{0};
};

TEST(MailCompaction, AVacuumStoppedByItsLimitOrTheRunLeavesTheIndexAsItWas) {
    MailHome home;
    // Many small rows: enough work for the progress handler to be asked several times.
    writeIndex(home.index, 40000, 16);
    // The limit passes during the VACUUM.
    const SteppingClock clock;
    try {
        MailMaintenance::vacuum(home.index, 3, clock);
        ADD_FAILURE() << "not stopped";
    } catch (const MailError& error) {
        EXPECT_EQ(error.kind(), MailError::Kind::timedOut);
        EXPECT_STREQ(error.what(),
                     "Optimizing Mail's message index took too long and was stopped. The index was left unchanged.");
    }
    EXPECT_EQ(query(home.index, "SELECT count(*) FROM messages"), "20000");
    EXPECT_EQ(query(home.index, "PRAGMA integrity_check"), "ok");

    // The run is cancelled: the cancellation, not the time-out text.
    {
        // The stop is requested before vacuum begins and the limit of 600 is far off, so only the
        // cancellation can end it. The block closes the scope again, so the junk file below is not
        // handled under a cancelled task.
        std::stop_source stop;
        stop.request_stop();
        concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
        EXPECT_THROW(MailMaintenance::vacuum(home.index, 600), concurrency::CancellationError);
    }
    EXPECT_EQ(query(home.index, "SELECT count(*) FROM messages"), "20000");
    EXPECT_EQ(query(home.index, "PRAGMA integrity_check"), "ok");

    // Not a database at all.
    const std::string junk =
        home.mac.file(home.mac.inHome("Library/Mail/V9/MailData/Envelope Index"), std::string(8192, 'j'));
    try {
        MailMaintenance::vacuum(junk, 600);
        ADD_FAILURE() << "no error";
    } catch (const MailError& error) {
        // SQLite reads the file header only when the first statement needs it, so opening the junk
        // succeeds and the error comes from the VACUUM, not as databaseUnavailable.
        EXPECT_EQ(error.kind(), MailError::Kind::vacuumFailed);
        EXPECT_EQ(std::string(error.what()), "Mail's message index could not be optimized: " + error.message());
        EXPECT_FALSE(error.message().empty());
    }
}

TEST(MailCompaction, WithoutAnInstalledPromptMailIsNotQuit) {
    // The prompt outlives a single test, so it is cleared first to make the result independent of
    // what ran before. With no prompt the answer is no: Mail is not quit without someone having
    // agreed.
    MailMaintenance::setQuitPrompt(nullptr);
    EXPECT_FALSE(MailMaintenance::askToQuitMail());
    MailMaintenance::QuitQuestion asked;
    MailMaintenance::setQuitPrompt([&](const MailMaintenance::QuitQuestion& question) {
        asked = question;
        return true;
    });
    EXPECT_TRUE(MailMaintenance::askToQuitMail());
    EXPECT_EQ(asked.message, "Quit Mail to speed it up?");
    EXPECT_EQ(asked.confirmTitle, "Quit Mail");
    EXPECT_EQ(asked.cancelTitle, "Cancel");
    // The installed closure refers to the local variable asked and must not remain in place after
    // the test returns.
    MailMaintenance::setQuitPrompt(nullptr);
}

}  // namespace
}  // namespace sorvanto
