/*
 * Builds small browser databases and JSON texts for tests, and reads back what a database holds
 * afterwards. The database builders hand SQL scripts to execute(), and texts() runs a query; both
 * open the file anew through Database and close it on return, so no connection outlives a call and
 * other code can work on the file in between. count() is a thin layer over texts(), while
 * integrityCheck() goes through a separate program. The builders use plain CREATE TABLE, so each
 * needs a path that doesn't hold those tables yet, in a folder that already exists.
 */
#include "modules/privacy/tests/PrivacyFixtures.h"

#include <sqlite3.h>

#include <stdexcept>

#include "tests/support/Subprocess.h"

namespace sorvanto::testsupport::privacy {

namespace {

// Owns one SQLite connection for the length of a scope, so execute() and texts() close it on a
// throw as well as on a normal return. Copying is deleted because two owners would close the same
// handle twice.
struct Database {
    explicit Database(const std::string& path) {
        // SQLITE_OPEN_CREATE makes a missing file into an empty database, but a missing parent
        // folder still fails here.
        if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            // SQLite usually hands out a handle even when opening fails, and the error text
            // belongs to it. The text is therefore copied into a string before the handle is
            // closed; a null handle means SQLite could not allocate one.
            const std::string message = handle != nullptr ? sqlite3_errmsg(handle) : "out of memory";
            // The destructor doesn't run for an object whose constructor throws, so the handle
            // must be closed here. Closing a null handle does nothing.
            sqlite3_close(handle);
            throw std::runtime_error("cannot open " + path + ": " + message);
        }
        // Fixtures need no durability; waiting for the disk would make up most of a test's time.
        sqlite3_exec(handle, "PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
    }
    ~Database() { sqlite3_close(handle); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    // Null before the constructor body runs, which is what makes the null test after a failed open
    // meaningful.
    sqlite3* handle = nullptr;
};

}  // namespace

std::string failureText(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        // Only exceptions derived from std::exception become text; anything else passes through to
        // the caller.
        return error.what();
    }
    return "(no failure)";
}

void execute(const std::string& database, const std::string& sql) {
    Database db(database);
    char* error = nullptr;
    // sqlite3_exec runs the statements in order and stops at the first error. No transaction is
    // opened here, so unless the script opens its own, the statements before the failing one stay
    // in the file.
    if (sqlite3_exec(db.handle, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The message buffer is allocated by SQLite and must go back through sqlite3_free, so its
        // text is copied first and the copy is used in the exception.
        const std::string message = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("fixture SQL failed on " + database + ": " + message);
    }
}

std::vector<std::string> texts(const std::string& database, const std::string& query) {
    Database db(database);
    sqlite3_stmt* statement = nullptr;
    // Only the first statement of the query is compiled; text after it is ignored. On a path with
    // no file, the open has just made an empty database, so a query that names a table fails here.
    if (sqlite3_prepare_v2(db.handle, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("cannot prepare: ") + sqlite3_errmsg(db.handle));
    }
    std::vector<std::string> result;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        // The column pointer is valid only until the next step or the finalize, hence the copy.
        // SQL NULL becomes an empty string, so a caller can't tell it from empty text.
        result.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    // Must come before db goes out of scope: sqlite3_close refuses to close a connection that
    // still has an unfinalized statement.
    sqlite3_finalize(statement);
    return result;
}

std::int64_t count(const std::string& database, const std::string& query) {
    const auto rows = texts(database, query);
    // -1 means the query gave no row, which differs from a COUNT(*) of 0. The value travels as
    // text: COUNT(*) over the visits of chromiumHistory() comes back as "3" and becomes 3. A NULL,
    // such as SUM over no rows, arrives as an empty string and makes std::stoll throw.
    return rows.empty() ? -1 : std::stoll(rows.front());
}

std::string integrityCheck(const std::string& database) {
    // "-init /dev/null" keeps the tool from reading the user's own ~/.sqliterc, whose settings
    // could change the output. An intact database answers "ok".
    auto output = runTool({"sqlite3", "-init", "/dev/null", database, "PRAGMA integrity_check;"}).output;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

// The ids are not written for urls and visits; they follow from insertion order in new tables. The
// first page is url 1 with visits 1 and 2, matching its visit_count of 2, and the search page is
// url 2 with visit 3. The search term points at url 2, while the segment points at url 1 and the
// visit source and annotations at visit 1, so reordering the inserted rows breaks these links.
void chromiumHistory(const std::string& path) {
    execute(path, R"SQL(
CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);
CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT, url LONGVARCHAR, title LONGVARCHAR, visit_count INTEGER DEFAULT 0 NOT NULL, typed_count INTEGER DEFAULT 0 NOT NULL, last_visit_time INTEGER NOT NULL, hidden INTEGER DEFAULT 0 NOT NULL);
CREATE TABLE visits(id INTEGER PRIMARY KEY AUTOINCREMENT, url INTEGER NOT NULL, visit_time INTEGER NOT NULL, from_visit INTEGER, transition INTEGER DEFAULT 0 NOT NULL);
CREATE TABLE visit_source(id INTEGER PRIMARY KEY, source INTEGER NOT NULL);
CREATE TABLE keyword_search_terms(keyword_id INTEGER NOT NULL, url_id INTEGER NOT NULL, term LONGVARCHAR NOT NULL, normalized_term LONGVARCHAR NOT NULL);
CREATE TABLE segments(id INTEGER PRIMARY KEY, name VARCHAR, url_id INTEGER NON NULL);
CREATE TABLE segment_usage(id INTEGER PRIMARY KEY, segment_id INTEGER NOT NULL, time_slot INTEGER NOT NULL, visit_count INTEGER DEFAULT 0 NOT NULL);
CREATE TABLE content_annotations(visit_id INTEGER PRIMARY KEY, floc_protected_score DECIMAL(3, 2));
CREATE TABLE context_annotations(visit_id INTEGER PRIMARY KEY, context_annotation_flags INTEGER NOT NULL);
CREATE TABLE downloads(id INTEGER PRIMARY KEY, guid VARCHAR NOT NULL, current_path LONGVARCHAR NOT NULL, target_path LONGVARCHAR NOT NULL, start_time INTEGER NOT NULL, received_bytes INTEGER NOT NULL, total_bytes INTEGER NOT NULL, state INTEGER NOT NULL);
CREATE TABLE downloads_url_chains(id INTEGER NOT NULL, chain_index INTEGER NOT NULL, url LONGVARCHAR NOT NULL, PRIMARY KEY (id, chain_index));
INSERT INTO meta VALUES('version', '66');
INSERT INTO urls(url, title, visit_count, last_visit_time) VALUES('https://example.org/', 'Example', 2, 13300000000000000), ('https://search.example/?q=secret', 'secret', 1, 13300000000000001);
INSERT INTO visits(url, visit_time, transition) VALUES(1, 13300000000000000, 1), (1, 13300000000000002, 1), (2, 13300000000000001, 5);
INSERT INTO visit_source VALUES(1, 0);
INSERT INTO keyword_search_terms VALUES(2, 2, 'Secret', 'secret');
INSERT INTO segments VALUES(1, 'http://example.org/', 1);
INSERT INTO segment_usage VALUES(1, 1, 13300000000000000, 2);
INSERT INTO content_annotations VALUES(1, 0.5);
INSERT INTO context_annotations VALUES(1, 0);
INSERT INTO downloads VALUES(1, 'A1B2', '/Users/tester/Downloads/file.zip', '/Users/tester/Downloads/file.zip', 13300000000000000, 10, 10, 1);
INSERT INTO downloads_url_chains VALUES(1, 0, 'https://example.org/file.zip');
)SQL");
}

// Autofill rows name only three columns, so count is 1 and both dates are 0 by default. The
// primary key is (name, value): a second row for 'email' needs a different value.
void chromiumWebData(const std::string& path) {
    execute(path, R"SQL(
CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);
CREATE TABLE autofill(name VARCHAR, value VARCHAR, value_lower VARCHAR, date_created INTEGER DEFAULT 0, date_last_used INTEGER DEFAULT 0, count INTEGER DEFAULT 1, PRIMARY KEY (name, value));
CREATE TABLE keywords(id INTEGER PRIMARY KEY, short_name VARCHAR NOT NULL, keyword VARCHAR NOT NULL, url VARCHAR NOT NULL);
INSERT INTO meta VALUES('version', '108');
INSERT INTO autofill(name, value, value_lower) VALUES('email', 'me@example.org', 'me@example.org'), ('name', 'Me', 'me'), ('city', 'Town', 'town');
INSERT INTO keywords VALUES(1, 'Example', 'example.org', 'https://example.org/?q={searchTerms}');
)SQL");
}

// Places 1, 2 and 4 share origin 1, so that origin is still in use when only place 1 goes. Origin
// 3 has no place at all. foreign_count is 1 for place 2, which has the bookmark, and for place 4,
// which has the keyword; it is 0 for places 1 and 3.
void firefoxPlaces(const std::string& path, bool withAnnotations) {
    execute(path, R"SQL(
CREATE TABLE moz_origins(id INTEGER PRIMARY KEY, prefix TEXT NOT NULL, host TEXT NOT NULL, frecency INTEGER NOT NULL, recalc_frecency INTEGER NOT NULL DEFAULT 0, alt_frecency INTEGER, recalc_alt_frecency INTEGER NOT NULL DEFAULT 0);
CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR, rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL, typed INTEGER DEFAULT 0 NOT NULL, frecency INTEGER DEFAULT -1 NOT NULL, last_visit_date INTEGER, guid TEXT, foreign_count INTEGER DEFAULT 0 NOT NULL, url_hash INTEGER DEFAULT 0 NOT NULL, origin_id INTEGER REFERENCES moz_origins(id), recalc_frecency INTEGER NOT NULL DEFAULT 0, alt_frecency INTEGER, recalc_alt_frecency INTEGER NOT NULL DEFAULT 0);
CREATE TABLE moz_historyvisits(id INTEGER PRIMARY KEY, from_visit INTEGER, place_id INTEGER, visit_date INTEGER, visit_type INTEGER, session INTEGER);
CREATE TABLE moz_inputhistory(place_id INTEGER NOT NULL, input LONGVARCHAR NOT NULL, use_count INTEGER, PRIMARY KEY (place_id, input));
CREATE TABLE moz_bookmarks(id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER DEFAULT NULL, parent INTEGER, position INTEGER, title LONGVARCHAR);
CREATE TABLE moz_keywords(id INTEGER PRIMARY KEY AUTOINCREMENT, keyword TEXT UNIQUE, place_id INTEGER, post_data TEXT);
CREATE TABLE moz_places_metadata(id INTEGER PRIMARY KEY, place_id INTEGER NOT NULL, referrer_place_id INTEGER, created_at INTEGER NOT NULL DEFAULT 0);
CREATE TABLE moz_places_metadata_search_queries(id INTEGER PRIMARY KEY, terms TEXT NOT NULL UNIQUE);
INSERT INTO moz_origins VALUES(1, 'https://', 'example.org', 100, 0, NULL, 0), (2, 'https://', 'download.example', 10, 0, NULL, 0), (3, 'https://', 'gone.example', 1, 0, NULL, 0);
INSERT INTO moz_places(id, url, title, visit_count, typed, frecency, last_visit_date, foreign_count, origin_id) VALUES
  (1, 'https://example.org/private', 'Private', 1, 0, 100, 1700000000000000, 0, 1),
  (2, 'https://example.org/', 'Bookmarked', 1, 1, 200, 1700000000000001, 1, 1),
  (3, 'https://download.example/file.zip', 'file.zip', 0, 0, 10, 1700000000000002, 0, 2),
  (4, 'https://example.org/search?q=%s', 'Keyword', 0, 0, 0, NULL, 1, 1);
INSERT INTO moz_historyvisits VALUES(1, 0, 1, 1700000000000000, 1, 0), (2, 1, 2, 1700000000000001, 2, 0), (3, 0, 3, 1700000000000002, 7, 0);
INSERT INTO moz_inputhistory VALUES(1, 'priv', 1);
INSERT INTO moz_bookmarks VALUES(1, 1, 2, 0, 0, 'Bookmarked');
INSERT INTO moz_keywords(keyword, place_id) VALUES('ex', 4);
INSERT INTO moz_places_metadata(place_id, referrer_place_id) VALUES(1, NULL);
INSERT INTO moz_places_metadata_search_queries(terms) VALUES('private terms');
)SQL");
    // Runs second because its rows refer to places made above. Attributes 1 and 2 belong to the
    // download, place 3, while attribute 3 sits on the bookmarked place 2, so a test can tell
    // download annotations from an unrelated one.
    if (withAnnotations) {
        execute(path, R"SQL(
CREATE TABLE moz_anno_attributes(id INTEGER PRIMARY KEY, name VARCHAR(32) UNIQUE NOT NULL);
CREATE TABLE moz_annos(id INTEGER PRIMARY KEY, place_id INTEGER NOT NULL, anno_attribute_id INTEGER, content LONGVARCHAR, flags INTEGER DEFAULT 0, expiration INTEGER DEFAULT 0, type INTEGER DEFAULT 0, dateAdded INTEGER DEFAULT 0, lastModified INTEGER DEFAULT 0);
INSERT INTO moz_anno_attributes VALUES(1, 'downloads/destinationFileURI'), (2, 'downloads/metaData'), (3, 'other/note');
INSERT INTO moz_annos(place_id, anno_attribute_id, content) VALUES(3, 1, 'file:///Users/tester/Downloads/file.zip'), (3, 2, '{"state":1}'), (2, 3, 'kept');
)SQL");
    }
}

// Two rows share the field name 'searchbar-history', so a query by fieldname finds 2 of the 3
// rows. The use counts, times and guid are left NULL.
void firefoxFormHistory(const std::string& path) {
    execute(path, R"SQL(
CREATE TABLE moz_formhistory(id INTEGER PRIMARY KEY, fieldname TEXT NOT NULL, value TEXT NOT NULL, timesUsed INTEGER, firstUsed INTEGER, lastUsed INTEGER, guid TEXT);
INSERT INTO moz_formhistory(fieldname, value) VALUES('searchbar-history', 'secret one'), ('searchbar-history', 'secret two'), ('email', 'me@example.org');
)SQL");
}

// The adjacent raw literals join into one JSON text. The guid {a} appears in the login list and in
// both breach lists, whereas {b} and {c} appear only as logins, so removing {a} concerns three
// places.
std::string firefoxLogins() {
    return R"({"dismissedBreachAlertsByLoginGUID":{"{a}":{"timeBreachAlertDismissed":1}},"logins":[)"
           R"({"guid":"{a}","hostname":"https://example.org","encryptedPassword":"x"},)"
           R"({"guid":"{b}","hostname":"https://bank.example","encryptedPassword":"y"},)"
           R"({"guid":"{c}","hostname":"chrome://FirefoxAccounts","encryptedPassword":"z"}],)"
           R"("nextId":4,"potentiallyVulnerablePasswords":[{"guid":"{a}"}],"version":3})";
}

// Covers both shapes of source and target: objects with "url" and "path" in the first entry, plain
// strings in the other two. The failed entry has "succeeded":true beside its "error", so
// "succeeded" alone doesn't separate it from the finished one.
std::string firefoxDownloads() {
    return R"({"list":[)"
           R"({"source":{"url":"https://example.org/done.zip"},"target":{"path":"/tmp/done.zip"},"succeeded":true,"stopped":true},)"
           R"({"source":"https://example.org/paused.zip","target":"/tmp/paused.zip","succeeded":false,"stopped":true,"hasPartialData":true},)"
           R"({"source":"https://example.org/failed.zip","target":"/tmp/failed.zip","succeeded":true,"error":{"result":1}}]})";
}

}  // namespace sorvanto::testsupport::privacy
