/*
 * Lists the Mail accounts with server-side attachments by running a few bounded queries over one
 * SQLite handle. serverAccounts() finds the file, opens it, passes the handle to accounts() and
 * closes it whatever happens. accounts() first learns the tables and columns through rows() and
 * columns(), then builds its queries from the names it found, and gives an empty list as soon as
 * something required is missing. Each statement passes through rows(), which gives it a fresh step
 * budget and turns values into optional texts, so keys and flags are compared as strings
 * throughout.
 */
#include "modules/cleanup/MailAccounts.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "model/ScanAccessError.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::MailAccounts {

namespace {

// The longest text or blob a query may return; a longer value ends the statement.
constexpr int kValueLengthLimit = 64 * 1024;
// A statement is given this many virtual-machine steps (in units of kStepsPerCheck) before it is
// interrupted: far more than the account tables of any real Mac need, far less than a join over
// a hostile database could take.
constexpr int kStepsPerCheck = 1000;
// Multiplied by kStepsPerCheck: 50,000 checks of 1,000 steps allow one statement about 50 million
// steps.
constexpr std::int64_t kStepChecks = 50000;

// The state behind spend(): each rows() call keeps one on its stack and hands SQLite a pointer to
// it, so one slow statement does not use up the steps of the next.
struct Budget {
    std::int64_t checksLeft = kStepChecks;
};

// Returning non-zero interrupts the statement (SQLITE_INTERRUPT ends the step loop).
int spend(void* context) {
    auto* budget = static_cast<Budget*>(context);
    // The count drops before the test, so the 50,000th call is the one that interrupts.
    // Cancellation of the task is noticed at the same interval.
    if (--budget->checksLeft <= 0) return 1;
    return concurrency::isCancelled() ? 1 : 0;
}

// "%", "?" and "#" are missing on purpose: left bare in a "file:" URI they would start an escape,
// the query or the fragment, and SQLite would open another path. Bytes from 0x80 up are refused
// too, so UTF-8 names are encoded byte by byte.
bool isURLPathByte(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case '-':
        case '.':
        case '/':
        case ':':
        case '=':
        case '@':
        case '_':
        case '~':
            return true;
        default:
            return false;
    }
}

bool hasSuffix(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "T"."C": both names are safe identifiers, so the quotes only keep keywords from being read as
// syntax.
std::string quotedIdentifier(const std::string& name) { return "\"" + name + "\""; }

// A database from outside: its schema is not trusted to run functions with side effects, and
// no value it returns may be larger than the limit.
void harden(sqlite3* database) {
    sqlite3_db_config(database, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(database, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // A longer value makes the step fail with an error instead of returning a row, which ends the
    // loop in rows().
    sqlite3_limit(database, SQLITE_LIMIT_LENGTH, kValueLengthLimit);
    sqlite3_limit(database, SQLITE_LIMIT_ATTACHED, 0);
}

// SQLite opens a file lazily, so a successful open does not yet show that the file is a readable
// database. Counting the schema entries forces the first read; a count gives one row even for an
// empty schema, so no row means that the read failed.
sqlite3* tryOpen(const std::string& uriText) {
    sqlite3* database = nullptr;
    const int status = sqlite3_open_v2(uriText.c_str(), &database, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (status == SQLITE_OK && database) {
        harden(database);
        if (!rows(database, "SELECT count(*) FROM sqlite_master", {}).empty()) return database;
    }
    // sqlite3_open_v2 usually hands back a handle even when it fails, and that handle has to be
    // closed as well.
    if (database) sqlite3_close(database);
    return nullptr;
}

}  // namespace

const std::set<std::string>& serverAccountTypes() {
    static const std::set<std::string> types = {"com.apple.account.IMAP", "com.apple.account.IMAPMail"};
    return types;
}

std::string databasePath(const std::string& home) { return home + "/Library/Accounts/Accounts4.sqlite"; }

bool isSafeIdentifier(const std::string& name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// For example "//Users/a b" with "?mode=ro" becomes "file:/Users/a%20b?mode=ro". The query is
// appended as it is, so the caller supplies it already encoded.
std::optional<std::string> uri(const std::string& path, const std::string& query) {
    // A NUL byte would end the text early at c_str() in tryOpen() and name a different file.
    if (path.empty() || path.front() != '/' || platform::PathText::hasNul(path)) return std::nullopt;
    // "file://x/..." would name a host; the same file is reached from one leading "/".
    const std::size_t start = path.find_first_not_of('/');
    // A path made of slashes alone has no other character to start from and becomes "/".
    const std::string absolute = start == std::string::npos ? "/" : "/" + path.substr(start);
    static const char* digits = "0123456789ABCDEF";
    std::string text = "file:";
    for (const unsigned char c : absolute) {
        if (isURLPathByte(c)) {
            text.push_back(static_cast<char>(c));
        } else {
            // The high and low four bits each pick one hex digit: a space, 0x20, gives "%20".
            text.push_back('%');
            text.push_back(digits[c >> 4]);
            text.push_back(digits[c & 0x0F]);
        }
    }
    return text + query;
}

sqlite3* open(const std::string& path) {
    // The order matters: "immutable=1" tells SQLite that the file cannot change, so it skips
    // locking and ignores a write-ahead log. It is the fallback for when a normal read-only open
    // fails, for instance because the log's shared-memory file cannot be created.
    for (const char* query : {"?mode=ro", "?mode=ro&immutable=1"}) {
        const auto text = uri(path, query);
        if (!text) return nullptr;
        if (sqlite3* database = tryOpen(*text)) return database;
    }
    return nullptr;
}

// A caller cannot tell a finished statement from one stopped by the limit, the budget, a
// cancellation or an error: each case simply gives the rows collected so far. A null handle gives
// no rows.
std::vector<std::vector<std::optional<std::string>>> rows(sqlite3* database, const std::string& statement,
                                                          const std::vector<std::string>& arguments,
                                                          std::size_t limit) {
    std::vector<std::vector<std::optional<std::string>>> result;
    if (!database) return result;
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(database, statement.c_str(), static_cast<int>(statement.size()) + 1, &prepared, nullptr) !=
            SQLITE_OK ||
        !prepared) {
        if (prepared) sqlite3_finalize(prepared);
        return result;
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // Parameters count from 1, the vector from 0. SQLITE_TRANSIENT makes SQLite take its own
        // copy of the text.
        sqlite3_bind_text(prepared, static_cast<int>(i) + 1, arguments[i].data(), static_cast<int>(arguments[i].size()),
                          SQLITE_TRANSIENT);
    }
    Budget budget;
    sqlite3_progress_handler(database, kStepsPerCheck, spend, &budget);
    // The limit is tested before the step, so no row is fetched only to be dropped.
    while (result.size() < limit && sqlite3_step(prepared) == SQLITE_ROW) {
        const int count = sqlite3_column_count(prepared);
        std::vector<std::optional<std::string>> row;
        row.reserve(static_cast<std::size_t>(std::max(count, 0)));
        for (int column = 0; column < count; ++column) {
            if (sqlite3_column_type(prepared, column) == SQLITE_NULL) {
                row.emplace_back(std::nullopt);
                continue;
            }
            // The text is requested before its length because the request may convert the value,
            // and the byte count then refers to the converted form. An integer column therefore
            // arrives as decimal text, which accounts() relies on when it compares keys and tests
            // for "0".
            const auto* text = sqlite3_column_text(prepared, column);
            const int length = sqlite3_column_bytes(prepared, column);
            row.emplace_back(text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length))
                                  : std::string());
        }
        result.push_back(std::move(row));
    }
    // The handler holds a pointer to the local budget and would outlive this call on the
    // connection, so it is removed before returning.
    sqlite3_progress_handler(database, 0, nullptr, nullptr);
    sqlite3_finalize(prepared);
    return result;
}

std::vector<std::string> columns(sqlite3* database, const std::string& table) {
    if (!isSafeIdentifier(table)) return {};
    std::vector<std::string> names;
    for (const auto& row : rows(database, "PRAGMA table_info(" + quotedIdentifier(table) + ")", {})) {
        if (row.size() >= 2 && row[1]) names.push_back(*row[1]);
    }
    return names;
}

std::vector<Account> accounts(sqlite3* database) {
    std::set<std::string> tables;
    for (const auto& row : rows(database, "SELECT name FROM sqlite_master WHERE type = 'table'", {})) {
        if (!row.empty() && row[0]) tables.insert(*row[0]);
    }
    for (const char* required : {"ZACCOUNT", "ZACCOUNTTYPE", "ZDATACLASS"}) {
        if (!tables.count(required)) return {};
    }

    // The join table between accounts and their enabled data classes: the first fitting name in
    // name order, so the choice does not depend on the order of the schema.
    std::optional<std::string> joinTable;
    // The set is ordered by bytes, not by number: "Z_10ENABLEDDATACLASSES" would be chosen before
    // "Z_2ENABLEDDATACLASSES".
    for (const auto& name : tables) {
        if (name.starts_with("Z_") && hasSuffix(name, "ENABLEDDATACLASSES")) {
            joinTable = name;
            break;
        }
    }
    if (!joinTable) return {};
    std::optional<std::string> accountColumn;
    std::optional<std::string> dataClassColumn;
    // The columns are matched by suffix, as the table was, so a varying prefix does not matter.
    // columns() gives nothing for a table name that fails isSafeIdentifier(), so such a table ends
    // at the missing-column return below and its name reaches no query.
    for (const auto& name : columns(database, *joinTable)) {
        if (!accountColumn && hasSuffix(name, "ENABLEDACCOUNTS")) accountColumn = name;
        if (!dataClassColumn && hasSuffix(name, "ENABLEDDATACLASSES")) dataClassColumn = name;
    }
    if (!accountColumn || !dataClassColumn) return {};
    if (!isSafeIdentifier(*accountColumn) || !isSafeIdentifier(*dataClassColumn)) return {};

    const std::string join = quotedIdentifier(*joinTable);
    // Holds the ZACCOUNT keys, as text, of the accounts for which the Mail data class is enabled.
    std::set<std::string> enabled;
    for (const auto& row : rows(database,
                                "SELECT " + join + "." + quotedIdentifier(*accountColumn) + " FROM " + join +
                                    " JOIN ZDATACLASS ON ZDATACLASS.Z_PK = " + join + "." +
                                    quotedIdentifier(*dataClassColumn) + " WHERE ZDATACLASS.ZIDENTIFIER = ?1",
                                {kMailDataClass})) {
        if (!row.empty() && row[0]) enabled.insert(*row[0]);
    }

    const auto accountColumns = columns(database, "ZACCOUNT");
    const std::set<std::string> present(accountColumns.begin(), accountColumns.end());
    for (const char* required : {"Z_PK", "ZIDENTIFIER", "ZACCOUNTTYPE"}) {
        if (!present.count(required)) return {};
    }
    // A column this schema lacks is replaced by the literal NULL, so the query still prepares and
    // each value keeps its position among the seven.
    auto optionalColumn = [&](const char* name) {
        return present.count(name) ? std::string("ZACCOUNT.") + name : std::string("NULL");
    };
    const std::string query = "SELECT ZACCOUNT.Z_PK, ZACCOUNT.ZIDENTIFIER, ZACCOUNTTYPE.ZIDENTIFIER, " +
                              optionalColumn("ZPARENTACCOUNT") + ", " + optionalColumn("ZACTIVE") + ", " +
                              optionalColumn("ZACCOUNTDESCRIPTION") + ", " + optionalColumn("ZUSERNAME") +
                              " FROM ZACCOUNT JOIN ZACCOUNTTYPE ON ZACCOUNTTYPE.Z_PK = ZACCOUNT.ZACCOUNTTYPE";

    std::vector<Account> result;
    for (const auto& row : rows(database, query, {})) {
        if (row.size() != 7) continue;
        const auto& key = row[0];
        const auto& identifier = row[1];
        const auto& type = row[2];
        const auto& parent = row[3];
        const auto& active = row[4];
        if (!key || !identifier || !type) continue;
        if (!serverAccountTypes().count(*type)) continue;
        // Only an explicit "0" excludes an account; a NULL or a missing ZACTIVE column counts as
        // active.
        if (active && *active == "0") continue;
        // Mail may be enabled on the account itself or on its parent: with enabled = {3}, account
        // 7 qualifies when its parent is 3.
        if (!enabled.count(*key) && !(parent && enabled.count(*parent))) continue;
        std::string title;
        if (row[5] && !row[5]->empty()) {
            title = *row[5];
        } else if (row[6] && !row[6]->empty()) {
            title = *row[6];
        } else {
            title = tr("Mail Account");
        }
        result.push_back(Account{*identifier, *type, std::move(title)});
    }
    return result;
}

std::vector<Account> serverAccounts(const std::string& home) {
    const std::string path = databasePath(home);
    struct stat status {};
    // lstat does not follow links, so a dangling link counts as present and ends in the exception
    // below, not in an empty list.
    if (::lstat(path.c_str(), &status) != 0) return {};
    sqlite3* database = open(path);
    if (!database) throw ScanAccessError::unreadableLocation(path);
    std::vector<Account> result;
    try {
        result = accounts(database);
    } catch (...) {
        // The handle is a plain C pointer that nothing else releases, so the exception path closes
        // it before passing the exception on.
        sqlite3_close(database);
        throw;
    }
    sqlite3_close(database);
    return result;
}

}  // namespace sorvanto::MailAccounts
