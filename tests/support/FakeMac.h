#pragma once
// Builders of a Mac-shaped home and system tree under a temporary folder, for tests. Every
// builder returns the full path it made and throws std::runtime_error (with the system's
// reason) when it cannot make it, so a fixture never silently lacks a piece.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemPaths.h"
#include "platform/Trash.h"

namespace sorvanto::testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes:
// links are removed, never followed; locked files are unlocked and unreadable folders opened
// up first.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix = "sorvanto");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative.
    std::string operator/(std::string_view relative) const;

private:
    std::string path_;
};

// Removes a file or a whole tree without following links. Locked entries are unlocked and
// folders without permissions opened up on the way. Missing paths are fine.
void removeTree(const std::string& path);

// The result of locking a file (the immutable attribute, the platform's form of a locked file).
// Setting it needs root; `reason` says why it could not be set.
struct LockOutcome {
    bool locked = false;
    std::string reason;
    explicit operator bool() const { return locked; }
};

// What goes into an application bundle's Info.plist.
struct AppSpec {
    std::string name;                                 // "Example" makes Example.app
    std::string bundleIdentifier;                     // CFBundleIdentifier, left out when empty
    std::string shortVersion = "1.0";                 // CFBundleShortVersionString, left out when empty
    std::string version = "1";                        // CFBundleVersion, left out when empty
    std::optional<std::string> executable;            // CFBundleExecutable; defaults to the name
    std::map<std::string, std::string> extraStrings;  // further string keys
    bool binaryPlist = false;                         // write the binary format instead of XML
    bool writeExecutable = true;                      // put a small executable at Contents/MacOS/<executable>
    // The bundle's extension: "app", or "xpc", "appex", "framework" for nested bundles.
    std::string extension = "app";
    // Written as Contents/Info.plist byte for byte instead of the generated one (damaged or
    // hand-written property lists); the fields above other than name and extension are unused.
    std::optional<std::string> infoPlist;
};

// One account row of the Accounts database that FakeMac::mailAccountsDatabase writes.
struct MailAccountSpec {
    std::string identifier;                       // ZIDENTIFIER
    std::string type = "com.apple.account.IMAP";  // the account type's identifier
    std::optional<std::string> description;       // ZACCOUNTDESCRIPTION
    std::optional<std::string> username;          // ZUSERNAME
    std::optional<int> active = 1;                // ZACTIVE; nothing writes NULL
    bool mailEnabled = true;                      // joined with the Mail data class
    std::optional<std::string> parent;            // the identifier of an account listed earlier
};
// The shape of that database's schema, for damaged or unusual databases.
struct MailAccountsSchema {
    bool activeColumn = true;
    std::string joinTable = "Z_2ENABLEDDATACLASSES";
    std::string accountColumn = "Z_2ENABLEDACCOUNTS";
    std::string dataClassColumn = "Z_6ENABLEDDATACLASSES";
    bool writeAheadLog = false;  // journal_mode=WAL instead of the rollback journal
};

// A Mac-shaped tree: a system root with /Library, /Applications, /System, /Users, /Volumes and
// /private (var, tmp, etc, with the var, tmp and etc links a Mac has), and a home folder at
// /Users/<user> with the usual Library folders, Desktop, Documents, Downloads and the home's
// Trash. The Trash is where the platform keeps it for that home (platform/Trash.h): a fake home
// is never the account's own, so it is always <home>/.local/share/Trash with files/ and info/.
class FakeMac {
public:
    struct Options {
        std::string user = "tester";
    };

    FakeMac();
    explicit FakeMac(Options options);

    // The system root: "/" of the fake Mac.
    const std::string& root() const { return folder_.path(); }
    const std::string& home() const { return home_; }

    // A system path under the root: system("/Library/Caches").
    std::string system(std::string_view absolute) const;
    // A path in the home folder: inHome("Library/Caches").
    std::string inHome(std::string_view relative) const;
    // The home's Trash directory (platform::Trash::homeTrash): folder, files() and info().
    platform::Trash::Location trash() const;

    // Builders. Paths are full paths (use system() or inHome()); parents are created.
    std::string folder(const std::string& path, mode_t mode = 0755) const;
    std::string file(const std::string& path, std::string_view contents = {}, mode_t mode = 0644) const;
    // A file of `bytes` written bytes (its blocks allocated).
    std::string fileOfSize(const std::string& path, std::size_t bytes) const;
    // A file of logical length `length` that is one hole, with `dataBytes` written at its start.
    std::string sparseFile(const std::string& path, std::int64_t length, std::size_t dataBytes = 0) const;
    std::string symlink(const std::string& target, const std::string& path) const;
    std::string hardLink(const std::string& existing, const std::string& path) const;
    // Sets the modification and access times (seconds since 1970) without following links.
    void setTimes(const std::string& path, std::int64_t modified, std::optional<std::int64_t> accessed = {}) const;
    // An application bundle in `folder` with Contents/Info.plist written by libplist; returns the
    // bundle's path.
    std::string app(const std::string& folder, const AppSpec& spec) const;

    // An App Store receipt at <bundle>/Contents/_MASReceipt/receipt.
    std::string appStoreReceipt(const std::string& bundle) const;
    // An embedded framework folder <bundle>/Contents/Frameworks/<name>.framework.
    std::string framework(const std::string& bundle, const std::string& name) const;
    // An iPhone or iPad application wrapped for the Mac: <folder>/<name>.app holding
    // Wrapper/iTunesMetadata.plist, the shallow bundle Wrapper/<name>.app (its Info.plist at its
    // top) and the link WrappedBundle to it. No Contents folder.
    std::string wrappedApp(const std::string& folder, const AppSpec& spec) const;
    // An XML property list of the given dictionary body ("<key>A</key><string>b</string>...").
    static std::string xmlPropertyList(std::string_view dictionaryBody);

    // ---- Mail ----
    // Mail's version folder in the home: Library/Mail/V<version>.
    std::string mailVersionFolder(int version = 10) const;
    // An account's folder in the version folder: Library/Mail/V<version>/<identifier>.
    std::string mailAccountFolder(const std::string& identifier, int version = 10) const;
    // A local attachment copy of `bytes` bytes as Mail lays them out:
    // <account folder>/<mailbox>/<message id>/Data/<n>/Attachments/<message>/<part>/<name>, where
    // `mailbox` is a mailbox path below the account folder ("INBOX.mbox", "Work.mbox/Q1.mbox").
    // Returns the file's path.
    std::string mailAttachment(const std::string& identifier, const std::string& mailbox, const std::string& name,
                               std::size_t bytes, int version = 10) const;
    // A mailbox's .mboxCache.plist with "takenOffline" set to the boolean given.
    std::string mailboxCache(const std::string& mailboxPath, bool takenOffline) const;
    // Mail's PersistenceInfo.plist naming the version folder last used (in Library/Mail, or in
    // Library/Mail/MailData).
    std::string mailPersistenceInfo(const std::string& lastUsedVersionName, bool inMailData = false) const;
    // A file opened from a message: <Mail Downloads>/<message folder>/<name> of `bytes` bytes, in
    // Library/Mail Downloads or, sandboxed, in Mail's container. The message folder is a fresh
    // upper-case identifier unless one is given. Returns the file's path.
    std::string mailDownload(const std::string& name, std::size_t bytes, bool sandboxed = false,
                             const std::optional<std::string>& messageFolder = std::nullopt) const;
    // The Mail Downloads folder (Library/Mail Downloads, or the sandboxed one).
    std::string mailDownloadsFolder(bool sandboxed = false) const;

    using MailAccountSpec = sorvanto::testsupport::MailAccountSpec;
    using MailAccountsSchema = sorvanto::testsupport::MailAccountsSchema;
    // Writes Library/Accounts/Accounts4.sqlite with the accounts (every value bound) and returns
    // its path. Besides Mail, each account has the Contacts data class enabled.
    std::string mailAccountsDatabase(const std::vector<MailAccountSpec>& accounts,
                                     const MailAccountsSchema& schema = {}) const;

    // Locks a file or folder (immutable). Unlocked again before the tree is removed.
    LockOutcome lock(const std::string& path) const;
    void unlock(const std::string& path) const;
    // Whether the path is locked now.
    static bool isLocked(const std::string& path);

private:
    TemporaryFolder folder_;
    std::string home_;
};

// The system root the code reads (a tree's root, or "/"), for the length of a test.
class ScopedSystemRoot {
public:
    explicit ScopedSystemRoot(const std::string& root) {
        platform::SystemPaths::setCurrent(platform::SystemPaths{root});
    }
    ~ScopedSystemRoot() { platform::SystemPaths::setCurrent(saved_); }
    ScopedSystemRoot(const ScopedSystemRoot&) = delete;
    ScopedSystemRoot& operator=(const ScopedSystemRoot&) = delete;

private:
    platform::SystemPaths saved_ = platform::SystemPaths::current();
};

}  // namespace sorvanto::testsupport
