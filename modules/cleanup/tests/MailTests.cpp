// Mail's accounts database, its attachment copies and downloads, and the Mail Attachments
// scanner, over fake Mac homes.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "model/ScanAccessError.h"
#include "model/ScanContext.h"
#include "modules/cleanup/CleanupSupport.h"
#include "modules/cleanup/MailAccounts.h"
#include "modules/cleanup/MailAttachmentsScanner.h"
#include "modules/cleanup/MailFiles.h"
#include "permissions/ProtectedLocations.h"
#include "platform/UserHome.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

namespace fs = std::filesystem;
using testsupport::FakeMac;
using Spec = FakeMac::MailAccountSpec;
using Schema = FakeMac::MailAccountsSchema;

// Account identifiers double as folder names inside Mail's version folder, so the same constant is
// used for the database row, for the files on disk and in the expected group ids.
constexpr const char* kAccount = "6A1B2C3D-0000-4000-8000-00000000000A";
constexpr const char* kOther = "6A1B2C3D-0000-4000-8000-00000000000B";

// Sets nothing but the home; tests that need an ignore list add it to the result.
ScanContext contextFor(const FakeMac& mac) {
    ScanContext context;
    context.home = mac.home();
    return context;
}

// Keeps the order of the accounts, so comparing the result with a list also checks the order they
// were returned in.
std::vector<std::string> identifiers(const std::vector<MailAccounts::Account>& accounts) {
    std::vector<std::string> result;
    for (const auto& account : accounts) result.push_back(account.identifier);
    return result;
}

// The space a file occupies, not its length, because that is what the item sizes are compared
// with. st_blocks counts units of 512 bytes: a file of 5000 bytes stored in two 4096-byte blocks
// has 16 units and gives 8192. A missing file gives -1, which matches no real size.
std::int64_t allocated(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return -1;
    return static_cast<std::int64_t>(status.st_blocks) * 512;
}

// Moves a file's modification time well away from its creation time.
void edit(const FakeMac& mac, const std::string& path) {
    // One hour ahead rather than back, since the file was created only moments ago and the
    // modification has to come clearly after that.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    mac.setTimes(path, now + 3600);
}

// The application's home pointed at another folder for one test: the scanned home becomes the
// process's own.
using HomeScope = platform::CurrentUserHomeScope;

// Runs `fn` as a task that is already cancelled.
template <typename Fn>
void cancelled(Fn&& fn) {
    // The stop is requested before fn starts, so the first cancellation check inside fn already
    // sees it. The scope ends with this function and leaves later code unaffected.
    std::stop_source source;
    source.request_stop();
    concurrency::TaskScope scope(concurrency::TaskContext{source.get_token(), nullptr});
    fn();
}

// ---- The Accounts database ----

TEST(MailAccounts, QualifyingAccountsInDatabaseOrderWithTheirTitles) {
    FakeMac mac;
    // After the two titles come the active flag, the Mail flag and the parent. An active flag of 0
    // excludes an account, but a null one does not. An account with Mail off still counts if its
    // parent has Mail on, so child is in, while orphan-off is out because its parent, mail-off,
    // has it off too.
    mac.mailAccountsDatabase({
        Spec{"imap-described", "com.apple.account.IMAP", "Work", "me@work.example"},
        Spec{"imapmail-type", "com.apple.account.IMAPMail", std::nullopt, "me@example.org"},
        Spec{"exchange", "com.apple.account.Exchange", "Exchange", "x"},
        Spec{"inactive", "com.apple.account.IMAP", "Off", "x", 0},
        Spec{"active-null", "com.apple.account.IMAP", "Null active", "x", std::nullopt},
        Spec{"mail-off", "com.apple.account.IMAP", "Contacts only", "x", 1, false},
        Spec{"parent", "com.apple.account.IMAP", "Parent", "p"},
        Spec{"child", "com.apple.account.IMAP", "Child", "c", 1, false, "parent"},
        Spec{"orphan-off", "com.apple.account.IMAP", "Orphan", "o", 1, false, "mail-off"},
        Spec{"user-only", "com.apple.account.IMAP", "", "only@example.org"},
        Spec{"untitled", "com.apple.account.IMAP", std::nullopt, ""},
    });
    const auto accounts = MailAccounts::serverAccounts(mac.home());
    // The title is the description, else the user name, else "Mail Account". Empty text counts as
    // missing: user-only has "" as its description and shows its user name.
    const std::vector<MailAccounts::Account> expected = {
        {"imap-described", "com.apple.account.IMAP", "Work"},
        {"imapmail-type", "com.apple.account.IMAPMail", "me@example.org"},
        {"active-null", "com.apple.account.IMAP", "Null active"},
        {"parent", "com.apple.account.IMAP", "Parent"},
        {"child", "com.apple.account.IMAP", "Child"},
        {"user-only", "com.apple.account.IMAP", "only@example.org"},
        {"untitled", "com.apple.account.IMAP", "Mail Account"},
    };
    EXPECT_EQ(accounts, expected);
}

// The numbers in the join table's name and columns differ between databases, so they have to be
// looked up by pattern. A name that fits except for a space, quote or bracket must give no
// accounts, because such a name would end up inside the text of an SQL statement.
TEST(MailAccounts, SchemaVariants) {
    struct Case {
        const char* name;
        Schema schema;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"usual schema", Schema{}, {"a"}},
        {"no ZACTIVE column", Schema{false}, {"a"}},
        {"write-ahead log",
         Schema{true, "Z_2ENABLEDDATACLASSES", "Z_2ENABLEDACCOUNTS", "Z_6ENABLEDDATACLASSES", true},
         {"a"}},
        {"other join numbering",
         Schema{true, "Z_7ENABLEDDATACLASSES", "Z_7ENABLEDACCOUNTS", "Z_12ENABLEDDATACLASSES"},
         {"a"}},
        {"account column with a space",
         Schema{true, "Z_2ENABLEDDATACLASSES", "Z_2 ENABLEDACCOUNTS", "Z_6ENABLEDDATACLASSES"},
         {}},
        {"account column with a quote",
         Schema{true, "Z_2ENABLEDDATACLASSES", "Z_2\"ENABLEDACCOUNTS", "Z_6ENABLEDDATACLASSES"},
         {}},
        {"data-class column with a bracket",
         Schema{true, "Z_2ENABLEDDATACLASSES", "Z_2ENABLEDACCOUNTS", "Z_6]ENABLEDDATACLASSES"},
         {}},
        {"join table with a space", Schema{true, "Z_2 ENABLEDDATACLASSES"}, {}},
        {"no join table", Schema{true, "ZENABLEDCLASSES"}, {}},
        {"join table without the account column",
         Schema{true, "Z_2ENABLEDDATACLASSES", "Z_2ACCOUNTS", "Z_6ENABLEDDATACLASSES"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so that no database from an earlier case is left behind.
        FakeMac mac;
        mac.mailAccountsDatabase({Spec{"a", "com.apple.account.IMAP", "A"}}, c.schema);
        EXPECT_EQ(identifiers(MailAccounts::serverAccounts(mac.home())), c.expected);
    }
}

// Each statement breaks one table or column the account query depends on. The file is still a
// valid database, so the result is an empty list and not an access error.
TEST(MailAccounts, MissingTablesOrColumnsGiveNoAccounts) {
    const char* damage[] = {
        "DROP TABLE ZDATACLASS",
        "DROP TABLE ZACCOUNTTYPE",
        "ALTER TABLE ZACCOUNT RENAME COLUMN ZIDENTIFIER TO ZNAME",
        "ALTER TABLE ZACCOUNT RENAME COLUMN ZACCOUNTTYPE TO ZKIND",
    };
    for (const char* statement : damage) {
        SCOPED_TRACE(statement);
        FakeMac mac;
        const auto path = mac.mailAccountsDatabase({Spec{"a", "com.apple.account.IMAP", "A"}});
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK);
        // Closed before the scan, so the scan meets the changed schema alone and no other open
        // connection.
        sqlite3_close(db);
        EXPECT_TRUE(MailAccounts::serverAccounts(mac.home()).empty());
    }
}

// A missing file means that no accounts were set up, which is ordinary. A file that is there but
// cannot be read throws, so that the caller can tell the two apart.
TEST(MailAccounts, MissingDatabaseIsNoAccountsAndAnUnreadableOneAnAccessError) {
    FakeMac mac;
    EXPECT_TRUE(MailAccounts::serverAccounts(mac.home()).empty());

    // Large enough to be a database page, but without the header SQLite looks for, so the failure
    // comes from reading the content and not from an empty file.
    const auto path = mac.file(MailAccounts::databasePath(mac.home()), std::string(4096, 'x'));
    try {
        MailAccounts::serverAccounts(mac.home());
        ADD_FAILURE() << "a file that is no database was read";
    } catch (const ScanAccessError& error) {
        EXPECT_EQ(error.path(), path);
    }
    // A folder in its place cannot be opened either.
    fs::remove(path);
    // Works only because the file at this path was removed just before.
    mac.folder(path);
    EXPECT_THROW(MailAccounts::serverAccounts(mac.home()), ScanAccessError);
}

TEST(MailAccounts, ADatabaseLockedByItsWriterIsReadImmutably) {
    FakeMac mac;
    const auto path = mac.mailAccountsDatabase({Spec{"a", "com.apple.account.IMAP", "A"}});
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    // The exclusive lock is held by an open transaction whose update has not been committed. The
    // writer stays open until the scan is done, or the lock would be gone too early.
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                           "UPDATE ZACCOUNT SET ZUSERNAME = 'changing'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    // The plain read-only open cannot read while the writer holds the lock...
    sqlite3* reader = nullptr;
    // Proves the starting point: if this plain read succeeded, the lock would not be in force, and
    // the scan below would pass without having to go round it.
    const auto plain = MailAccounts::uri(path, "?mode=ro");
    ASSERT_TRUE(plain);
    ASSERT_EQ(sqlite3_open_v2(plain->c_str(), &reader, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr), SQLITE_OK);
    EXPECT_NE(sqlite3_exec(reader, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(reader);

    // ...so the immutable open reads what is on disk.
    EXPECT_EQ(identifiers(MailAccounts::serverAccounts(mac.home())), std::vector<std::string>{"a"});
    // Gives up the pending update, so the database is left with its old user name.
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
}

// Uses the write-ahead log variant of the schema. Both a change to existing rows and a new table
// must be turned down by the handle from open(), and the account must still be readable
// afterwards.
TEST(MailAccounts, TheDatabaseIsNeverWritten) {
    FakeMac mac;
    const auto path = mac.mailAccountsDatabase(
        {Spec{"a", "com.apple.account.IMAP", "A"}},
        Schema{true, "Z_2ENABLEDDATACLASSES", "Z_2ENABLEDACCOUNTS", "Z_6ENABLEDDATACLASSES", true});
    sqlite3* handle = MailAccounts::open(path);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(sqlite3_exec(handle, "DELETE FROM ZACCOUNT", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_NE(sqlite3_exec(handle, "CREATE TABLE planted (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
    EXPECT_EQ(identifiers(MailAccounts::serverAccounts(mac.home())), std::vector<std::string>{"a"});
}

// SQLite takes options from the text after "?" in a file URI, so a path pasted in as it is could
// change how the database is opened, or which one.
TEST(MailAccounts, URIsEncodeThePathSoEveryFolderNameOpens) {
    struct Case {
        std::string path;
        std::optional<std::string> expected;
    };
    // The third row shows the danger: left alone, "?mode=rw" would ask for write access and
    // "#frag" would cut the path short. Two leading slashes become one, since "//host" in a URI
    // names a host. A relative path, an empty one and one with a NUL byte in it give no URI.
    const Case cases[] = {
        {"/Users/a/Library/Accounts/Accounts4.sqlite", "file:/Users/a/Library/Accounts/Accounts4.sqlite?mode=ro"},
        {"/Users/a b/x.sqlite", "file:/Users/a%20b/x.sqlite?mode=ro"},
        {"/q?mode=rw#frag%/x", "file:/q%3Fmode=rw%23frag%25/x?mode=ro"},
        {"//host/share/x", "file:/host/share/x?mode=ro"},
        {"/caf\xC3\xA9/x", "file:/caf%C3%A9/x?mode=ro"},
        {"relative/x.sqlite", std::nullopt},
        {"", std::nullopt},
        {std::string("/a\0b", 4), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(MailAccounts::uri(c.path, "?mode=ro"), c.expected);
    }

    // A home whose name holds URI syntax still opens its own database and no other.
    for (const char* user : {"a b", "q?mode=rwc", "h#x", "p%41th", "amp&immutable=0"}) {
        SCOPED_TRACE(user);
        // Each name would go wrong differently without encoding. "p%41th", for one, would be
        // decoded to "pAth", a different folder, because %41 stands for A.
        FakeMac mac(FakeMac::Options{user});
        mac.mailAccountsDatabase({Spec{"a", "com.apple.account.IMAP", "A"}});
        EXPECT_EQ(identifiers(MailAccounts::serverAccounts(mac.home())), std::vector<std::string>{"a"});
    }
}

// A table name cannot be bound in SQL the way a value can, so names with anything unusual in them
// are turned away before use, down to a single trailing newline.
TEST(MailAccounts, ColumnsRefuseUnsafeTableNames) {
    FakeMac mac;
    const auto path = mac.mailAccountsDatabase({});
    sqlite3* handle = MailAccounts::open(path);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(MailAccounts::columns(handle, "ZDATACLASS"),
              (std::vector<std::string>{"Z_PK", "Z_ENT", "Z_OPT", "ZIDENTIFIER"}));
    for (const char* name :
         {"ZDATA CLASS", "ZDATACLASS\"", "ZDATACLASS); DROP TABLE ZACCOUNT; --", "", "Z'X", "ZDATACLASS\n"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(MailAccounts::columns(handle, name).empty());
    }
    // A well-formed name without a table gives the same empty list as a refused name, so callers
    // have a single case to handle.
    EXPECT_TRUE(MailAccounts::columns(handle, "NOSUCHTABLE").empty());
    sqlite3_close(handle);
}

// Any failure inside rows() shows as fewer rows or none, not as an exception. That holds for a
// syntax error, an interrupted statement and an oversized value alike.
TEST(MailAccounts, RowsBindValuesAndStayBounded) {
    FakeMac mac;
    const auto path = mac.mailAccountsDatabase({Spec{"a", "com.apple.account.IMAP", "A"}});
    sqlite3* handle = MailAccounts::open(path);
    ASSERT_NE(handle, nullptr);
    const std::string byIdentifier = "SELECT ZIDENTIFIER FROM ZACCOUNT WHERE ZIDENTIFIER = ?1";
    EXPECT_EQ(MailAccounts::rows(handle, byIdentifier, {"a"}).size(), 1u);
    // The bound text is compared as one value. Were it pasted into the statement, the condition
    // would be true for every row and the account would come back.
    EXPECT_TRUE(MailAccounts::rows(handle, byIdentifier, {"x' OR '1'='1"}).empty());
    EXPECT_TRUE(MailAccounts::rows(handle, "SELECT nonsense FROM", {}).empty());
    const auto nulls = MailAccounts::rows(handle, "SELECT NULL, 7, 'x'", {});
    ASSERT_EQ(nulls.size(), 1u);
    // SQL NULL becomes an empty optional and numbers become text, so a caller can tell a missing
    // value from an empty string.
    EXPECT_EQ(nulls[0], (std::vector<std::optional<std::string>>{std::nullopt, "7", "x"}));

    // An endless row source stops at the row limit; an endless computation is interrupted.
    const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";
    // Reaching the limit is no error: the ten rows read so far are returned.
    EXPECT_EQ(MailAccounts::rows(handle, endless, {}, 10).size(), 10u);
    // Counting an endless source yields no first row, so the row limit cannot end it; only the
    // interruption can.
    EXPECT_TRUE(MailAccounts::rows(handle, "SELECT count(*) FROM (" + endless + ")", {}).empty());
    // A cancelled task ends its statement at the next check.
    cancelled([&] { EXPECT_TRUE(MailAccounts::rows(handle, "SELECT count(*) FROM (" + endless + ")", {}).empty()); });
    // A value larger than the read limit ends the statement instead of being copied.
    EXPECT_TRUE(MailAccounts::rows(handle, "SELECT zeroblob(10000000)", {}).empty());
    sqlite3_close(handle);
}

// ---- Mail's files ----

TEST(MailFiles, VersionFolderChoice) {
    // Each case builds its own Library/Mail and names the folder that should win, or nothing. The
    // choice falls on the folder a PersistenceInfo record names, if it exists, and otherwise on
    // the highest number.
    struct Case {
        const char* name;
        std::function<void(const FakeMac&)> build;
        std::optional<std::string> expected;  // relative to Library/Mail
    };
    const Case cases[] = {
        {"no Mail folder", [](const FakeMac&) {}, std::nullopt},
        {"no version folder",
         [](const FakeMac& mac) {
             // Near misses: no number after the V, a letter in its place, a lower-case v, and V12
             // as a plain file. The last would win by number if files were accepted.
             mac.folder(mac.inHome("Library/Mail/MailData"));
             mac.folder(mac.inHome("Library/Mail/V"));
             mac.folder(mac.inHome("Library/Mail/Vx"));
             mac.folder(mac.inHome("Library/Mail/v9"));
             mac.file(mac.inHome("Library/Mail/V12"));
         },
         std::nullopt},
        {"highest number, not text order",
         [](const FakeMac& mac) {
             // Sorted as text, V9 would come after V10; compared as numbers, 10 beats 9 and 2.
             mac.mailVersionFolder(2);
             mac.mailVersionFolder(10);
             mac.mailVersionFolder(9);
         },
         "V10"},
        {"a linked version folder is no candidate",
         [](const FakeMac& mac) {
             // The link carries the higher number, 11, so V2 wins only if links are left out.
             mac.mailVersionFolder(2);
             mac.folder(mac.inHome("Elsewhere"));
             mac.symlink(mac.inHome("Elsewhere"), mac.inHome("Library/Mail/V11"));
         },
         "V2"},
        {"last used version named",
         [](const FakeMac& mac) {
             mac.mailVersionFolder(2);
             mac.mailVersionFolder(10);
             mac.mailPersistenceInfo("V2");
         },
         "V2"},
        {"last used version names a missing folder",
         [](const FakeMac& mac) {
             // The record names V11, which does not exist, so the highest existing folder is taken
             // and the record is ignored.
             mac.mailVersionFolder(2);
             mac.mailVersionFolder(10);
             mac.mailPersistenceInfo("V11");
         },
         "V10"},
        {"record in MailData",
         [](const FakeMac& mac) {
             mac.mailVersionFolder(2);
             mac.mailVersionFolder(10);
             mac.mailPersistenceInfo("V2", true);
         },
         "V2"},
        {"first record names a missing folder, the second an existing one",
         [](const FakeMac& mac) {
             // V10 would win by number. V4 is expected because the useless first record does not
             // end the search: the second one is still read before numbers decide.
             mac.mailVersionFolder(2);
             mac.mailVersionFolder(10);
             mac.mailVersionFolder(4);
             mac.mailPersistenceInfo("V7");
             mac.mailPersistenceInfo("V4", true);
         },
         "V4"},
        {"damaged record",
         [](const FakeMac& mac) {
             // The text breaks off inside a tag. A record that cannot be parsed is treated like an
             // absent one, so the higher of the two folders is taken.
             mac.mailVersionFolder(3);
             mac.mailVersionFolder(5);
             mac.file(mac.inHome("Library/Mail/PersistenceInfo.plist"), "<plist><dict><key>Last");
         },
         "V5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMac mac;
        c.build(mac);
        const auto found = MailFiles::versionFolder(mac.home());
        if (c.expected) {
            EXPECT_EQ(found, mac.inHome("Library/Mail/" + *c.expected));
        } else {
            EXPECT_EQ(found, std::nullopt);
        }
    }
}

// A plain file stands where the folder should be. Unlike a missing folder, which gives no version
// folder, this throws, and the scanner passes the error on so that a failed scan does not look
// like an empty one.
TEST(MailFiles, AnUnlistableMailFolderFailsTheScan) {
    FakeMac mac;
    mac.file(mac.inHome("Library/Mail"), "not a folder");
    EXPECT_THROW(MailFiles::versionFolder(mac.home()), ScanAccessError);
    EXPECT_THROW(MailAttachmentsScanner().scan(contextFor(mac), nullptr), ScanAccessError);
}

// A number counts as true when it is not zero, so even 0.5 marks the mailbox offline, while text
// does not, not even "YES". When the mark is missing or unreadable the mailbox counts as online.
TEST(MailFiles, OfflineMarks) {
    struct Case {
        const char* name;
        std::optional<std::string> body;  // nothing: no file
        bool offline;
    };
    const Case cases[] = {
        {"true", "<key>takenOffline</key><true/>", true},
        {"false", "<key>takenOffline</key><false/>", false},
        {"integer 1", "<key>takenOffline</key><integer>1</integer>", true},
        {"integer 0", "<key>takenOffline</key><integer>0</integer>", false},
        {"real 0.5", "<key>takenOffline</key><real>0.5</real>", true},
        {"text", "<key>takenOffline</key><string>YES</string>", false},
        {"other key", "<key>offline</key><true/>", false},
        {"no file", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMac mac;
        const auto mailbox = mac.folder(mac.inHome("Library/Mail/V10/x/INBOX.mbox"));
        if (c.body) mac.file(mailbox + "/.mboxCache.plist", FakeMac::xmlPropertyList(*c.body));
        EXPECT_EQ(MailFiles::isOffline(mailbox), c.offline);
    }
    FakeMac mac;
    const auto mailbox = mac.folder(mac.inHome("Library/Mail/V10/x/Junk.mbox"));
    // The length is given because the text starts with a NUL byte; without it the string would be
    // empty and the file would hold no damaged content.
    mac.file(mailbox + "/.mboxCache.plist", std::string("\x00\x01garbage", 9));
    EXPECT_FALSE(MailFiles::isOffline(mailbox));
}

// Files with the same name and size in one account are taken as copies of one attachment. The two
// invoices of 5000 bytes become one item with two paths; the one of 20000 stays apart because its
// size differs, and the id therefore carries name and size.
TEST(MailFiles, CopiesOfOneAttachmentFormOneItem) {
    FakeMac mac;
    const auto inbox = mac.mailAttachment(kAccount, "INBOX.mbox", "invoice.pdf", 5000);
    const auto archive = mac.mailAttachment(kAccount, "Archive.mbox", "invoice.pdf", 5000);
    const auto bigger = mac.mailAttachment(kAccount, "INBOX.mbox", "invoice.pdf", 20000);
    const auto nested = mac.mailAttachment(kAccount, "Work.mbox/Q1.mbox", "plan.key", 30000);
    // Two of one size, made in the reverse of their names' order.
    mac.mailAttachment(kAccount, "INBOX.mbox", "z-notes.txt", 7000);
    mac.mailAttachment(kAccount, "INBOX.mbox", "a-notes.txt", 7000);
    const auto groups = MailFiles::attachmentGroups(
        contextFor(mac), std::vector<MailAccounts::Account>{{kAccount, "com.apple.account.IMAP", "Work mail"}});
    // Order by item size: 30000, then 20000, then the pair with 2 x 5000 = 10000, then the two
    // notes of 7000 each. A single invoice copy would come after the notes, so its place shows
    // that copies are added up.
    ASSERT_EQ(groups.size(), 1u);
    const auto& group = groups[0];
    EXPECT_EQ(group.id, std::string("mailAttachments:") + kAccount);
    EXPECT_EQ(group.title, "Work mail");
    EXPECT_EQ(group.subtitle, "Attachments kept on the mail server");
    EXPECT_EQ(group.icon, ItemIcon(ItemIcons::Symbol{"paperclip"}));
    ASSERT_EQ(group.items.size(), 5u);
    // Items of one size in the order of their names, whatever order the folders list them in.
    EXPECT_EQ(group.items[3].name, "a-notes.txt");
    EXPECT_EQ(group.items[4].name, "z-notes.txt");

    // Largest first: the nested mailbox's file, then the bigger invoice, then the two copies.
    EXPECT_EQ(group.items[0].paths, std::vector<std::string>{nested});
    // The file lies in Work.mbox/Q1.mbox, and the detail names the outer mailbox without its
    // extension.
    EXPECT_EQ(group.items[0].detail, "Work");
    EXPECT_EQ(group.items[1].paths, std::vector<std::string>{bigger});
    EXPECT_EQ(group.items[1].detail, "INBOX");
    EXPECT_EQ(group.items[1].id, std::string("mail-attachment:") + kAccount + ":invoice.pdf-20000");

    const auto& copies = group.items[2];
    EXPECT_EQ(copies.id, std::string("mail-attachment:") + kAccount + ":invoice.pdf-5000");
    EXPECT_EQ(copies.name, "invoice.pdf");
    EXPECT_EQ(copies.detail, "Archive, INBOX \u00B7 2 copies");
    // The paths of an item are sorted, while these two were made in no such order, so the expected
    // list is sorted as well before it is compared. Its first entry also supplies the icon.
    auto sorted = std::vector<std::string>{inbox, archive};
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(copies.paths, sorted);
    EXPECT_EQ(copies.size, allocated(inbox) + allocated(archive));
    EXPECT_GT(copies.size, 0);
    EXPECT_EQ(copies.icon, ItemIcon(ItemIcons::File{sorted.front()})) << "the first copy by path, on every file system";
    EXPECT_EQ(copies.action, ItemAction(ItemActions::Remove{DeletionMode::delete_}));
    EXPECT_TRUE(copies.selectedByDefault);
    EXPECT_FALSE(copies.requiresAdmin);
    // The root is the account's own folder, not the whole Mail folder, so the item's reach ends at
    // its own account.
    EXPECT_EQ(copies.allowedRoot, mac.mailAccountFolder(kAccount));
    EXPECT_EQ(copies.tags, std::set<std::string>{"mailAttachment"});
    EXPECT_EQ(copies.runningApplicationBundleIDs, std::set<std::string>{"com.apple.mail"});
    EXPECT_EQ(copies.selectionReason,
              "Selected because the mail server keeps this attachment. Mail downloads it again when you open the "
              "message.");
    ASSERT_TRUE(copies.date);
    EXPECT_FALSE(copies.application);
    EXPECT_TRUE(copies.resources.empty());
}

// The two copies have the same name and size and so form one item. One edited copy is enough to
// leave the whole item unselected, because selecting it would remove both paths, the changed one
// included.
TEST(MailFiles, AnEditedCopyIsNotSelected) {
    FakeMac mac;
    const auto kept = mac.mailAttachment(kAccount, "INBOX.mbox", "notes.txt", 100);
    const auto changed = mac.mailAttachment(kAccount, "Sent.mbox", "notes.txt", 100);
    edit(mac, changed);
    const auto groups = MailFiles::attachmentGroups(
        contextFor(mac), std::vector<MailAccounts::Account>{{kAccount, "com.apple.account.IMAP", "A"}});
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].items.size(), 1u);
    const auto& item = groups[0].items[0];
    EXPECT_EQ(item.paths.size(), 2u);
    EXPECT_FALSE(item.selectedByDefault);
    EXPECT_EQ(item.tags, (std::set<std::string>{"mailAttachment", "edited"}));
    EXPECT_EQ(item.selectionReason, "Not selected because this copy was changed after it was downloaded.");
    (void)kept;
}

// Everything is placed close to a valid attachment and fails one condition each, so the two paths
// expected at the end show that each rule works by itself.
TEST(MailFiles, WhatTheAttachmentWalkPassesOver) {
    FakeMac mac;
    const auto account = mac.mailAccountFolder(kAccount);
    const auto listed = mac.mailAttachment(kAccount, "INBOX.mbox", "listed.pdf", 3000);
    // Outside an Attachments folder, outside a mailbox, or Finder's own file.
    mac.fileOfSize(account + "/INBOX.mbox/M/Data/1/Messages/1.emlx", 3000);
    mac.fileOfSize(account + "/Loose/Attachments/1/2/loose.pdf", 3000);
    mac.fileOfSize(account + "/INBOX.mbox/M/Data/Attachments/1/.DS_Store", 3000);
    // A mailbox taken offline, with a nested mailbox.
    mac.mailAttachment(kAccount, "Old.mbox", "offline.pdf", 3000);
    mac.mailAttachment(kAccount, "Old.mbox/Older.mbox", "nested-offline.pdf", 3000);
    // Only the outer mailbox carries the offline mark. Older.mbox has none of its own and must
    // take it over from Old.mbox, since its attachments cannot be downloaded again either.
    mac.mailboxCache(account + "/Old.mbox", true);
    // A mailbox explicitly online.
    const auto online = mac.mailAttachment(kAccount, "Online.mbox", "online.pdf", 3000);
    // The cache file exists here but says false, so it is the value and not the presence of the
    // file that excludes a mailbox.
    mac.mailboxCache(account + "/Online.mbox", false);
    // Ignored folder and ignored file.
    mac.mailAttachment(kAccount, "Private.mbox", "private.pdf", 3000);
    const auto ignoredFile = mac.mailAttachment(kAccount, "INBOX.mbox", "ignored.pdf", 3000);
    // A link to a file outside, in an Attachments folder.
    const auto outside = mac.fileOfSize(mac.inHome("Documents/secret.pdf"), 3000);
    // Placed next to the listed attachment, where the walk is sure to pass. Following it would
    // offer a file from Documents for removal.
    mac.symlink(outside, fs::path(listed).parent_path().string() + "/link.pdf");

    auto context = contextFor(mac);
    context.ignoreList.paths = {account + "/Private.mbox", ignoredFile};
    const auto groups = MailFiles::attachmentGroups(
        context, std::vector<MailAccounts::Account>{{kAccount, "com.apple.account.IMAP", "A"}});
    ASSERT_EQ(groups.size(), 1u);
    std::set<std::string> paths;
    // Collects the paths of all items in a set, so neither the grouping nor the order matters to
    // the comparison.
    for (const auto& item : groups[0].items) paths.insert(item.paths.begin(), item.paths.end());
    EXPECT_EQ(paths, (std::set<std::string>{listed, online}));
}

TEST(MailFiles, ALockedCopyIsNeverOffered) {
    FakeMac mac;
    const auto locked = mac.mailAttachment(kAccount, "INBOX.mbox", "locked.pdf", 3000);
    const auto unlocked = mac.mailAttachment(kAccount, "INBOX.mbox", "free.pdf", 3000);
    // Locking can fail for lack of rights, so the test is skipped then; without the lock both
    // files would rightly be offered.
    if (!mac.lock(locked)) GTEST_SKIP() << "locking a file needs root here";
    const auto groups = MailFiles::attachmentGroups(
        contextFor(mac), std::vector<MailAccounts::Account>{{kAccount, "com.apple.account.IMAP", "A"}});
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].items.size(), 1u);
    EXPECT_EQ(groups[0].items[0].paths, std::vector<std::string>{unlocked});
}

// Account identifiers come from a database the user can write: none of them may lead the walk
// anywhere but a real folder directly inside the version folder.
TEST(MailFiles, HostileAccountIdentifiersScanNothingElse) {
    FakeMac mac;
    // Attachment-shaped trees outside every account folder.
    mac.fileOfSize(mac.inHome("Documents/INBOX.mbox/M/Data/Attachments/1/2/thesis.pdf"), 3000);
    // The trees lie where the identifiers below would lead if joined to the version folder: ".."
    // and "a/../.." reach Library/Mail, "." and "INBOX.mbox/.." stay in V10, and
    // "../../../Documents" climbs through Mail and Library to the home. Any group in the result
    // means that one of them was followed.
    mac.fileOfSize(mac.inHome("Library/Mail/INBOX.mbox/M/Data/Attachments/1/2/upper.pdf"), 3000);
    mac.fileOfSize(mac.inHome("Library/Mail/V10/INBOX.mbox/M/Data/Attachments/1/2/version.pdf"), 3000);
    // A link placed directly inside the version folder has a harmless name, so it has to be turned
    // away for what it is, like plain-file next to it.
    const auto linked = mac.symlink(mac.inHome("Documents"), mac.inHome("Library/Mail/V10/linked"));
    mac.file(mac.inHome("Library/Mail/V10/plain-file"), "x");
    const std::string home = mac.home();
    const std::string hostile[] = {"",
                                   ".",
                                   "..",
                                   "../..",
                                   "../../../Documents",
                                   home + "/Documents",
                                   "/",
                                   "linked",
                                   "plain-file",
                                   "missing",
                                   std::string("V\0x", 3),
                                   "a/../..",
                                   "INBOX.mbox/.."};
    std::vector<MailAccounts::Account> accounts;
    for (const auto& identifier : hostile) accounts.push_back({identifier, "com.apple.account.IMAP", "Evil"});
    EXPECT_TRUE(MailFiles::attachmentGroups(contextFor(mac), accounts).empty());
    (void)linked;

    // The same through the database.
    std::vector<Spec> specs;
    for (const auto& identifier : hostile) {
        // The identifier with a NUL byte is left out here and is covered by the direct call above.
        if (identifier.find('\0') == std::string::npos) specs.push_back(Spec{identifier, "com.apple.account.IMAP"});
    }
    mac.mailAccountsDatabase(specs);
    EXPECT_TRUE(MailFiles::attachmentGroups(contextFor(mac), std::nullopt).empty());
}

// Groups follow the order of the accounts in the database. kOther is listed twice and must give
// one group, titled by its first row, and the account whose folder holds no attachments gives
// none.
TEST(MailFiles, AccountsInOrderOnceEachAndOnlyThoseWithCopies) {
    FakeMac mac;
    mac.mailAttachment(kOther, "INBOX.mbox", "b.pdf", 100);
    mac.mailAttachment(kAccount, "INBOX.mbox", "a.pdf", 100);
    // The folder exists and has a row in the database, so the lack of attachments is the only
    // reason for it to be missing from the result.
    mac.mailAccountFolder("6A1B2C3D-0000-4000-8000-00000000000C");
    mac.mailAccountsDatabase({Spec{kOther, "com.apple.account.IMAP", "Other"},
                              Spec{"6A1B2C3D-0000-4000-8000-00000000000C", "com.apple.account.IMAP", "Empty"},
                              Spec{kAccount, "com.apple.account.IMAPMail", "Main"},
                              Spec{kOther, "com.apple.account.IMAP", "Other again"}});
    const auto groups = MailFiles::attachmentGroups(contextFor(mac), std::nullopt);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].id, std::string("mailAttachments:") + kOther);
    EXPECT_EQ(groups[0].title, "Other");
    EXPECT_EQ(groups[1].id, std::string("mailAttachments:") + kAccount);

    // An ignored or linked account folder is not walked.
    auto context = contextFor(mac);
    context.ignoreList.paths = {mac.mailAccountFolder(kOther)};
    const auto ignored = MailFiles::attachmentGroups(context, std::nullopt);
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored[0].id, std::string("mailAttachments:") + kAccount);

    // Cancelled before the accounts: the operation ends with the cancellation.
    cancelled([&] {
        // No accounts are passed in, so they would have to be read from the database. A cancelled
        // read yields no rows, and the exception keeps that from passing for a Mac without
        // accounts.
        EXPECT_THROW(MailFiles::attachmentGroups(contextFor(mac), std::nullopt), concurrency::CancellationError);
    });
}

// The accounts reader throws for a file like this, yet here the result is simply empty: without
// the list, no attachment can be shown to be kept on a server.
TEST(MailFiles, AnUnreadableAccountsDatabaseGivesNoAttachmentGroups) {
    FakeMac mac;
    mac.mailAttachment(kAccount, "INBOX.mbox", "a.pdf", 100);
    mac.file(MailAccounts::databasePath(mac.home()), std::string(2048, 'z'));
    EXPECT_TRUE(MailFiles::attachmentGroups(contextFor(mac), std::nullopt).empty());
}

// Each folder with a UUID for its name stands for one message and becomes one item, whose path is
// the folder and not the single files. Of all the folders made below four qualify: one, three,
// edited and the sandboxed one.
TEST(MailFiles, DownloadItems) {
    FakeMac mac;
    const std::string one = "11111111-2222-3333-4444-555555555555";
    const std::string three = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";  // lower case parses too
    const std::string edited = "99999999-2222-3333-4444-555555555555";
    const auto report = mac.mailDownload("report.pdf", 6000, false, one);
    // A name holding the text's own placeholders is shown as it is.
    for (const char* name : {"a%2.txt", "b%2%1.txt", "c%1%2.txt"}) mac.mailDownload(name, 1000, false, three);
    // Finder's file must not add to the count in "a%2.txt and 2 more", which stands for three
    // files.
    mac.mailDownload(".DS_Store", 1000, false, three);
    const auto changed = mac.mailDownload("draft.docx", 2000, false, edited);
    edit(mac, changed);
    // Not message folders: a non-identifier name, only Finder's file, nothing at all, a link.
    mac.mailDownload("notes.txt", 1000, false, std::string("not-a-uuid"));
    // The folder's name is valid, but it holds nothing except Finder's file, so there is nothing
    // to offer.
    mac.mailDownload(".DS_Store", 1000, false, std::string("12121212-2222-3333-4444-555555555555"));
    mac.folder(mac.mailDownloadsFolder() + "/34343434-2222-3333-4444-555555555555");
    mac.fileOfSize(mac.inHome("Documents/kept/precious.pdf"), 1000);
    mac.symlink(mac.inHome("Documents/kept"), mac.mailDownloadsFolder() + "/56565656-2222-3333-4444-555555555555");
    // An ignored message folder.
    mac.mailDownload("ignored.pdf", 1000, false, std::string("78787878-2222-3333-4444-555555555555"));
    // Mail's sandboxed downloads folder.
    const auto sandboxed = mac.mailDownload("boxed.pdf", 1000, true);

    auto context = contextFor(mac);
    context.ignoreList.paths = {mac.mailDownloadsFolder() + "/78787878-2222-3333-4444-555555555555"};
    // Full disk access is passed as false, and the sandboxed folder is still read because the fake
    // home is not that of the current user.
    const auto items = MailFiles::downloadItems(context, false);
    std::map<std::string, CleanItem> byID;
    // Looked up by id, which is the message folder's path, so the checks do not depend on the
    // order of the items.
    for (const auto& item : items) byID[item.id] = item;
    const auto folder = mac.mailDownloadsFolder();
    const auto sandboxedMessage = fs::path(sandboxed).parent_path().string();
    EXPECT_EQ(byID.size(), 4u);
    ASSERT_TRUE(byID.count(folder + "/" + one));
    ASSERT_TRUE(byID.count(folder + "/" + three));
    ASSERT_TRUE(byID.count(folder + "/" + edited));
    ASSERT_TRUE(byID.count(sandboxedMessage)) << "another user's home is read without asking";

    const auto& single = byID[folder + "/" + one];
    EXPECT_EQ(single.name, "report.pdf");
    EXPECT_EQ(single.detail, "~/Library/Mail Downloads");
    EXPECT_EQ(single.paths, std::vector<std::string>{folder + "/" + one});
    // The folder holds a single file, so the item's size is that file's allocated size; the folder
    // itself adds nothing.
    EXPECT_EQ(single.size, allocated(report));
    EXPECT_EQ(single.icon, ItemIcon(ItemIcons::File{report}));
    EXPECT_EQ(single.action, ItemAction(ItemActions::Remove{DeletionMode::delete_}));
    EXPECT_TRUE(single.selectedByDefault);
    EXPECT_EQ(single.allowedRoot, folder);
    EXPECT_EQ(single.tags, std::set<std::string>{"mailDownload"});
    EXPECT_EQ(single.runningApplicationBundleIDs, std::set<std::string>{"com.apple.mail"});
    EXPECT_EQ(single.selectionReason, "Selected because Mail keeps the original in the message.");

    // Named and shown by its first file by path, not by the order the folder lists them in.
    const auto& several = byID[folder + "/" + three];
    EXPECT_EQ(several.name, "a%2.txt and 2 more");
    EXPECT_EQ(several.icon, ItemIcon(ItemIcons::File{folder + "/" + three + "/a%2.txt"}));
    // The three files have the same length, so one of them stands for all.
    EXPECT_EQ(several.size, 3 * allocated(folder + "/" + three + "/a%2.txt"));

    const auto& changedItem = byID[folder + "/" + edited];
    EXPECT_FALSE(changedItem.selectedByDefault);
    EXPECT_EQ(changedItem.detail, "Edited after download");
    EXPECT_EQ(changedItem.tags, (std::set<std::string>{"mailDownload", "edited"}));
    EXPECT_EQ(changedItem.selectionReason,
              "Not selected because you changed this file after opening it. The message still has the original.");

    EXPECT_EQ(byID[sandboxedMessage].allowedRoot, mac.mailDownloadsFolder(true));
    EXPECT_EQ(byID[sandboxedMessage].detail, "~/Library/Containers/com.apple.mail/Data/Library/Mail Downloads");
}

// Access makes a difference only in one's own home: of the four combinations, own home without
// access is the one that leaves the sandboxed message out and gives one item instead of two.
TEST(MailFiles, TheSandboxedDownloadsOfOnesOwnHomeNeedFullDiskAccess) {
    struct Case {
        bool ownHome;
        std::optional<bool> fullDiskAccess;
        bool expectSandboxed;
    };
    const Case cases[] = {{true, false, false}, {true, true, true}, {false, false, true}, {false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ownHome ? "own home" : "other home") + (*c.fullDiskAccess ? ", access" : ""));
        FakeMac mac;
        mac.mailDownload("plain.pdf", 1000);
        mac.mailDownload("boxed.pdf", 1000, true);
        std::optional<HomeScope> scope;
        // Kept in an optional outside the if, so that the changed home lasts until the end of this
        // round and is restored before the next.
        if (c.ownHome) scope.emplace(mac.home());
        // Checks the setup itself, since a home that is not recognised as one's own would make the
        // access flag meaningless here.
        ASSERT_EQ(CleanupSupport::isOwnHome(mac.home()), c.ownHome);
        const auto items = MailFiles::downloadItems(contextFor(mac), c.fullDiskAccess);
        EXPECT_EQ(items.size(), c.expectSandboxed ? 2u : 1u);
    }
}

TEST(MailFiles, ProtectedMessageFoldersAndLockedFilesKeepTheirMessage) {
    FakeMac mac;
    mac.mailDownload("boxed.pdf", 1000, true);
    // Builds a policy for the fake home that differs only in the access it grants, so the two runs
    // below can be compared directly.
    auto policy = [&](bool access) {
        return ProtectedLocations::Policy::make(mac.home(), access, std::string("com.quendrel.Sorvanto"), {});
    };
    // The scan is told that it has full disk access, yet the policy forbids the folder, and the
    // policy prevails.
    const auto blocked = ProtectedLocations::withOverride(
        policy(false), [&] { return MailFiles::downloadItems(contextFor(mac), true); });
    EXPECT_TRUE(blocked.empty());
    const auto open =
        ProtectedLocations::withOverride(policy(true), [&] { return MailFiles::downloadItems(contextFor(mac), true); });
    EXPECT_EQ(open.size(), 1u);

    FakeMac locking;
    const std::string message = "11111111-2222-3333-4444-555555555555";
    locking.mailDownload("free.pdf", 1000, false, message);
    // An item removes a message folder as a whole, so a single locked file holds back the entire
    // message, along with the free file beside it.
    const auto locked = locking.mailDownload("locked.pdf", 1000, false, message);
    if (!locking.lock(locked)) GTEST_SKIP() << "locking a file needs root here";
    EXPECT_TRUE(MailFiles::downloadItems(contextFor(locking), false).empty());
}

// The folder holds a message that would be offered if it were in its proper place, so the empty
// result comes from the link and not from the content.
TEST(MailFiles, ALinkedDownloadsFolderIsNotRead) {
    FakeMac mac;
    mac.mailDownload("elsewhere.pdf", 1000, false, std::string("11111111-2222-3333-4444-555555555555"));
    // Must come before the link is made, because the link takes over the path that the rename
    // frees.
    fs::rename(mac.mailDownloadsFolder(), mac.inHome("Documents/Real Downloads"));
    mac.symlink(mac.inHome("Documents/Real Downloads"), mac.mailDownloadsFolder());
    EXPECT_TRUE(MailFiles::downloadItems(contextFor(mac), false).empty());
}

// Accepts exactly 36 characters: hexadecimal digits of either case with hyphens after the 8th,
// 12th, 16th and 20th digit. One digit too few or too many, a G, an underscore, missing hyphens or
// braces around the text are refused.
TEST(MailFiles, UUIDText) {
    const std::pair<const char*, bool> cases[] = {
        {"11111111-2222-3333-4444-555555555555", true},    {"ABCDEF01-2345-6789-ABCD-EF0123456789", true},
        {"abcdef01-2345-6789-abcd-ef0123456789", true},    {"ABCDEF01-2345-6789-ABCD-EF012345678", false},
        {"ABCDEF01-2345-6789-ABCD-EF01234567890", false},  {"ABCDEF0123456789ABCDEF0123456789", false},
        {"GBCDEF01-2345-6789-ABCD-EF0123456789", false},   {"ABCDEF01_2345-6789-ABCD-EF0123456789", false},
        {"{ABCDEF01-2345-6789-ABCD-EF0123456789}", false}, {"", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(MailFiles::isUUIDText(text), valid) << text;
}

// ---- The scanner ----

TEST(MailAttachmentsScanner, CategoryGroupsAndProgress) {
    // The smaller download is made first, and the accounts are stored with kOther first, so the
    // expected orders cannot come about by the order of creation here or by sorting identifiers.
    FakeMac mac;
    mac.mailDownload("small.pdf", 1000);
    mac.mailDownload("large.pdf", 90000);
    mac.mailAttachment(kAccount, "INBOX.mbox", "a.pdf", 3000);
    mac.mailAttachment(kOther, "INBOX.mbox", "b.pdf", 3000);
    mac.mailAccountsDatabase(
        {Spec{kOther, "com.apple.account.IMAP", "Second"}, Spec{kAccount, "com.apple.account.IMAP", "First"}});
    // Guards reports so that the list stays intact whichever thread the progress callback is
    // called on.
    std::mutex lock;
    std::vector<ProgressUpdate> reports;
    const auto categories = MailAttachmentsScanner().scan(contextFor(mac), [&](const ProgressUpdate& update) {
        std::lock_guard guard(lock);
        reports.push_back(update);
    });
    ASSERT_EQ(categories.size(), 1u);
    const auto& category = categories[0];
    EXPECT_EQ(category.id, "mailAttachments");
    EXPECT_EQ(category.title, "Mail Attachments");
    EXPECT_EQ(category.summary, "Local copies of attachments you received in Mail.");
    EXPECT_EQ(category.symbol, "envelope.fill");
    EXPECT_EQ(category.note,
              "Only IMAP and cloud mail accounts are included: their server keeps every attachment, and Mail downloads "
              "it again when you open the message. Quit Mail before cleaning.");
    EXPECT_EQ(category.managerTitle, std::nullopt);
    EXPECT_EQ(category.tree, nullptr);
    // The downloads come first, followed by one group per account in the order of the database.
    ASSERT_EQ(category.groups.size(), 3u);
    const auto& downloads = category.groups[0];
    EXPECT_EQ(downloads.id, "mailDownloads");
    EXPECT_EQ(downloads.title, "Mail Downloads");
    EXPECT_EQ(downloads.subtitle, "Files you opened from messages. Mail keeps the originals.");
    EXPECT_EQ(downloads.icon, ItemIcon(ItemIcons::Symbol{"arrow.down.doc"}));
    ASSERT_EQ(downloads.items.size(), 2u);
    EXPECT_EQ(downloads.items[0].name, "large.pdf");
    EXPECT_EQ(category.groups[1].id, std::string("mailAttachments:") + kOther);
    EXPECT_EQ(category.groups[2].id, std::string("mailAttachments:") + kAccount);

    // Each of the first three reports names the place about to be read. The last says 1.0 and
    // names none, so a listener has to cope with an empty detail.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].fraction, 0.1);
    EXPECT_EQ(reports[0].detail, mac.home() + "/Library/Mail Downloads");
    EXPECT_EQ(reports[1].fraction, 0.3);
    EXPECT_EQ(reports[1].detail, mac.home() + "/Library/Mail");
    EXPECT_EQ(reports[2].fraction, 0.7);
    EXPECT_EQ(reports[2].detail, mac.home() + "/.cache/evolution/mail");
    EXPECT_EQ(reports[3].fraction, 1.0);
    EXPECT_EQ(reports[3].detail, std::nullopt);
}

// The two sources are independent: when one yields nothing, the other's groups still appear, and
// trouble with the accounts database does not fail the scan.
TEST(MailAttachmentsScanner, WhatIsLeftWhenPartsAreMissing) {
    struct Case {
        const char* name;
        std::function<void(const FakeMac&)> build;
        std::vector<std::string> groups;
    };
    const Case cases[] = {
        {"nothing at all", [](const FakeMac&) {}, {}},
        {"no version folder",
         [](const FakeMac& mac) {
             mac.mailDownload("a.pdf", 1000);
             // Lies directly in Library/Mail without a version folder in between, so it must not
             // be found although the account is in the database.
             mac.fileOfSize(mac.inHome("Library/Mail/INBOX.mbox/M/Data/Attachments/1/2/a.pdf"), 1000);
             mac.mailAccountsDatabase({Spec{kAccount}});
         },
         {"mailDownloads"}},
        {"no accounts database",
         [](const FakeMac& mac) {
             mac.mailDownload("a.pdf", 1000);
             mac.mailAttachment(kAccount, "INBOX.mbox", "a.pdf", 1000);
         },
         {"mailDownloads"}},
        {"damaged accounts database",
         [](const FakeMac& mac) {
             mac.mailAttachment(kAccount, "INBOX.mbox", "a.pdf", 1000);
             // Holds just the start of a database header, so the file looks familiar but cannot be
             // read as a database.
             mac.file(MailAccounts::databasePath(mac.home()), "SQLite format 3");
         },
         {}},
        {"only attachments",
         [](const FakeMac& mac) {
             mac.mailAttachment(kAccount, "INBOX.mbox", "a.pdf", 1000);
             mac.mailAccountsDatabase({Spec{kAccount}});
         },
         {std::string("mailAttachments:") + kAccount}},
        {"an account of another type",
         [](const FakeMac& mac) {
             mac.mailAttachment(kAccount, "INBOX.mbox", "a.pdf", 1000);
             // The same files as in the case before; only the account's type differs, so the type
             // alone decides that they are not offered.
             mac.mailAccountsDatabase({Spec{kAccount, "com.apple.account.Exchange"}});
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMac mac;
        c.build(mac);
        // Progress is optional, and a null callback must not be called.
        const auto categories = MailAttachmentsScanner().scan(contextFor(mac), nullptr);
        std::vector<std::string> ids;
        for (const auto& category : categories) {
            for (const auto& group : category.groups) ids.push_back(group.id);
        }
        EXPECT_EQ(ids, c.groups);
        // An empty list of ids could also come from a category without groups, so this makes sure
        // that there is no category at all.
        if (c.groups.empty()) {
            EXPECT_TRUE(categories.empty()) << "no category without a group";
        }
    }
}

}  // namespace
}  // namespace sorvanto
