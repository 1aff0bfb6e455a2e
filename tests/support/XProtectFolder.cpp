/*
 * Writes the databases, property lists and rule files that a test feeds to a reader of XProtect
 * data. Property lists are put together from the inside out: match dictionaries go into a
 * signature entry, entries into a root array, and the root element into the XML frame. The static
 * functions only return text, while the others put files on disk and overwrite what an earlier
 * call left there. The database is the exception to plain file writing: it goes through a small
 * SQLite wrapper that lives for one call.
 */
#include "tests/support/XProtectFolder.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sorvanto::testsupport {

namespace {

// Replaces the file's contents with exactly the bytes given, zero bytes included, since the length
// comes from the view and binary mode changes nothing.
void writeWhole(const std::string& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw std::runtime_error("cannot write " + path);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path);
}

// Packs three bytes into 24 bits and emits them as four 6-bit characters. Missing bytes count as
// zero and their characters become "=": the two bytes 4D 61 give "TWE=". Empty input gives empty
// text.
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t a = bytes[i];
        const std::uint32_t b = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        const std::uint32_t c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        const std::uint32_t triple = (a << 16) | (b << 8) | c;
        text += alphabet[(triple >> 18) & 63];
        text += alphabet[(triple >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(triple >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[triple & 63] : '=';
    }
    return text;
}

// Owns one SQLite connection and closes it on scope exit, also when a statement throws. Copying is
// deleted because two owners would close the same handle twice.
class Database {
public:
    explicit Database(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            // SQLite can hand back a handle even when opening fails. The reason is copied out
            // before the close, and the close is done here because the destructor does not run for
            // a constructor that throws.
            const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("cannot create " + path + ": " + reason);
        }
    }
    ~Database() { sqlite3_close(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void execute(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }

    // Runs one parameterised statement: `bind` fills the placeholders after the prepare and before
    // the single step. The statement must not return rows, as any result but SQLITE_DONE counts as
    // a failure.
    template <typename Bind>
    void insert(const char* sql, Bind bind) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        bind(statement);
        const int step = sqlite3_step(statement);
        // Finalizing comes before the check so that the statement is released on both paths; one
        // left open would keep sqlite3_close from closing the connection. The message of a failed
        // step is still available afterwards.
        sqlite3_finalize(statement);
        if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace

XProtectFolder::XProtectFolder(std::string resources) : resources_(std::move(resources)) {
    // Uses the member, since the parameter has been moved from.
    std::filesystem::create_directories(resources_);
}

std::string XProtectFolder::gatekeeperDatabase(const std::vector<std::optional<std::string>>& teams,
                                               const std::vector<std::vector<std::uint8_t>>& hashes) const {
    const std::string path = resources_ + "/gk.db";
    // An old database would make CREATE TABLE fail and would mix its rows with the new ones.
    // Removing a file that does not exist is not an error.
    std::filesystem::remove(path);
    Database db(path);
    db.execute("CREATE TABLE blocked_teams (team_id TEXT)");
    db.execute("CREATE TABLE blocked_hashes (hash BLOB)");
    for (const auto& team : teams) {
        db.insert("INSERT INTO blocked_teams (team_id) VALUES (?)", [&](sqlite3_stmt* statement) {
            if (team)
                sqlite3_bind_text(statement, 1, team->c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(statement, 1);
        });
    }
    for (const auto& hash : hashes) {
        db.insert("INSERT INTO blocked_hashes (hash) VALUES (?)", [&](sqlite3_stmt* statement) {
            sqlite3_bind_blob(statement, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
        });
    }
    return path;
}

std::string XProtectFolder::xmlPropertyList(std::string_view rootElement) {
    // The root element goes in as given, so the caller must supply well-formed XML with special
    // characters already escaped. The same holds for the text handed to the builders that end up
    // here.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           std::string(rootElement) + "\n</plist>\n";
}

std::string XProtectFolder::metaPlist(std::string_view dictionaryBody) const {
    return rawFile("XProtect.meta.plist", xmlPropertyList("<dict>" + std::string(dictionaryBody) + "</dict>"));
}

std::string XProtectFolder::signaturePlist(std::string_view arrayBody) const {
    return rawFile("XProtect.plist", xmlPropertyList("<array>" + std::string(arrayBody) + "</array>"));
}

std::string XProtectFolder::ruleFile(const std::string& name, std::string_view text) const {
    return rawFile(name, text);
}

std::string XProtectFolder::rawFile(const std::string& name, std::string_view bytes) const {
    const std::string path = resources_ + "/" + name;
    writeWhole(path, bytes);
    return path;
}

std::string XProtectFolder::bundleInfo(const std::string& shortVersion) const {
    // Drops the last path component: "X/Contents/Resources" gives "X/Contents". The resources path
    // must have no trailing slash, or the result would be the resources folder itself.
    const std::string contents = std::filesystem::path(resources_).parent_path().string();
    const std::string path = contents + "/Info.plist";
    writeWhole(path, xmlPropertyList("<dict><key>CFBundleShortVersionString</key><string>" + shortVersion +
                                     "</string></dict>"));
    return path;
}

// `matches` may hold several dictionaries joined end to end, as they become the elements of one
// array. Without a content type the LaunchServices key is left out entirely.
std::string XProtectFolder::signature(const std::string& description, std::string_view matches,
                                      const std::optional<std::string>& contentType) {
    std::string entry = "<dict><key>Description</key><string>" + description + "</string>";
    if (contentType) {
        entry +=
            "<key>LaunchServices</key><dict><key>LSItemContentType</key><string>" + *contentType + "</string></dict>";
    }
    entry += "<key>Matches</key><array>" + std::string(matches) + "</array></dict>";
    return entry;
}

std::string XProtectFolder::leaf(const std::optional<std::string>& name, const std::optional<std::string>& pattern,
                                 const std::optional<std::vector<std::uint8_t>>& identity,
                                 const std::optional<std::int64_t>& maxSize,
                                 const std::optional<std::string>& typeIdentifier) {
    std::string criteria;
    if (name) criteria += "<key>NSURLNameKey</key><string>" + *name + "</string>";
    if (typeIdentifier) criteria += "<key>NSURLTypeIdentifierKey</key><string>" + *typeIdentifier + "</string>";
    if (maxSize) criteria += "<key>NSURLFileSizeKey</key><integer>" + std::to_string(*maxSize) + "</integer>";
    // MatchFile is present even when no criterion is given, as an empty dictionary. Pattern and
    // Identity are its siblings, not criteria inside it.
    std::string match =
        "<dict><key>MatchType</key><string>Match</string><key>MatchFile</key><dict>" + criteria + "</dict>";
    if (pattern) match += "<key>Pattern</key><string>" + *pattern + "</string>";
    // An XML property list carries binary values as base64 text inside a data element.
    if (identity) match += "<key>Identity</key><data>" + base64(*identity) + "</data>";
    return match + "</dict>";
}

}  // namespace sorvanto::testsupport
