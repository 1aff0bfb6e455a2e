#pragma once
// The Mail accounts whose attachments the mail server keeps: enabled Mail accounts of the IMAP
// account types, read from the scanned user's Accounts database.
//
// The database is outside data. It is opened read-only and never written; the tables and columns
// the queries need are looked up in its own schema and checked before any query runs. Schema
// names are the only non-constant parts of a query and must consist of ASCII letters, digits and
// "_"; every other value is a bound parameter. Reads are bounded: a hostile database can make a
// query end early, never make it run away.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Hashing.h"

struct sqlite3;

namespace sorvanto::MailAccounts {

struct Account {
    std::string identifier;  // ZACCOUNT.ZIDENTIFIER: the name of the account's folder in Mail's data
    std::string type;        // ZACCOUNTTYPE.ZIDENTIFIER
    std::string title;       // description, else user name, else "Mail Account"

    bool operator==(const Account&) const = default;
    std::size_t hash() const { return hashFields(identifier, type, title); }
};

// The account types whose server keeps every attachment.
const std::set<std::string>& serverAccountTypes();
inline constexpr const char* kMailDataClass = "com.apple.Dataclass.Mail";

// The home folder plus "/Library/Accounts/Accounts4.sqlite".
std::string databasePath(const std::string& home);

// The qualifying accounts of the home's database, in the order the database returns them. No
// file at the path gives none; a file that cannot be opened in either read-only mode throws
// ScanAccessError naming the database path.
std::vector<Account> serverAccounts(const std::string& home);

// The qualifying accounts of an open database; none when its schema lacks what the queries need.
std::vector<Account> accounts(sqlite3* database);

// The lower-level steps, exposed for their tests.

// The "file:" URI of a path with the given query ("?mode=ro"): the path percent-encoded with the
// characters a URL path allows, a leading run of "/" taken as one. Nothing for a relative path or
// one holding a NUL byte.
std::optional<std::string> uri(const std::string& path, const std::string& query);
// An open read-only handle (first "?mode=ro", then "?mode=ro&immutable=1"), or nothing. The
// caller closes it with sqlite3_close.
sqlite3* open(const std::string& path);
// The rows of one statement with its text arguments bound to ?1, ?2, ...; each row a list of
// optional texts. A statement that does not prepare gives none; one that fails while stepping
// gives the rows read so far. At most `limit` rows are read.
inline constexpr std::size_t kRowLimit = 100000;
std::vector<std::vector<std::optional<std::string>>> rows(sqlite3* database, const std::string& statement,
                                                          const std::vector<std::string>& arguments,
                                                          std::size_t limit = kRowLimit);
// A table's column names in schema order; none for a name that is not a safe identifier.
std::vector<std::string> columns(sqlite3* database, const std::string& table);
// Whether a schema name may appear in a query: non-empty, ASCII letters, digits and "_" only.
bool isSafeIdentifier(const std::string& name);

}  // namespace sorvanto::MailAccounts

SORVANTO_STD_HASH(sorvanto::MailAccounts::Account);
