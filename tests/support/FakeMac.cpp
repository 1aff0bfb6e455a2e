/*
 * Builds a macOS-shaped tree of real files under a fresh temporary folder, and takes the tree down
 * again when the folder object goes. The FakeMac constructor lays out the standing folders, and
 * the builders add bundles, mail folders, an accounts database and file flags on top. Files go
 * through createFile, which makes the missing parents first, so a test rarely has to prepare a
 * folder itself. Failing builders throw, while removal and unlocking give up silently and lock
 * returns its outcome as a value.
 */
#include "tests/support/FakeMac.h"

#include <dirent.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/FileFlags.h"
#include "platform/Uuid.h"
#include "tests/support/TreeFiles.h"

namespace sorvanto::testsupport {

using TreeFiles::fail;
using TreeFiles::makeFolders;
using TreeFiles::parentOf;
using TreeFiles::writeAll;

namespace {

// Flags through the file's descriptor; links cannot carry them.
int openForFlags(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. O_NOFOLLOW
    // makes a link fail here instead of passing its target's flags off as its own.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}

// True only when a lock flag was set and the write succeeded, so callers can read the result as
// "worth another try". It writes 0 instead of masking bits, so other flags on the file are dropped
// along with the lock.
bool clearLockFlags(int dirfd, const char* name) {
    const auto flags = FileFlags::read(dirfd, name);
    if (!flags || !(*flags & (FileFlags::kUserImmutable | FileFlags::kUserAppend))) return false;
    const int fd = ::openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool changed = FileFlags::write(fd, 0);
    ::close(fd);
    return changed;
}

// Deletes one entry relative to its open parent, going depth first through folders. It reports
// nothing: an entry that cannot be removed stays, and so do the folders above it. The status is
// read without following links, so a link to a folder is unlinked and its target is left alone.
void removeAt(int dirfd, const char* name) {
    struct stat status {};
    if (::fstatat(dirfd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(status.st_mode)) {
        // A locked folder keeps its entries: unlock it before emptying it.
        clearLockFlags(dirfd, name);
        // Listing a folder needs read permission, and deleting its entries needs write and search.
        // A test's 0555 folder becomes 0755 here; without this its children would stay and the
        // final rmdir would fail.
        if ((status.st_mode & S_IRWXU) != S_IRWXU) ::fchmodat(dirfd, name, status.st_mode | S_IRWXU, 0);
        const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            // On success the stream owns fd and closedir closes it; only a failed fdopendir leaves
            // the descriptor to be closed by hand.
            DIR* dir = ::fdopendir(fd);
            if (!dir) {
                ::close(fd);
            } else {
                // All names are collected before anything is deleted, because removing entries
                // while readdir walks the folder can make it miss some. The stream stays open
                // during the recursion, since the children are addressed through its descriptor.
                std::vector<std::string> names;
                while (dirent* entry = ::readdir(dir)) {
                    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                        names.emplace_back(entry->d_name);
                    }
                }
                for (const auto& child : names) removeAt(::dirfd(dir), child.c_str());
                ::closedir(dir);
            }
        }
        if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno == EPERM && clearLockFlags(dirfd, name)) {
            ::unlinkat(dirfd, name, AT_REMOVEDIR);
        }
        return;
    }
    // The plain unlink comes first and flags are looked at only after EPERM, the error a locked
    // file gives. Other errors are not retried, and neither is an EPERM on a file that carries no
    // lock flag.
    if (::unlinkat(dirfd, name, 0) != 0 && errno == EPERM && clearLockFlags(dirfd, name)) ::unlinkat(dirfd, name, 0);
}

// Replaces the contents of an existing file, but fails when the last component is a link, so a
// builder cannot write through one. The mode is set a second time after writing because open
// reduces it by the umask: with umask 077 a requested 0644 would come out as 0600.
std::string createFile(const std::string& path, std::string_view contents, mode_t mode) {
    makeFolders(parentOf(path), 0755);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) fail("cannot create file", path);
    writeAll(fd, contents.data(), contents.size(), path);
    ::fchmod(fd, mode);
    ::close(fd);
    return path;
}

}  // namespace

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
    const char* base = std::getenv("TMPDIR");
    // An unset, empty or relative TMPDIR falls back to /tmp, so the path is absolute whatever the
    // working folder is. Prefix "fakemac" with TMPDIR=/var/tmp gives /var/tmp/fakemac-XXXXXX.
    std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
    // mkdtemp overwrites the six X in this buffer with the name it chose, so path_ can be taken
    // from it only afterwards.
    if (!::mkdtemp(pattern.data())) fail("cannot create temporary folder", pattern);
    path_ = pattern;
}

// Also clears what a test left locked or without write permission, since removeAt unlocks and
// widens modes on its way.
TemporaryFolder::~TemporaryFolder() { removeTree(path_); }

std::string TemporaryFolder::operator/(std::string_view relative) const { return path_ + "/" + std::string(relative); }

// Works from the parent's descriptor and the last path component, so a path that is itself a link
// loses only the link. A path ending in a slash yields an empty name and removes nothing.
void removeTree(const std::string& path) {
    const std::string parent = parentOf(path);
    const std::string name = path.substr(path.rfind('/') + 1);
    const int dirfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return;
    removeAt(dirfd, name.c_str());
    ::close(dirfd);
}

FakeMac::FakeMac() : FakeMac(Options{}) {}

// folder_ must exist before home_ can be composed, because the random part of the root's name is
// known only then.
FakeMac::FakeMac(Options options) : folder_("fakemac") {
    home_ = folder_.path() + "/Users/" + options.user;
    for (const char* path :
         {"/Applications", "/Applications/Utilities", "/Library/Caches", "/Library/Logs", "/Library/Preferences",
          "/Library/Application Support", "/Library/LaunchAgents", "/Library/LaunchDaemons",
          "/Library/PrivilegedHelperTools", "/System/Library", "/System/Applications", "/Users/Shared", "/Volumes",
          "/private/var/log", "/private/var/folders", "/private/var/db", "/private/tmp", "/private/etc", "/usr/bin"}) {
        folder(system(path));
    }
    ::chmod(system("/private/tmp").c_str(), 01777);
    // The targets are relative so that they resolve inside the fake root: <root>/var leads to
    // <root>/private/var. An absolute /private/var would lead out of the tree into the real
    // system.
    symlink("private/var", system("/var"));
    symlink("private/tmp", system("/tmp"));
    symlink("private/etc", system("/etc"));
    for (const char* path :
         {"Library/Caches", "Library/Logs", "Library/Preferences", "Library/Application Support", "Library/Containers",
          "Library/Group Containers", "Library/LaunchAgents", "Desktop", "Documents", "Downloads", "Applications"}) {
        folder(inHome(path));
    }
    // Both subfolders are private to the user. The Trash folder itself appears as their parent, so
    // its own mode is set in a separate step.
    folder(trash().files(), 0700);
    folder(trash().info(), 0700);
    ::chmod(trash().folder.c_str(), 0700);
}

// Maps "/usr/bin" to <root>/usr/bin and "/" to the root without a trailing slash. A relative or
// empty path is a mistake in the test and throws std::invalid_argument.
std::string FakeMac::system(std::string_view absolute) const {
    if (absolute.empty() || absolute.front() != '/') throw std::invalid_argument("a system path is absolute");
    if (absolute == "/") return root();
    return root() + std::string(absolute);
}

std::string FakeMac::inHome(std::string_view relative) const {
    if (relative.empty()) return home_;
    return home_ + "/" + std::string(relative);
}

// Asks the application's own homeTrash, so the tree and the code under test share one idea of the
// layout.
platform::Trash::Location FakeMac::trash() const { return platform::Trash::homeTrash(home_); }

std::string FakeMac::folder(const std::string& path, mode_t mode) const {
    makeFolders(path, mode);
    return path;
}

std::string FakeMac::file(const std::string& path, std::string_view contents, mode_t mode) const {
    return createFile(path, contents, mode);
}

std::string FakeMac::fileOfSize(const std::string& path, std::size_t bytes) const {
    return createFile(path, std::string(bytes, 'x'), 0644);
}

// Writes the data first and then extends the length, which leaves a hole. With length 1048576 and
// dataBytes 4096, the file reports 1 MiB while only the first 4096 bytes were written. A length
// below dataBytes would cut the data instead.
std::string FakeMac::sparseFile(const std::string& path, std::int64_t length, std::size_t dataBytes) const {
    createFile(path, std::string(dataBytes, 'd'), 0644);
    if (::truncate(path.c_str(), static_cast<off_t>(length)) != 0) fail("cannot extend", path);
    return path;
}

// The target is stored as given and need not exist. An entry already at the path makes this throw;
// nothing is replaced.
std::string FakeMac::symlink(const std::string& target, const std::string& path) const {
    makeFolders(parentOf(path), 0755);
    if (::symlink(target.c_str(), path.c_str()) != 0) fail("cannot create link", path);
    return path;
}

std::string FakeMac::hardLink(const std::string& existing, const std::string& path) const {
    makeFolders(parentOf(path), 0755);
    if (::link(existing.c_str(), path.c_str()) != 0) fail("cannot create hard link", path);
    return path;
}

// The first slot is the access time and the second the modification time, as utimensat expects.
// Without an access time both get the same value. A link is stamped itself, not its target. Adding
// entries to a folder later moves its modification time again, so set times last.
void FakeMac::setTimes(const std::string& path, std::int64_t modified, std::optional<std::int64_t> accessed) const {
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(accessed.value_or(modified));
    times[0].tv_nsec = 0;
    times[1].tv_sec = static_cast<time_t>(modified);
    times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) fail("cannot set times of", path);
}

std::string FakeMac::app(const std::string& parent, const AppSpec& spec) const {
    const std::string bundle = parent + "/" + spec.name + "." + spec.extension;
    const std::string executable = spec.executable.value_or(spec.name);
    folder(bundle + "/Contents/MacOS");
    folder(bundle + "/Contents/Resources");
    // A test's own text goes in untouched, even when it is no valid property list. This path
    // returns early, so no executable is written for it.
    if (spec.infoPlist) {
        createFile(bundle + "/Contents/Info.plist", *spec.infoPlist, 0644);
        return bundle;
    }

    plist_t dict = plist_new_dict();
    // An empty value leaves its key out, which is how a test gets a bundle without an identifier
    // or version. The dictionary takes over each new node, so freeing the dictionary frees them
    // all.
    auto setString = [dict](const std::string& key, const std::string& value) {
        if (!value.empty()) plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
    };
    setString("CFBundleName", spec.name);
    setString("CFBundleIdentifier", spec.bundleIdentifier);
    setString("CFBundleShortVersionString", spec.shortVersion);
    setString("CFBundleVersion", spec.version);
    setString("CFBundleExecutable", executable);
    setString("CFBundlePackageType", "APPL");
    // Coming last, these replace a standard key of the same name. An empty value does not remove
    // one, since setString skips it.
    for (const auto& [key, value] : spec.extraStrings) setString(key, value);

    char* data = nullptr;
    uint32_t length = 0;
    if (spec.binaryPlist) {
        plist_to_bin(dict, &data, &length);
    } else {
        plist_to_xml(dict, &data, &length);
    }
    plist_free(dict);
    if (!data) throw std::runtime_error("cannot encode Info.plist for " + bundle);
    // The length is passed explicitly because a binary property list contains zero bytes. The copy
    // must be made before the library's buffer is released.
    const std::string contents(data, length);
    if (spec.binaryPlist) {
        plist_to_bin_free(data);
    } else {
        plist_to_xml_free(data);
    }
    createFile(bundle + "/Contents/Info.plist", contents, 0644);
    // Without this file the property list still names the executable, which gives a test a bundle
    // whose program is missing.
    if (spec.writeExecutable && !executable.empty()) {
        createFile(bundle + "/Contents/MacOS/" + executable, "#!/bin/sh\nexit 0\n", 0755);
    }
    return bundle;
}

std::string FakeMac::appStoreReceipt(const std::string& bundle) const {
    return createFile(bundle + "/Contents/_MASReceipt/receipt", "receipt", 0644);
}

std::string FakeMac::framework(const std::string& bundle, const std::string& name) const {
    const std::string path = bundle + "/Contents/Frameworks/" + name + ".framework";
    folder(path + "/Versions/A/Resources");
    return path;
}

// Makes the form an iOS app takes on a Mac: the outer bundle has no Contents, and the real app
// sits in Wrapper with its Info.plist at the top level. Only the name, identifier and short
// version of the spec are used.
std::string FakeMac::wrappedApp(const std::string& parent, const AppSpec& spec) const {
    const std::string bundle = parent + "/" + spec.name + ".app";
    const std::string inner = bundle + "/Wrapper/" + spec.name + ".app";
    folder(inner);
    createFile(bundle + "/Wrapper/iTunesMetadata.plist",
               xmlPropertyList("<key>itemName</key><string>" + spec.name + "</string>"), 0644);
    std::string body;
    if (!spec.name.empty()) body += "<key>CFBundleName</key><string>" + spec.name + "</string>";
    if (!spec.bundleIdentifier.empty()) {
        body += "<key>CFBundleIdentifier</key><string>" + spec.bundleIdentifier + "</string>";
    }
    if (!spec.shortVersion.empty()) {
        body += "<key>CFBundleShortVersionString</key><string>" + spec.shortVersion + "</string>";
    }
    createFile(inner + "/Info.plist", xmlPropertyList(body), 0644);
    // Relative, so the link still finds the inner app after the bundle is moved or trashed.
    symlink("Wrapper/" + spec.name + ".app", bundle + "/WrappedBundle");
    return bundle;
}

// The body is inserted as it stands, so the caller supplies complete key and value elements with
// characters such as & already escaped.
std::string FakeMac::xmlPropertyList(std::string_view dictionaryBody) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>" +
           std::string(dictionaryBody) + "</dict>\n</plist>\n";
}

// Creates the folder as well as naming it: version 10 gives Library/Mail/V10 in the home. The
// account and attachment builders rely on this.
std::string FakeMac::mailVersionFolder(int version) const {
    return folder(inHome("Library/Mail/V" + std::to_string(version)));
}

std::string FakeMac::mailAccountFolder(const std::string& identifier, int version) const {
    return folder(mailVersionFolder(version) + "/" + identifier);
}

std::string FakeMac::mailAttachment(const std::string& identifier, const std::string& mailbox, const std::string& name,
                                    std::size_t bytes, int version) const {
    // Shared by all FakeMac objects in the process, and atomic so that parallel tests still draw
    // different numbers.
    static std::atomic<int> message{100};
    const int number = message++;
    // The first message, 100, lands in Data/0/Attachments/100/2/<name>, the digit being the number
    // modulo 10. The fresh UUID keeps two attachments of one mailbox apart even when their names
    // match.
    const std::string path = mailAccountFolder(identifier, version) + "/" + mailbox + "/" + platform::Uuid::make() +
                             "/Data/" + std::to_string(number % 10) + "/Attachments/" + std::to_string(number) + "/2/" +
                             name;
    return createFile(path, std::string(bytes, 'a'), 0644);
}

std::string FakeMac::mailboxCache(const std::string& mailboxPath, bool takenOffline) const {
    return createFile(mailboxPath + "/.mboxCache.plist",
                      xmlPropertyList(std::string("<key>takenOffline</key>") + (takenOffline ? "<true/>" : "<false/>")),
                      0644);
}

std::string FakeMac::mailPersistenceInfo(const std::string& lastUsedVersionName, bool inMailData) const {
    return createFile(
        inHome(inMailData ? "Library/Mail/MailData/PersistenceInfo.plist" : "Library/Mail/PersistenceInfo.plist"),
        xmlPropertyList("<key>LastUsedVersionDirectoryName</key><string>" + lastUsedVersionName + "</string>"), 0644);
}

// Only names the folder; it comes into being with the first mailDownload.
std::string FakeMac::mailDownloadsFolder(bool sandboxed) const {
    return inHome(sandboxed ? "Library/Containers/com.apple.mail/Data/Library/Mail Downloads"
                            : "Library/Mail Downloads");
}

std::string FakeMac::mailDownload(const std::string& name, std::size_t bytes, bool sandboxed,
                                  const std::optional<std::string>& messageFolder) const {
    // Without a message folder each download gets one of its own. Passing the same folder twice
    // groups downloads, and a repeated name there overwrites the earlier file.
    const std::string path =
        mailDownloadsFolder(sandboxed) + "/" + messageFolder.value_or(platform::Uuid::make()) + "/" + name;
    return createFile(path, std::string(bytes, 'd'), 0644);
}

namespace {

// A test database: schema names come from the test and are quoted; values are bound.
std::string quotedName(const std::string& name) {
    // Names cannot be bound like values, so a quote inside one is doubled: a"b becomes "a""b".
    std::string text = "\"";
    for (const char c : name) {
        if (c == '"') text.push_back('"');
        text.push_back(c);
    }
    return text + "\"";
}

// Owns one connection and closes it on every way out, including a throw halfway through the
// schema. Copying is deleted because two owners would close the same handle twice.
class TestDatabase {
public:
    explicit TestDatabase(const std::string& path) : path_(path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            // SQLite usually hands back a handle even when opening fails. The message has to be
            // read before that handle is closed, and the close belongs here because the destructor
            // does not run for a constructor that throws.
            const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("cannot create database " + path + ": " + reason);
        }
    }
    ~TestDatabase() { sqlite3_close(db_); }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // Runs one statement with optional values bound in order (nothing binds NULL).
    void run(const std::string& sql, const std::vector<std::optional<std::string>>& values = {}) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot prepare \"" + sql + "\" in " + path_ + ": " + sqlite3_errmsg(db_));
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            // SQLite counts parameters from 1, so values[0] fills ?1. Everything is bound as text;
            // the INTEGER columns convert a key such as "3" to the number 3 when it is stored.
            const int index = static_cast<int>(i) + 1;
            if (values[i]) {
                sqlite3_bind_text(statement, index, values[i]->c_str(), -1, SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(statement, index);
            }
        }
        int status = SQLITE_ROW;
        while (status == SQLITE_ROW) status = sqlite3_step(statement);
        // Finalized before the status is checked, so a throw leaves no open statement that would
        // keep sqlite3_close from closing the connection.
        sqlite3_finalize(statement);
        if (status != SQLITE_DONE) throw std::runtime_error("cannot run \"" + sql + "\" in " + path_);
    }

private:
    std::string path_;
    sqlite3* db_ = nullptr;
};

}  // namespace

// Writes the accounts in the order given, with keys counting from 1. A database from an earlier
// call is deleted first, as its tables would make CREATE TABLE fail. The schema decides the join
// table's names and whether ZACTIVE exists.
std::string FakeMac::mailAccountsDatabase(const std::vector<MailAccountSpec>& accounts,
                                          const MailAccountsSchema& schema) const {
    const std::string path = inHome("Library/Accounts/Accounts4.sqlite");
    folder(inHome("Library/Accounts"));
    ::unlink(path.c_str());
    TestDatabase db(path);
    // The mode is recorded in the database file, so later connections find it in WAL mode too.
    if (schema.writeAheadLog) db.run("PRAGMA journal_mode=WAL");
    db.run(
        "CREATE TABLE ZACCOUNTTYPE (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
        "ZACCOUNTTYPEDESCRIPTION VARCHAR, ZIDENTIFIER VARCHAR)");
    db.run("CREATE TABLE ZDATACLASS (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZIDENTIFIER VARCHAR)");
    db.run(std::string("CREATE TABLE ZACCOUNT (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ") +
           (schema.activeColumn ? "ZACTIVE INTEGER, " : "") +
           "ZACCOUNTTYPE INTEGER, ZPARENTACCOUNT INTEGER, ZACCOUNTDESCRIPTION VARCHAR, ZIDENTIFIER VARCHAR, "
           "ZUSERNAME VARCHAR)");
    // The pair is the primary key, so an account can be tied to a data class only once.
    db.run("CREATE TABLE " + quotedName(schema.joinTable) + " (" + quotedName(schema.accountColumn) + " INTEGER, " +
           quotedName(schema.dataClassColumn) + " INTEGER, PRIMARY KEY (" + quotedName(schema.accountColumn) + ", " +
           quotedName(schema.dataClassColumn) + "))");
    // Keys 1 and 2 are fixed here because the join rows below refer to them by number.
    db.run("INSERT INTO ZDATACLASS (Z_PK, ZIDENTIFIER) VALUES (1, 'com.apple.Dataclass.Contacts')");
    db.run("INSERT INTO ZDATACLASS (Z_PK, ZIDENTIFIER) VALUES (2, 'com.apple.Dataclass.Mail')");

    std::map<std::string, std::string> types;  // identifier -> key
    std::map<std::string, std::string> keys;   // account identifier -> key
    int next = 1;
    for (const auto& account : accounts) {
        // A type gets its row at its first use and later accounts share it. The key is the count
        // before insertion plus one, so the first type is 1 and the second 2.
        if (!types.count(account.type)) {
            const std::string key = std::to_string(types.size() + 1);
            db.run("INSERT INTO ZACCOUNTTYPE (Z_PK, ZIDENTIFIER) VALUES (?1, ?2)", {key, account.type});
            types[account.type] = key;
        }
        const std::string key = std::to_string(next++);
        std::optional<std::string> parent;
        if (account.parent) {
            // Only accounts already written are found, so a parent must come before its children
            // in the list.
            const auto found = keys.find(*account.parent);
            if (found == keys.end())
                throw std::invalid_argument("parent account not listed earlier: " + *account.parent);
            parent = found->second;
        }
        // An account without an active value gets NULL, which stays distinct from an explicit 0.
        const std::optional<std::string> active =
            account.active ? std::optional<std::string>(std::to_string(*account.active)) : std::nullopt;
        if (schema.activeColumn) {
            db.run(
                "INSERT INTO ZACCOUNT (Z_PK, ZACTIVE, ZACCOUNTTYPE, ZPARENTACCOUNT, ZACCOUNTDESCRIPTION, "
                "ZIDENTIFIER, ZUSERNAME) VALUES (?1, CAST(?2 AS INTEGER), ?3, ?4, ?5, ?6, ?7)",
                {key, active, types[account.type], parent, account.description, account.identifier, account.username});
        } else {
            db.run(
                "INSERT INTO ZACCOUNT (Z_PK, ZACCOUNTTYPE, ZPARENTACCOUNT, ZACCOUNTDESCRIPTION, ZIDENTIFIER, "
                "ZUSERNAME) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                {key, types[account.type], parent, account.description, account.identifier, account.username});
        }
        keys[account.identifier] = key;
        const std::string join = "INSERT INTO " + quotedName(schema.joinTable) + " (" +
                                 quotedName(schema.accountColumn) + ", " + quotedName(schema.dataClassColumn) +
                                 ") VALUES (?1, ?2)";
        // Every account is tied to Contacts, so having a join row does not by itself mean mail is
        // enabled; a reader has to check the data class.
        db.run(join, {key, std::string("1")});
        if (account.mailEnabled) db.run(join, {key, std::string("2")});
    }
    return path;
}

// Returns the reason instead of throwing, so a test can skip itself where the file system has no
// flags or the user may not set them.
LockOutcome FakeMac::lock(const std::string& path) const {
    const int fd = openForFlags(path);
    if (fd < 0) return LockOutcome{false, std::string("cannot open: ") + std::strerror(errno)};
    const auto flags = FileFlags::read(path);
    LockOutcome outcome{true, {}};
    if (!flags) {
        outcome = {false, std::string("this file system keeps no file flags: ") + std::strerror(errno)};
    } else if (!FileFlags::write(fd, *flags | FileFlags::kUserImmutable)) {
        outcome = {false, std::string("cannot set the immutable flag (needs root): ") + std::strerror(errno)};
    }
    ::close(fd);
    return outcome;
}

void FakeMac::unlock(const std::string& path) const {
    const std::string parent = parentOf(path);
    const int dirfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return;
    clearLockFlags(dirfd, path.substr(path.rfind('/') + 1).c_str());
    ::close(dirfd);
}

// Unreadable flags count as not locked. An append-only file also gives false, although unlock
// would clear that flag too.
bool FakeMac::isLocked(const std::string& path) {
    const auto flags = FileFlags::read(path);
    return flags && (*flags & FileFlags::kUserImmutable);
}

}  // namespace sorvanto::testsupport
