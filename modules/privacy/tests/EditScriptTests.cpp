// The browser data edit scripts: layout checks, the statements emitted for each layout, and the
// Firefox JSON rewrites. The inspections run the real sqlite3 program on fixture databases.

#include <gtest/gtest.h>

#include "model/AppActionError.h"
#include "modules/privacy/PrivacyScanner.h"
#include "modules/privacy/tests/PrivacyFixtures.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

namespace fixtures = testsupport::privacy;
using testsupport::FakeMac;

// The first text stands for a refused layout or file, the second for a failed read. The tests
// compare whole texts, so a change of wording has to be made here too.
constexpr const char* kUnsupported = "The browser database format is not supported. Its data was kept.";
constexpr const char* kUnreadable = "The browser database could not be read.";
// The table whose CHECK fails an edit that left a row it deleted.
constexpr const char* kLeftTable = "CREATE TEMP TABLE sv_privacy_left (n INTEGER NOT NULL CHECK (n = 0));\n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Keeps whatever follows the last line feed, even when empty. A script that ended in a line feed
// would therefore have "" as its last entry, and the check for a final "COMMIT;" would notice it.
std::vector<std::string> lines(const std::string& script) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (true) {
        const auto end = script.find('\n', start);
        result.push_back(script.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return result;
        start = end + 1;
    }
}

// Supplies only a path; each test first fills the database there in the layout it needs.
class FirefoxHistoryScriptTest : public ::testing::Test {
protected:
    FakeMac mac;
    std::string places = mac.inHome("places.sqlite");
};

TEST_F(FirefoxHistoryScriptTest, HistoryEmptiesMetadataAndRecountsEveryPlace) {
    fixtures::firefoxPlaces(places);
    const auto script = PrivacyScanner::firefoxHistorySQL(places, false);
    const auto statements = lines(script);
    EXPECT_EQ(statements.front(), "PRAGMA foreign_keys = ON;");
    EXPECT_EQ(statements.back(), "COMMIT;");
    EXPECT_EQ(script.back(), ';');
    // Visit type 7 is a download, which the history edit leaves alone. The NULL test is needed
    // because NULL <> 7 is not true in SQL, so visits without a type would otherwise stay.
    EXPECT_TRUE(contains(script, "WHERE visit_type <> 7 OR visit_type IS NULL;"));
    for (const auto* table : {"moz_places_metadata;", "moz_places_metadata_search_queries;", "moz_inputhistory;"}) {
        // The line feed in front and the semicolon in the table name pin down a whole statement
        // without a WHERE, and keep moz_places_metadata from matching the longer name that starts
        // with it.
        EXPECT_TRUE(contains(script, std::string("\nDELETE FROM ") + table)) << table;
    }
    // A place with a foreign_count above 0 is still referred to from elsewhere, as a bookmark
    // does, and has to stay.
    EXPECT_TRUE(contains(script, "DELETE FROM moz_places WHERE foreign_count = 0 AND NOT ("));
    EXPECT_TRUE(contains(script, "moz_places.id IN (SELECT place_id FROM moz_annos WHERE anno_attribute_id IN ("));
    // The semicolon directly after the assignments shows that the update has no WHERE and so
    // reaches every remaining place.
    EXPECT_TRUE(contains(script, "recalc_frecency = 1, recalc_alt_frecency = 1, alt_frecency = NULL;\n"));
    EXPECT_TRUE(contains(script, "DELETE FROM moz_origins WHERE NOT EXISTS"));
    // The temporary list of places serves the downloads edit; a history edit isn't limited to it.
    EXPECT_FALSE(contains(script, "INSERT INTO sv_privacy_places"));
}

TEST_F(FirefoxHistoryScriptTest, DownloadsLimitTheirWorkToDownloadPlacesAndKeepMetadata) {
    fixtures::firefoxPlaces(places);
    const auto script = PrivacyScanner::firefoxHistorySQL(places, true);
    EXPECT_TRUE(contains(script, "WHERE visit_type = 7;"));
    // Places are collected from the annotations into a temporary list, and the later statements
    // use that list to limit their work.
    EXPECT_TRUE(contains(script, "INSERT INTO sv_privacy_places SELECT place_id FROM moz_annos"));
    EXPECT_TRUE(contains(script, "foreign_count = 0 AND id IN (SELECT id FROM sv_privacy_places) AND NOT ("));
    // Metadata survives a downloads edit, so a place it mentions must survive too, whether as the
    // page itself or as its referrer.
    EXPECT_TRUE(contains(script,
                         "EXISTS (SELECT 1 FROM moz_places_metadata WHERE place_id = moz_places.id OR "
                         "referrer_place_id = moz_places.id)"));
    EXPECT_TRUE(contains(script, " WHERE id IN (SELECT id FROM sv_privacy_places);"));
    EXPECT_TRUE(contains(script, "DELETE FROM moz_annos WHERE place_id IN (SELECT id FROM sv_privacy_places) AND NOT"));
    EXPECT_FALSE(contains(script, "DELETE FROM moz_places_metadata;"));
}

TEST_F(FirefoxHistoryScriptTest, WithoutAnnotationsTheKeepConditionsAreThree) {
    // The false leaves the annotation tables out of the fixture, so a statement naming moz_annos
    // would fail on such a database.
    fixtures::firefoxPlaces(places, false);
    const auto script = PrivacyScanner::firefoxHistorySQL(places, false);
    EXPECT_FALSE(contains(script, "moz_annos"));
    for (const auto& statement : lines(script)) {
        // rfind with position 0 tests for a prefix. The WHERE in it keeps out deletions from
        // tables whose names merely begin with moz_places.
        if (statement.rfind("DELETE FROM moz_places WHERE", 0) != 0) continue;
        std::size_t conditions = 0;
        for (auto at = statement.find("EXISTS ("); at != std::string::npos; at = statement.find("EXISTS (", at + 1)) {
            ++conditions;
        }
        EXPECT_EQ(conditions, 3u);
    }
}

TEST_F(FirefoxHistoryScriptTest, RefusesUnknownLayoutsAndOddFiles) {
    const struct {
        const char* name;
        const char* sql;
    } cases[] = {
        {"annotations without attributes",
         "CREATE TABLE moz_annos(id INTEGER PRIMARY KEY, place_id INTEGER, anno_attribute_id INTEGER);"},
        {"origins without id", "DROP TABLE moz_origins; CREATE TABLE moz_origins(host TEXT);"},
        {"visits without a visit type",
         "DROP TABLE moz_historyvisits; CREATE TABLE moz_historyvisits(id, place_id, visit_date);"},
    };
    // Each case starts from a fresh file in a supported layout and spoils one thing, so the
    // refusal can only come from that change.
    for (const auto& c : cases) {
        const auto path = mac.inHome(std::string(c.name) + ".sqlite");
        fixtures::firefoxPlaces(path, false);
        fixtures::execute(path, c.sql);
        EXPECT_EQ(fixtures::failureText([&] { PrivacyScanner::firefoxHistorySQL(path, false); }), kUnsupported)
            << c.name;
    }
    fixtures::firefoxPlaces(places);
    // The second name raises the file's link count to 2. The layout is a supported one, so the
    // link alone causes the refusal, and the count of 0 shows that it comes before the database is
    // inspected.
    mac.hardLink(places, mac.inHome("second.sqlite"));
    int inspections = 0;
    const auto counting = [&](const std::string&, const std::vector<std::string>&, double) {
        ++inspections;
        return CommandRunner::Result{};
    };
    EXPECT_EQ(fixtures::failureText([&] { PrivacyScanner::firefoxHistorySQL(places, false, counting); }), kUnsupported);
    EXPECT_EQ(inspections, 0);
    const auto notDatabase = mac.file(mac.inHome("text.sqlite"), "not a database");
    EXPECT_EQ(fixtures::failureText([&] { PrivacyScanner::firefoxHistorySQL(notDatabase, false); }), kUnsupported);
}

TEST(ChromiumHistoryScriptTest, DeletesOnlyListedTablesThatExistInOrder) {
    FakeMac mac;
    const auto history = mac.inHome("History");
    fixtures::chromiumHistory(history);
    // Removes one table the script would otherwise empty; the script must leave it out, since a
    // DELETE on a missing table is an error.
    fixtures::execute(history, "DROP TABLE content_annotations;");
    const auto script = PrivacyScanner::chromiumHistorySQL(history, false);
    // The order matters as well as the names: rows that refer to others go first, such as visits
    // before urls and segment_usage before segments.
    EXPECT_TRUE(contains(script,
                         "BEGIN IMMEDIATE;\nDELETE FROM \"context_annotations\";\nDELETE FROM \"visit_source\";\n"
                         "DELETE FROM \"visits\";\nDELETE FROM \"keyword_search_terms\";\n"
                         "DELETE FROM \"segment_usage\";\nDELETE FROM \"segments\";\nDELETE FROM \"urls\";\n"))
        << script;
    EXPECT_FALSE(contains(script, "content_annotations"));
    // Each deletion is counted again before the commit.
    EXPECT_EQ(PrivacyScanner::chromiumHistorySQL(history, true),
              "BEGIN IMMEDIATE;\nDELETE FROM \"downloads_url_chains\";\nDELETE FROM \"downloads\";\n" +
                  std::string(kLeftTable) +
                  "INSERT INTO temp.sv_privacy_left SELECT count(*) FROM \"downloads_url_chains\";\n"
                  "INSERT INTO temp.sv_privacy_left SELECT count(*) FROM \"downloads\";\nCOMMIT;");

    // Each kind of edit asks for its own tables: with downloads alone, a history edit is refused
    // and a downloads edit is accepted.
    const auto downloadsOnly = mac.inHome("Downloads only");
    fixtures::execute(downloadsOnly, "CREATE TABLE downloads(id INTEGER PRIMARY KEY);");
    EXPECT_EQ(fixtures::failureText([&] { PrivacyScanner::chromiumHistorySQL(downloadsOnly, false); }), kUnsupported);
    EXPECT_NO_THROW(PrivacyScanner::chromiumHistorySQL(downloadsOnly, true));
    // These 4096 bytes give the "could not be read" text, unlike the short text file in the
    // Firefox test, which counts as unsupported.
    const auto garbage = mac.file(mac.inHome("Garbage"), std::string(4096, 'x'));
    EXPECT_EQ(fixtures::failureText([&] { PrivacyScanner::chromiumHistorySQL(garbage, false); }), kUnreadable);
}

TEST(SearchQueriesScriptTest, NeedsTheTableAndTheConditionColumn) {
    FakeMac mac;
    const auto form = mac.inHome("formhistory.sqlite");
    fixtures::firefoxFormHistory(form);
    // The condition is copied unchanged into both the deletion and the count, so the count looks
    // at exactly the rows that should be gone. The table name is quoted, the condition is not.
    EXPECT_EQ(PrivacyScanner::searchQueriesSQL(form, "moz_formhistory", "fieldname = 'searchbar-history'"),
              "BEGIN IMMEDIATE;\nDELETE FROM \"moz_formhistory\" WHERE fieldname = 'searchbar-history';\n" +
                  std::string(kLeftTable) +
                  "INSERT INTO temp.sv_privacy_left SELECT count(*) FROM \"moz_formhistory\" WHERE fieldname = "
                  "'searchbar-history';\nCOMMIT;");
    EXPECT_EQ(
        fixtures::failureText([&] { PrivacyScanner::searchQueriesSQL(form, "keyword_search_terms", std::nullopt); }),
        kUnsupported);
    // This table lacks fieldname, so the edit with a condition is refused, while the one without a
    // condition needs no such column and is accepted.
    const auto bare = mac.inHome("bare.sqlite");
    fixtures::execute(bare, "CREATE TABLE moz_formhistory(id INTEGER PRIMARY KEY, value TEXT);");
    EXPECT_EQ(
        fixtures::failureText([&] { PrivacyScanner::searchQueriesSQL(bare, "moz_formhistory", "fieldname = 'x'"); }),
        kUnsupported);
    EXPECT_EQ(PrivacyScanner::searchQueriesSQL(bare, "moz_formhistory", std::nullopt),
              "BEGIN IMMEDIATE;\nDELETE FROM \"moz_formhistory\";\n" + std::string(kLeftTable) +
                  "INSERT INTO temp.sv_privacy_left SELECT count(*) FROM \"moz_formhistory\";\nCOMMIT;");
}

TEST(FirefoxPasswordsRewriteTest, KeepsBrowserLoginsAndEmptiesBreachLists) {
    const auto rewritten = nlohmann::json::parse(PrivacyScanner::firefoxPasswordsJSON(fixtures::firefoxLogins()));
    EXPECT_EQ(rewritten["logins"].size(), 1u);
    EXPECT_EQ(rewritten["logins"][0]["hostname"], "chrome://FirefoxAccounts");
    // Both lists are emptied but keep their JSON type, one an array and the other an object;
    // nextId passes through unchanged.
    EXPECT_EQ(rewritten["potentiallyVulnerablePasswords"], nlohmann::json::array());
    EXPECT_EQ(rewritten["dismissedBreachAlertsByLoginGUID"], nlohmann::json::object());
    EXPECT_EQ(rewritten["nextId"], 4);
    // The lists absent from the input aren't added. The keys come out sorted, because
    // nlohmann::json orders object keys by name, so "logins" precedes "version".
    EXPECT_EQ(PrivacyScanner::firefoxPasswordsJSON(R"({"version":2,"logins":[{"hostname":"https://a/b"}]})"),
              R"({"logins":[],"version":2})");
}

TEST(FirefoxPasswordsRewriteTest, RefusesUnknownShapesWithoutRemovingAnything) {
    // A version must be a whole number in the supported range. 2.5 would pass as 2 if truncated,
    // 1e88 fits no integer type, and 18446744073709551615 would turn into -1 as a signed 64-bit
    // value. One login without a hostname refuses the whole text, even beside a valid one.
    for (const auto* input :
         {R"({"version":true,"logins":[]})", R"({"version":0,"logins":[]})", R"({"version":4,"logins":[]})",
          R"({"version":"3","logins":[]})", R"({"logins":[]})", R"({"version":3,"logins":{}})",
          R"({"version":3,"logins":[{"hostname":"https://a"},{"guid":"b"}]})", R"({"version":3,"logins":[{}]})",
          R"({"version":3,"logins":[],"potentiallyVulnerablePasswords":{}})",
          R"({"version":3,"logins":[],"dismissedBreachAlertsByLoginGUID":[]})", "[1]",
          R"({"version":1e88,"logins":[]})", R"({"version":-1e88,"logins":[]})", R"({"version":2.5,"logins":[]})",
          R"({"version":18446744073709551615,"logins":[]})"}) {
        EXPECT_EQ(fixtures::failureText([&] { PrivacyScanner::firefoxPasswordsJSON(input); }), kUnsupported) << input;
    }
    // Text that isn't JSON surfaces as the parser's own exception, so a caller has to expect that
    // type besides the unsupported error.
    EXPECT_THROW(PrivacyScanner::firefoxPasswordsJSON("{not json"), nlohmann::json::parse_error);
}

TEST(FirefoxDownloadsRewriteTest, RemovesOnlyFinishedDownloads) {
    const auto rewritten = nlohmann::json::parse(PrivacyScanner::firefoxDownloadsJSON(fixtures::firefoxDownloads()));
    ASSERT_EQ(rewritten["list"].size(), 2u);
    EXPECT_EQ(rewritten["list"][0]["target"], "/tmp/paused.zip");
    EXPECT_EQ(rewritten["list"][1]["target"], "/tmp/failed.zip");

    // All four entries must stay: one is no object, one has stopped set to false, one has a target
    // with an empty path, and one has the number 1 where the boolean true is needed.
    const std::string kept = R"({"list":[7,{"succeeded":true,"stopped":false,"source":"s","target":"t"},)"
                             R"({"succeeded":true,"source":"s","target":{"path":""}},)"
                             R"({"succeeded":1,"source":"s","target":"t"}]})";
    EXPECT_EQ(nlohmann::json::parse(PrivacyScanner::firefoxDownloadsJSON(kept))["list"].size(), 4u);
    // An unfamiliar outer shape is refused outright, whereas an unfamiliar entry inside a valid
    // list is merely kept.
    for (const auto* input : {R"({"version":1,"list":[]})", R"({})", R"({"list":{}})"}) {
        EXPECT_EQ(fixtures::failureText([&] { PrivacyScanner::firefoxDownloadsJSON(input); }), kUnsupported) << input;
    }
}

}  // namespace
}  // namespace sorvanto
