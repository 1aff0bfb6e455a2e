// The scripts that edit history, downloads and search queries out of browser databases, and the
// rewrites of Firefox's login and download files. Each builder first reads the layout (read-only)
// and refuses one it does not recognise; table and column names in the scripts are fixed texts,
// the layout only decides which of them are emitted.

#include <sys/stat.h>

#include <cmath>
#include <set>

#include "modules/privacy/PrivacyMessages.h"
#include "modules/privacy/PrivacyScanner.h"
#include "platform/JsonWriter.h"
#include "platform/SystemPaths.h"
#include "platform/SystemTools.h"

namespace sorvanto {

namespace {

// Handed to the runner by inspect, so the SQL builders all read a layout under the same limit.
constexpr double kInspectionLimit = 15;
// 16 × 1024 × 1024 bytes. Text of exactly this size is still parsed; one byte more is refused.
constexpr std::size_t kJsonLimit = 16'777'216;
// A subquery without a closing semicolon, since it is spliced between the parentheses of IN (...).
// The downloads edit uses it to find what to delete and the history edit to find what to keep, so
// both agree on which annotations belong to downloads.
constexpr const char* kDownloadAttributes =
    "SELECT id FROM moz_anno_attributes WHERE name IN "
    "('downloads/destinationFileURI','downloads/destinationFileName','downloads/metaData')";

// The inspection run: read-only, stopping at the first error, without the user's start-up file
// (which could change the output format the answers are read in), and in safe mode, so that a
// view or trigger of a hostile database cannot run a command through the program's edit().
CommandRunner::Result inspect(const PrivacyScanner::Inspector& run, const std::string& path, const std::string& sql) {
    // The options come first because the sqlite3 program reads its first plain argument as the
    // database and the ones after it as SQL to run.
    return run(platform::SystemTools::sqlite(),
               {"-init", platform::SystemPaths::nullDevice(), "-safe", "-readonly", "-bail", path, sql},
               kInspectionLimit);
}

// Lines split at every newline character, empty lines dropped, each kept whole.
std::set<std::string> lineSet(const std::string& text) {
    // A set, so the order of the answers and any repeats are lost; the builders only ask whether a
    // line is present.
    std::set<std::string> result;
    std::string current;
    const auto flush = [&] {
        if (!current.empty()) result.insert(current);
        current.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // "a\r\nb" gives "a" and "b": the carriage return ends the first line, and the newline
        // after it finds nothing collected, so no empty line is stored.
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            flush();
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            // C2 85 is U+0085, the next-line character, in UTF-8. Its second byte is skipped, or
            // it would begin the following line.
            flush();
            ++i;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // E2 80 A8 and E2 80 A9 are U+2028 and U+2029, the line and paragraph separators. With
            // the loop's own step, adding 2 passes all three bytes.
            flush();
            i += 2;
        } else {
            current += static_cast<char>(c);
        }
    }
    // Text that does not end in a newline still has its last line waiting in current.
    flush();
    return result;
}

// The separator goes between parts only: {"a", "b"} with ", " gives "a, b", and no parts give an
// empty text.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += separator;
        result += parts[i];
    }
    return result;
}

// Double quotes mark an SQL identifier. The name is wrapped as it is, so it must not hold a double
// quote itself.
std::string quotedName(const std::string& name) { return "\"" + name + "\""; }

// The size is tested before parsing, so an oversized text costs no parse. An array or a bare
// number is valid JSON but is refused too, because the callers look up members by name.
nlohmann::json parseObject(const std::string& bytes) {
    if (bytes.size() > kJsonLimit) throw PrivacyMessages::unsupportedFormat();
    nlohmann::json value = nlohmann::json::parse(bytes);  // the reader's own error for invalid JSON
    if (!value.is_object()) throw PrivacyMessages::unsupportedFormat();
    return value;
}

std::string serialise(const nlohmann::json& value) { return platform::JsonWriter::write(value); }

// The statements of one edit, in one transaction. A database's own trigger can keep the rows a
// deletion names while every statement succeeds (BEFORE DELETE ... SELECT RAISE(IGNORE)), or put
// them back after it: so before the commit each deletion is counted again, and a row still there
// fails the CHECK of a table of the run's own, which ends the run (-bail) before COMMIT and rolls
// everything back. The edit then reports the database as not updated instead of cleaned.
class EditScript {
public:
    explicit EditScript(std::vector<std::string> opening) : lines_(std::move(opening)) {}

    // For statements other than deletions; nothing is counted again for them.
    void add(std::string statement) { lines_.push_back(std::move(statement)); }
    // DELETE FROM `table` [WHERE `condition`], counted again before the commit.
    void remove(const std::string& table, const std::string& condition = {}) {
        // Both statements share this WHERE text, so the condition is evaluated twice, the second
        // time after all the edits. No statement added later may make a row match it again, and
        // the temporary tables it names must still exist then.
        const std::string where = condition.empty() ? std::string() : " WHERE " + condition;
        lines_.push_back("DELETE FROM " + table + where + ";");
        checks_.push_back("INSERT INTO temp.sv_privacy_left SELECT count(*) FROM " + table + where + ";");
    }
    // Counting after the last edit, not after each deletion, also catches rows that a later
    // statement's trigger puts back. The lines are copied, so the script can be asked for again.
    std::string committed() const {
        std::vector<std::string> all = lines_;
        // A temporary table belongs to the run's own connection and leaves nothing behind in the
        // browser's database.
        all.emplace_back("CREATE TEMP TABLE sv_privacy_left (n INTEGER NOT NULL CHECK (n = 0));");
        all.insert(all.end(), checks_.begin(), checks_.end());
        all.emplace_back("COMMIT;");
        return joined(all, "\n");
    }

private:
    // The opening and the edits, in the order they run.
    std::vector<std::string> lines_;
    // One count for each remove(), held back until all the edits are written.
    std::vector<std::string> checks_;
};

}  // namespace

// Builds the script as text and changes nothing itself. The script notes the ids of the visits to
// delete and of their places in temporary tables, deletes dependent rows and visits, then places
// nothing else needs, and last recomputes counters and clears leftovers. With downloadsOnly it
// takes visits of type 7, otherwise all the others, so each edit leaves the other's visits alone.
std::string PrivacyScanner::firefoxHistorySQL(const std::string& path, bool downloadsOnly, const Inspector& run) {
    struct stat status {};
    // stat follows a symbolic link, so the test applies to the file it leads to. A file with a
    // second hard link is refused, since the same data is then reachable under another name.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
        throw PrivacyMessages::unsupportedFormat();
    }
    static const std::vector<std::string> probed{
        "moz_places",
        "moz_historyvisits",
        "moz_bookmarks",
        "moz_keywords",
        "moz_annos",
        "moz_anno_attributes",
        "moz_places_extra",
        "moz_historyvisits_extra",
        "moz_origins",
        "moz_places_metadata",
        "moz_places_metadata_search_queries",
        "moz_inputhistory",
    };
    std::vector<std::string> statements;
    statements.reserve(probed.size());
    for (const auto& table : probed) {
        std::string statement = "SELECT '";
        statement += table;
        statement += "|' || name FROM pragma_table_info('";
        statement += table;
        statement += "');";
        statements.push_back(std::move(statement));
    }
    const std::string sql =
        "SELECT 'table|' || name FROM sqlite_master WHERE type = 'table';\n" + joined(statements, "\n");
    const auto result = inspect(run, path, sql);
    if (result.status != 0) throw PrivacyMessages::unsupportedFormat();
    const auto schema = lineSet(result.output);

    const auto exists = [&](const std::string& table) { return schema.count("table|" + table) > 0; };
    // True when all the given columns were seen. A missing table has no column lines, so asking
    // for a column of it gives false.
    const auto has = [&](const std::string& table, const std::vector<std::string>& columns) {
        for (const auto& column : columns) {
            std::string line = table;
            line += '|';
            line += column;
            if (!schema.count(line)) return false;
        }
        return true;
    };
    const auto require = [](bool condition) {
        if (!condition) throw PrivacyMessages::unsupportedFormat();
    };

    require(has("moz_places", {"id", "foreign_count", "visit_count", "last_visit_date", "typed", "frecency"}) &&
            exists("moz_places"));
    require(has("moz_historyvisits", {"id", "place_id", "visit_type", "visit_date"}) && exists("moz_historyvisits"));
    require(has("moz_bookmarks", {"fk"}) && exists("moz_bookmarks"));
    require(has("moz_keywords", {"place_id"}) && exists("moz_keywords"));
    // The two tables are accepted together or not at all: if just one exists, the column test
    // fails for the other and the layout is refused. With neither, the annotation steps are left
    // out.
    const bool annotationTables = exists("moz_annos") || exists("moz_anno_attributes");
    if (annotationTables) {
        require(has("moz_annos", {"place_id", "anno_attribute_id"}) && has("moz_anno_attributes", {"id", "name"}));
    }
    const bool annotations = annotationTables;
    for (const auto& [table, column] :
         std::vector<std::pair<std::string, std::string>>{{"moz_historyvisits_extra", "visit_id"},
                                                          {"moz_places_extra", "place_id"},
                                                          {"moz_inputhistory", "place_id"},
                                                          {"moz_places_metadata", "place_id"}}) {
        // A missing optional table is fine, but one that is present must have the column that
        // links it to its visit or place.
        if (exists(table)) require(has(table, {column}));
    }
    if (exists("moz_origins")) require(has("moz_origins", {"id"}));

    EditScript script({"PRAGMA foreign_keys = ON;", "PRAGMA secure_delete = ON;", "BEGIN IMMEDIATE;"});
    // For a visit without a type, visit_type <> 7 is NULL and not true, so without the extra test
    // the history edit would leave that visit behind.
    script.add(std::string("CREATE TEMP TABLE sv_privacy_visits AS SELECT id FROM moz_historyvisits WHERE ") +
               (downloadsOnly ? "visit_type = 7" : "visit_type <> 7 OR visit_type IS NULL") + ";");
    // Has to run while the visits still exist, since they are what leads to the places.
    script.add(
        "CREATE TEMP TABLE sv_privacy_places AS SELECT DISTINCT place_id AS id FROM moz_historyvisits WHERE id IN "
        "(SELECT id FROM sv_privacy_visits);");
    if (downloadsOnly && annotations) {
        // Comes before the annotations are deleted, for they are the way to these places. An id
        // may now be listed twice, which does no harm because the table is only used inside IN.
        script.add(std::string("INSERT INTO sv_privacy_places SELECT place_id FROM moz_annos WHERE "
                               "anno_attribute_id IN (") +
                   kDownloadAttributes + ");");
        // Has to precede the judging of places: a download annotation still present would count
        // there as a reason to keep its place.
        script.remove("moz_annos", std::string("anno_attribute_id IN (") + kDownloadAttributes + ")");
    }
    if (!downloadsOnly) {
        for (const auto* table : {"moz_places_metadata", "moz_places_metadata_search_queries", "moz_inputhistory"}) {
            // No condition, so the table is emptied. The downloads edit leaves these tables alone.
            if (exists(table)) script.remove(table);
        }
    }
    if (exists("moz_historyvisits_extra")) {
        script.remove("moz_historyvisits_extra", "visit_id IN (SELECT id FROM sv_privacy_visits)");
    }
    if (has("moz_historyvisits", {"from_visit"})) {
        // A visit that stays may name a deleted one as its predecessor. If download visit 9 goes
        // and visit 12 has from_visit 9, visit 12 ends with from_visit 0 and does not point to a
        // missing row.
        script.add(
            "UPDATE moz_historyvisits SET from_visit = 0 WHERE from_visit IN (SELECT id FROM sv_privacy_visits);");
    }
    script.remove("moz_historyvisits", "id IN (SELECT id FROM sv_privacy_visits)");

    // One true test is enough to keep a place. The first is evaluated after the visits were
    // deleted, so it sees just the visits this edit leaves.
    std::vector<std::string> keep{"EXISTS (SELECT 1 FROM moz_historyvisits WHERE place_id = moz_places.id)",
                                  "EXISTS (SELECT 1 FROM moz_bookmarks WHERE fk = moz_places.id)",
                                  "EXISTS (SELECT 1 FROM moz_keywords WHERE place_id = moz_places.id)"};
    if (annotations) {
        // In the downloads edit the download annotations are already gone, and any other
        // annotation keeps its place. In the history edit only download annotations keep one, so
        // the download records outlive it.
        keep.push_back(downloadsOnly ? std::string("EXISTS (SELECT 1 FROM moz_annos WHERE place_id = moz_places.id)")
                                     : std::string("moz_places.id IN (SELECT place_id FROM moz_annos WHERE "
                                                   "anno_attribute_id IN (") +
                                           kDownloadAttributes + "))");
    }
    if (downloadsOnly && exists("moz_places_metadata")) {
        // Needed just for the downloads edit, as the history edit has emptied this table by now.
        // The last parenthesis comes after the optional referrer test, so both comparisons stay
        // inside the one EXISTS.
        keep.push_back(
            std::string("EXISTS (SELECT 1 FROM moz_places_metadata WHERE place_id = moz_places.id") +
            (has("moz_places_metadata", {"referrer_place_id"}) ? " OR referrer_place_id = moz_places.id" : "") + ")");
    }
    // In the downloads edit, a place with one visit of type 7 and one of type 1 stays, because the
    // second visit is still there; with the type 7 visit alone and nothing else holding it, it
    // goes. The history edit has no list of candidates, so it also removes places that had no
    // visit to begin with.
    script.remove("moz_places", std::string("foreign_count = 0") +
                                    (downloadsOnly ? " AND id IN (SELECT id FROM sv_privacy_places)" : "") +
                                    " AND NOT (" + joined(keep, " OR ") + ")");

    // Recomputed from the visits that are left. Remaining visits of types 1, 2 and 7 give
    // visit_count 2 and typed 1. A place kept only by a bookmark gets 0, a NULL date and typed 0,
    // as max() over no rows is NULL.
    std::vector<std::string> assignments{
        "visit_count = (SELECT count(*) FROM moz_historyvisits WHERE place_id = moz_places.id AND visit_type NOT IN "
        "(0,4,7,8,9))",
        "last_visit_date = (SELECT max(visit_date) FROM moz_historyvisits WHERE place_id = moz_places.id)",
        "typed = EXISTS (SELECT 1 FROM moz_historyvisits WHERE place_id = moz_places.id AND visit_type = 2)",
        "frecency = -1"};
    // Naming a column the table lacks would fail the UPDATE and with it the whole run, so these
    // are added only when the probe saw them.
    if (has("moz_places", {"recalc_frecency"})) assignments.push_back("recalc_frecency = 1");
    if (has("moz_places", {"recalc_alt_frecency"})) assignments.push_back("recalc_alt_frecency = 1");
    if (has("moz_places", {"alt_frecency"})) assignments.push_back("alt_frecency = NULL");
    script.add("UPDATE moz_places SET " + joined(assignments, ", ") +
               (downloadsOnly ? " WHERE id IN (SELECT id FROM sv_privacy_places);" : ";"));

    // Rows whose place is gone, so this must follow the deletion from moz_places. Where a foreign
    // key has already removed them, the deletion finds nothing and its count is 0 as well.
    for (const auto* table : {"moz_annos", "moz_places_extra"}) {
        if (!exists(table)) continue;
        std::string condition;
        // Keeps the downloads edit to the places it touched; leftovers of other places are not its
        // concern.
        if (downloadsOnly) condition += "place_id IN (SELECT id FROM sv_privacy_places) AND ";
        condition += "NOT EXISTS (SELECT 1 FROM moz_places WHERE id = ";
        condition += table;
        condition += ".place_id)";
        script.remove(table, condition);
    }
    if (exists("moz_origins") && has("moz_places", {"origin_id"})) {
        // An origin goes once no place refers to it, which can be judged only after the places are
        // deleted.
        script.remove("moz_origins", "NOT EXISTS (SELECT 1 FROM moz_places WHERE origin_id = moz_origins.id)");
        std::vector<std::string> flags;
        if (has("moz_origins", {"recalc_frecency"})) flags.push_back("recalc_frecency = 1");
        if (has("moz_origins", {"recalc_alt_frecency"})) flags.push_back("recalc_alt_frecency = 1");
        // With neither column present there is nothing to set, and an UPDATE with an empty SET
        // list would be a syntax error.
        if (!flags.empty()) script.add("UPDATE moz_origins SET " + joined(flags, ", ") + ";");
    }
    return script.committed();
}

// Empties whole tables, unlike the Firefox edit, which picks rows. Browsing and download history
// share the database file, but the two lists of tables have no name in common, so one edit leaves
// the other's records.
std::string PrivacyScanner::chromiumHistorySQL(const std::string& path, bool downloadsOnly, const Inspector& run) {
    const auto result = inspect(run, path, "SELECT name FROM sqlite_master WHERE type='table';");
    if (result.status != 0) throw PrivacyMessages::unreadableDatabase();
    const auto tables = lineSet(result.output);
    // Only the main table of the chosen edit is required; the others are skipped when absent.
    if (!tables.count(downloadsOnly ? "downloads" : "urls")) throw PrivacyMessages::unsupportedFormat();
    // In deletion order: the tables with details about visits and addresses come before visits,
    // and urls comes last.
    static const std::vector<std::string> history{
        "context_annotations",  "content_annotations", "visit_source", "visits",
        "keyword_search_terms", "segment_usage",       "segments",     "urls"};
    static const std::vector<std::string> downloads{"downloads_url_chains", "downloads"};
    EditScript script({"BEGIN IMMEDIATE;"});
    for (const auto& table : downloadsOnly ? downloads : history) {
        if (tables.count(table)) script.remove(quotedName(table));
    }
    return script.committed();
}

// Deletes the rows of one table, or all of them when no condition is given. The table name is
// spliced into the SQL both as a string and as an identifier, so it must hold no quotes.
std::string PrivacyScanner::searchQueriesSQL(const std::string& path, const std::string& table,
                                             const std::optional<std::string>& condition, const Inspector& run) {
    const auto result = inspect(run, path, "SELECT name FROM pragma_table_info('" + table + "');");
    if (result.status != 0) throw PrivacyMessages::unreadableDatabase();
    const auto columns = lineSet(result.output);
    // A missing table does not fail the probe but returns no columns, so the empty set is how it
    // is noticed. A condition is accepted only for a table that has a fieldname column.
    if (columns.empty() || (condition && !columns.count("fieldname"))) throw PrivacyMessages::unsupportedFormat();
    EditScript script({"BEGIN IMMEDIATE;"});
    script.remove(quotedName(table), condition.value_or(""));
    return script.committed();
}

// Each table is judged before its deletion is added, and a refusal throws away the script built so
// far, so a partly recognised database is never half edited.
std::string PrivacyScanner::firefoxLoginsSQL(const std::string& path, const Inspector& run) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
        throw PrivacyMessages::unsupportedFormat();
    }
    const auto result = inspect(run, path,
                                "SELECT 'table|' || name FROM sqlite_master WHERE type = 'table';\n"
                                "SELECT 'loginsL|' || name FROM pragma_table_info('loginsL');\n"
                                "SELECT 'loginsM|' || name FROM pragma_table_info('loginsM');");
    if (result.status != 0) throw PrivacyMessages::unsupportedFormat();
    const auto schema = lineSet(result.output);
    if (!schema.count("table|loginsL") || !schema.count("loginsL|origin")) throw PrivacyMessages::unsupportedFormat();
    // A login whose origin is missing is a website's too; only the "chrome://" ones stay.
    constexpr const char* kWebsites = "coalesce(substr(origin, 1, 9), '') <> 'chrome://'";
    EditScript script({"BEGIN IMMEDIATE;"});
    script.remove("\"loginsL\"", kWebsites);
    if (schema.count("table|loginsM")) {
        // loginsM may be absent, but without an origin column its website logins could not be told
        // from the others, so the whole edit is refused.
        if (!schema.count("loginsM|origin")) throw PrivacyMessages::unsupportedFormat();
        script.remove("\"loginsM\"", kWebsites);
    }
    // The saved passwords found in known breaches, as the JSON file's list of them.
    if (schema.count("table|breachesL")) script.remove("\"breachesL\"");
    return script.committed();
}

// Returns the new text of the file. Members it does not know are carried over unchanged, and
// anything unexpected in the ones it edits refuses the whole file.
std::string PrivacyScanner::firefoxPasswordsJSON(const std::string& bytes) {
    auto object = parseObject(bytes);
    const auto version = object.find("version");
    if (version == object.end() || version->is_boolean()) throw PrivacyMessages::unsupportedFormat();
    std::optional<std::int64_t> number;
    if (version->is_number_integer()) {
        number = version->get<std::int64_t>();
    } else if (version->is_number_float()) {
        // Only the known versions convert: a number beyond 64 bits (1e88) or not a number at
        // all has no integer value to compare.
        const double value = version->get<double>();
        // 3.0 becomes 3, while 2.5 leaves number empty and is refused below. The range is tested
        // before the cast, which would be undefined for a value that does not fit.
        if (value >= 1 && value <= 3 && value == std::trunc(value)) number = static_cast<std::int64_t>(value);
    }
    if (!number || *number < 1 || *number > 3) throw PrivacyMessages::unsupportedFormat();

    const auto logins = object.find("logins");
    if (logins == object.end() || !logins->is_array()) throw PrivacyMessages::unsupportedFormat();
    // All logins are checked before one is dropped, so a single malformed entry refuses the file.
    // The filter below relies on this: reading a missing key of a constant JSON object with [] is
    // undefined.
    for (const auto& login : *logins) {
        if (!login.is_object() || login.empty()) throw PrivacyMessages::unsupportedFormat();
        const auto host = login.find("hostname");
        if (host == login.end() || !host->is_string()) throw PrivacyMessages::unsupportedFormat();
    }
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& login : *logins) {
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the host name begins with the prefix.
        if (login["hostname"].get<std::string>().rfind("chrome://", 0) == 0) kept.push_back(login);
    }
    object["logins"] = std::move(kept);
    if (const auto breaches = object.find("potentiallyVulnerablePasswords"); breaches != object.end()) {
        // An absent member stays absent. One of the wrong type is refused, so a value of unknown
        // meaning is not overwritten.
        if (!breaches->is_array()) throw PrivacyMessages::unsupportedFormat();
        *breaches = nlohmann::json::array();
    }
    if (const auto dismissed = object.find("dismissedBreachAlertsByLoginGUID"); dismissed != object.end()) {
        if (!dismissed->is_object()) throw PrivacyMessages::unsupportedFormat();
        *dismissed = nlohmann::json::object();
    }
    return serialise(object);
}

// Drops the records that are plainly finished and keeps the rest in their order. A record that
// fails one of the tests, or is not an object, stays in the list.
std::string PrivacyScanner::firefoxDownloadsJSON(const std::string& bytes) {
    auto object = parseObject(bytes);
    if (object.empty() || object.contains("version")) throw PrivacyMessages::unsupportedFormat();
    const auto list = object.find("list");
    if (list == object.end() || !list->is_array()) throw PrivacyMessages::unsupportedFormat();

    // The pointer leads into the record itself and stays valid because the list is not changed
    // while it is read. nullptr means the key is absent, which the tests below tell apart from a
    // JSON null.
    const auto member = [](const nlohmann::json& record, const char* key) -> const nlohmann::json* {
        const auto found = record.find(key);
        return found == record.end() ? nullptr : &*found;
    };
    // A missing flag counts as off, so a record that never mentions "canceled" can still be
    // finished.
    const auto off = [&](const nlohmann::json& record, const char* key) {
        const auto* value = member(record, key);
        return value == nullptr || jsonBoolean(value) == false;
    };
    const auto absentOrNull = [&](const nlohmann::json& record, const char* key) {
        const auto* value = member(record, key);
        return value == nullptr || value->is_null();
    };
    // Accepts both shapes of a location: a text, or an object holding the text under the inner
    // key, as in {"source": {"url": "..."}}. An empty text counts as no location.
    const auto location = [&](const nlohmann::json& record, const char* key, const char* inner) {
        const auto* value = member(record, key);
        if (value == nullptr) return false;
        if (value->is_string()) return !value->get<std::string>().empty();
        if (!value->is_object()) return false;
        const auto* nested = member(*value, inner);
        return nested != nullptr && nested->is_string() && !nested->get<std::string>().empty();
    };
    // A record with succeeded true, a source and a target is finished; the same record with
    // hasPartialData true is not and is kept.
    const auto finished = [&](const nlohmann::json& record) {
        if (!record.is_object()) return false;
        if (jsonBoolean(member(record, "succeeded")) != true) return false;
        if (!off(record, "canceled") || !off(record, "hasPartialData") || !off(record, "hasBlockedData")) return false;
        const auto* stopped = member(record, "stopped");
        // "stopped" may be missing, but if it is there it has to be true, since a download still
        // running must keep its record.
        if (stopped != nullptr && jsonBoolean(stopped) != true) return false;
        if (!absentOrNull(record, "error") || !absentOrNull(record, "errorObj")) return false;
        return location(record, "source", "url") && location(record, "target", "path");
    };
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& record : *list) {
        if (!finished(record)) kept.push_back(record);
    }
    // Only the list is replaced; the other members of the file go back as they were read.
    object["list"] = std::move(kept);
    return serialise(object);
}

}  // namespace sorvanto
