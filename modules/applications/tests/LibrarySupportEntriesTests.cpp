/*
 * Checks how a path under a Library folder becomes a support entry, and how the folders holding
 * such paths are listed. The first tests feed plain strings to the name helpers; the later ones
 * run on a fixture tree, first one path at a time and then whole listings. Three listing calls are
 * compared: a plain one that carries on past unreadable folders and cancellation, a checked one
 * that throws, and an update one whose strictness depends on the folder. Expected positions rest
 * on the root order: the home's folders, the running user's cache and temporary folders, then the
 * system's.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "model/ScanAccessError.h"
#include "modules/applications/LibrarySupportEntries.h"
#include "modules/applications/PerUserFolders.h"
#include "modules/applications/tests/InventoryFixture.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/Subprocess.h"

namespace sorvanto {
namespace {

using testsupport::FakeMac;

TEST(LibraryNames, EntryNames) {
    // Just the last extension is looked at, and it is removed when it is a known data-file one,
    // whatever its case: "Cookies.BinaryCookies" becomes "Cookies". "archive.plist.gz" stays whole
    // because its last extension is "gz", and "Editor.app" keeps its own.
    const std::pair<std::string, std::string> cases[] = {
        {"/x/com.example.Editor.plist", "com.example.Editor"},
        {"/x/com.example.Editor.savedState", "com.example.Editor"},
        {"/x/Cookies.BinaryCookies", "Cookies"},
        {"/x/history.db", "history"},
        {"/x/store.sqlite", "store"},
        {"/x/run.log", "run"},
        {"/x/x.lockfile", "x"},
        {"/x/Editor.app", "Editor.app"},
        {"/x/archive.plist.gz", "archive.plist.gz"},
        {"/x/a.plist.plist", "a.plist"},  // one extension only
        {"/x/.plist", ".plist"},          // a leading dot is no extension
        {"/x/Editor", "Editor"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(AppInventory::entryName(path), name) << path;
}

TEST(LibraryNames, ByHostDomains) {
    // The piece after the last dot is dropped when it is twelve hexadecimal digits of either case
    // or a UUID in its 8-4-4-4-12 form. A dot must come before it, so a bare "0123456789ab" is
    // kept, while ".0123456789ab" leaves an empty domain that callers have to expect.
    const std::pair<std::string, std::string> cases[] = {
        {"com.example.Editor.0123456789ab", "com.example.Editor"},
        {"com.example.Editor.0123456789AB", "com.example.Editor"},
        {"com.example.Editor.01234567-89AB-CDEF-0123-456789abcdef", "com.example.Editor"},
        {"com.example.Editor.0123456789a", "com.example.Editor.0123456789a"},      // eleven
        {"com.example.Editor.0123456789abc", "com.example.Editor.0123456789abc"},  // thirteen
        {"com.example.Editor.0123456789ag", "com.example.Editor.0123456789ag"},    // not hexadecimal
        {"com.example.Editor.01234567-89AB-CDEF-0123-456789abcdeg",
         "com.example.Editor.01234567-89AB-CDEF-0123-456789abcdeg"},
        {"0123456789ab", "0123456789ab"},
        {".0123456789ab", ""},
    };
    for (const auto& [name, domain] : cases) EXPECT_EQ(AppInventory::byHostDomain(name), domain) << name;
}

TEST(LibraryNames, NormalizedIdentifiers) {
    // A leading "group" piece goes first and then a team identifier of exactly ten upper-case
    // letters or digits, so "group.ABCDE12345.com.example" loses both. Something must remain after
    // the team piece: "ABCDE12345" and "ABCDE12345." come back unchanged, trailing dot included.
    const std::pair<std::string, std::string> cases[] = {
        {"ABCDE12345.com.example.shared", "com.example.shared"},
        {"abcde12345.com.example.shared", "abcde12345.com.example.shared"},  // a team identifier is upper case
        {"ABCDE1234.com.example", "ABCDE1234.com.example"},                  // nine characters
        {"ABCDE-1234.com.example", "ABCDE-1234.com.example"},                // not letters and digits only
        {"group.ABCDE12345.com.example", "com.example"},
        {"group.com.example.shared", "com.example.shared"},
        {"group.example", "example"},
        {"com.example.Editor", "com.example.Editor"},
        {"ABCDE12345", "ABCDE12345"},
        {"ABCDE12345.", "ABCDE12345."},
        {".ABCDE12345.com", "com"},  // empty pieces are left out
    };
    for (const auto& [name, identifier] : cases) {
        EXPECT_EQ(AppInventory::normalizedIdentifier(name), identifier) << name;
    }
}

// Adds to the inventory fixture what the listing tests share: lookups by path, and per-user
// folders that lie inside the test tree.
class SupportEntries : public testsupport::InventoryTest {
protected:
    // Keeps the order of the entries, so an index into the result means the same entry in the
    // listing.
    std::vector<std::string> paths(const std::vector<AppInventory::SupportEntry>& entries) const {
        std::vector<std::string> result;
        for (const auto& entry : entries) result.push_back(entry.path);
        return result;
    }
    bool contains(const std::vector<AppInventory::SupportEntry>& entries, const std::string& path) const {
        return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.path == path; });
    }
    // The running user's per-user folders, placed in the fixture.
    AppResourceSources::UserFolders userFolders() const {
        // Builds the folders as well as naming them, so tests can put entries straight into the
        // two roots. The home is the fixture's own, which is what makes the listing treat it as
        // the running user's.
        return AppResourceSources::UserFolders{
            .cacheRoot = mac.folder(mac.system("/private/var/folders/xy/abc/C")),
            .temporaryRoot = mac.folder(mac.system("/private/var/folders/xy/abc/T")),
            .home = mac.home(),
        };
    }
};

TEST_F(SupportEntries, OneEntryPerPath) {
    struct Case {
        std::string path;
        std::string name;
        std::string identifier;
        bool matchesAppName;
    };
    // No files are made for these paths, so the results come from the path text alone. The first
    // two rows share a file name: under ByHost the host suffix leaves the identifier, directly
    // under Preferences it stays. The team identifier is judged before lower-casing, which is why
    // "ABCDE12345" is dropped but "abcde12345" is not. Lower-casing reaches beyond ASCII, and "ß"
    // stays as it is.
    const std::vector<Case> cases = {
        {mac.inHome("Library/Preferences/ByHost/com.example.Editor.0123456789ab.plist"),
         "com.example.editor.0123456789ab", "com.example.editor", false},
        {mac.inHome("Library/Preferences/com.example.Editor.0123456789ab.plist"), "com.example.editor.0123456789ab",
         "com.example.editor.0123456789ab", false},
        {mac.inHome("Library/Group Containers/ABCDE12345.com.example.shared"), "abcde12345.com.example.shared",
         "com.example.shared", false},
        {mac.inHome("Library/Group Containers/abcde12345.com.example.shared"), "abcde12345.com.example.shared",
         "abcde12345.com.example.shared", false},
        {mac.inHome("Library/Application Support/Editor"), "editor", "editor", true},
        {mac.inHome("Library/Caches/com.example.Editor"), "com.example.editor", "com.example.editor", true},
        {mac.inHome("Library/Logs/Editor.log"), "editor", "editor", true},
        {mac.inHome("Library/Containers/com.example.Editor"), "com.example.editor", "com.example.editor", false},
        {mac.system("/Library/Application Support/Editor"), "editor", "editor", true},
        {mac.inHome("Library/Application Support/Ünïcode Straße"), "ünïcode straße", "ünïcode straße", true},
    };
    for (const auto& c : cases) {
        const auto entry = AppInventory::supportEntry(c.path);
        EXPECT_EQ(entry.path, c.path);
        EXPECT_EQ(entry.name, c.name) << c.path;
        EXPECT_EQ(entry.identifier, c.identifier) << c.path;
        EXPECT_EQ(entry.matchesAppName, c.matchesAppName) << c.path;
        // One column serves both flags, since they agree in all these folders. A folder where they
        // differ would need a column of its own.
        EXPECT_EQ(entry.matchesNameWords, c.matchesAppName) << c.path;
        EXPECT_TRUE(entry.associatedBundleIDs.empty());
        EXPECT_EQ(entry.programPath, std::nullopt);
    }
}

TEST_F(SupportEntries, LaunchdPropertyLists) {
    struct Case {
        std::string label;
        std::string folder;
        std::string body;
        std::set<std::string> associated;
        std::optional<std::string> program;
    };
    // In the third row one integer among the associated identifiers discards the whole list,
    // "com.example.a" included, rather than just the odd element. A Program or first argument that
    // is not a string likewise gives no program path.
    const std::vector<Case> cases = {
        {"program arguments and a single associated identifier",
         mac.inHome("Library/LaunchAgents"),
         "<key>Label</key><string>com.example.agent</string>"
         "<key>ProgramArguments</key><array><string>/Applications/Editor.app/Contents/MacOS/agent</string>"
         "<string>--run</string></array>"
         "<key>AssociatedBundleIdentifiers</key><string>com.example.Editor</string>",
         {"com.example.Editor"},
         "/Applications/Editor.app/Contents/MacOS/agent"},
        {"program wins over arguments, a list of identifiers",
         mac.system("/Library/LaunchDaemons"),
         "<key>Program</key><string>/Library/PrivilegedHelperTools/helper</string>"
         "<key>ProgramArguments</key><array><string>/other</string></array>"
         "<key>AssociatedBundleIdentifiers</key><array><string>com.example.a</string>"
         "<string>com.example.b</string></array>",
         {"com.example.a", "com.example.b"},
         "/Library/PrivilegedHelperTools/helper"},
        {"values of other types",
         mac.system("/Library/LaunchAgents"),
         "<key>Program</key><integer>1</integer>"
         "<key>ProgramArguments</key><array><integer>1</integer></array>"
         "<key>AssociatedBundleIdentifiers</key><array><string>com.example.a</string><integer>2</integer></array>",
         {},
         std::nullopt},
        {"empty arguments",
         mac.inHome("Library/LaunchAgents"),
         "<key>ProgramArguments</key><array/>",
         {},
         std::nullopt},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The running index keeps file names apart, because two of the cases write into the same
        // LaunchAgents folder.
        const auto path = mac.file(c.folder + "/com.example.job" + std::to_string(index++) + ".plist",
                                   FakeMac::xmlPropertyList(c.body));
        const auto entry = AppInventory::supportEntry(path);
        EXPECT_EQ(entry.associatedBundleIDs, c.associated);
        EXPECT_EQ(entry.programPath, c.program);
        EXPECT_FALSE(entry.matchesAppName);
    }

    // Damaged and oversized lists are still entries, without what they would have said.
    const auto damaged = mac.file(mac.inHome("Library/LaunchAgents/com.example.damaged.plist"), "<plist><dict>");
    // The identifier comes from the file name, so it survives contents that cannot be parsed.
    EXPECT_EQ(AppInventory::supportEntry(damaged).identifier, "com.example.damaged");
    // The padding alone is as long as the limit, so the markup around it takes the file over.
    // Spaces between elements are legal XML, which leaves the size as the reason the program is
    // missing.
    const std::string padding(AppInventory::kLaunchdPropertyListLimit, ' ');
    const auto large = mac.file(mac.inHome("Library/LaunchAgents/com.example.large.plist"),
                                FakeMac::xmlPropertyList("<key>Program</key><string>/bin/x</string>" + padding));
    EXPECT_EQ(AppInventory::supportEntry(large).programPath, std::nullopt);
    // The same plist elsewhere is not read as a job.
    const auto elsewhere = mac.file(mac.inHome("Library/Preferences/com.example.job.plist"),
                                    FakeMac::xmlPropertyList("<key>Program</key><string>/bin/x</string>"));
    EXPECT_EQ(AppInventory::supportEntry(elsewhere).programPath, std::nullopt);
}

TEST_F(SupportEntries, RootsInTheirOrder) {
    const auto folders = AppInventory::supportFolders(mac.home());
    // Stops the test on a wrong count, before front() and back() are called on a list that might
    // be empty.
    ASSERT_EQ(folders.size(), 13u);
    EXPECT_EQ(folders.front(), mac.inHome("Library/Application Support"));
    EXPECT_EQ(folders.back(), mac.inHome("Library/Preferences/ByHost"));
    EXPECT_EQ(AppInventory::systemSupportFolders(),
              (std::vector<std::string>{mac.system("/Library/Application Support"), mac.system("/Library/Preferences"),
                                        mac.system("/Library/Caches"), mac.system("/Library/Logs"),
                                        mac.system("/Library/LaunchAgents"), mac.system("/Library/LaunchDaemons")}));
    // The per-user folders come after the home's folders, only for the running user's home.
    const auto user = userFolders();
    AppResourceSources::userFoldersOverride.withValue(user, [&] {
        const auto roots = AppInventory::supportRoots(mac.home(), true);
        // Thirteen home folders, two per-user ones and six system ones make 21, so the per-user
        // roots sit at 13 and 14 and the system's begin at 15. A failed ASSERT here returns from
        // the lambda alone, which still protects the indexing below.
        ASSERT_EQ(roots.size(), 13u + 2u + 6u);
        EXPECT_EQ(roots[13], *user.cacheRoot);
        EXPECT_EQ(roots[14], *user.temporaryRoot);
        EXPECT_EQ(roots[15], mac.system("/Library/Application Support"));
        // Another user's home gets neither the per-user folders, although the override is in
        // force, nor the system ones, which the false argument leaves out.
        EXPECT_EQ(AppInventory::supportRoots(mac.system("/Users/other"), false).size(), 13u);
    });
}

TEST_F(SupportEntries, ListingsInRootOrderWithNestedRoots) {
    mac.file(mac.inHome("Library/Preferences/com.example.Editor.plist"), "x");
    mac.file(mac.inHome("Library/Preferences/ByHost/com.example.Editor.0123456789ab.plist"), "x");
    mac.file(mac.inHome("Library/Preferences/.DS_Store"), "x");
    mac.folder(mac.inHome("Library/Application Support/Editor"));
    mac.folder(mac.system("/Library/Application Support/Editor"));
    const auto user = userFolders();
    mac.folder(*user.cacheRoot + "/com.example.Editor");
    mac.folder(*user.temporaryRoot + "/com.example.Editor");

    AppResourceSources::userFoldersOverride.withValue(user, [&] {
        const auto withoutSystem = AppInventory::supportEntries(mac.home(), false);
        // "ByHost" is an entry of Preferences and a root of its own. Within one folder the
        // listing order is the platform's, so those two compare as a set.
        const auto listed = paths(withoutSystem);
        // The six are one from Application Support, two from Preferences (the plist and the ByHost
        // folder), one from inside ByHost, and one each from the cache and temporary roots. The
        // count has to hold before the iterator range for positions 1 and 2 is formed.
        ASSERT_EQ(listed.size(), 6u);
        EXPECT_EQ(std::set<std::string>(listed.begin() + 1, listed.begin() + 3),
                  (std::set<std::string>{mac.inHome("Library/Preferences/com.example.Editor.plist"),
                                         mac.inHome("Library/Preferences/ByHost")}));
        // Listing order within a folder is the platform's; check membership and root order.
        ASSERT_EQ(withoutSystem.size(), 6u);
        EXPECT_EQ(withoutSystem[0].path, mac.inHome("Library/Application Support/Editor"));
        EXPECT_EQ(withoutSystem[3].path,
                  mac.inHome("Library/Preferences/ByHost/com.example.Editor.0123456789ab.plist"));
        EXPECT_EQ(withoutSystem[3].identifier, "com.example.editor");
        EXPECT_EQ(withoutSystem[4].path, *user.cacheRoot + "/com.example.Editor");
        EXPECT_EQ(withoutSystem[5].path, *user.temporaryRoot + "/com.example.Editor");
        EXPECT_FALSE(contains(withoutSystem, mac.inHome("Library/Preferences/.DS_Store")));

        // Asking for the system folders adds a single entry, and it comes last because those roots
        // follow the per-user ones.
        const auto withSystem = AppInventory::checkedSupportEntries(mac.home(), true);
        ASSERT_EQ(withSystem.size(), 7u);
        EXPECT_EQ(withSystem.back().path, mac.system("/Library/Application Support/Editor"));
        // With every folder readable, the update listing gives the same entries in the same order
        // as the checked listing with system folders.
        EXPECT_EQ(AppInventory::updateSupportEntries(mac.home()), withSystem);
    });
}

TEST_F(SupportEntries, CancellationEndsTheCheckedListingsBeforeTheirFirstRoot) {
    std::stop_source stop;
    stop.request_stop();
    // The stop is requested before the scope puts the token in place, so the calls below start out
    // cancelled. The scope has to stay alive until the last of them, which shows that the plain
    // listing ignores the same cancelled context.
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    EXPECT_THROW(AppInventory::checkedSupportEntries(mac.home(), false), concurrency::CancellationError);
    EXPECT_THROW(AppInventory::updateSupportEntries(mac.home()), concurrency::CancellationError);
    EXPECT_NO_THROW(AppInventory::supportEntries(mac.home(), true));
}

TEST_F(SupportEntries, BlockedFoldersAreEmptyForEveryListing) {
    mac.folder(mac.inHome("Library/Containers/com.other.app"));
    const std::string containers = mac.inHome("Library/Containers");
    // The path is copied into the lambda, so the installed policy does not depend on a local
    // variable. A blocked folder counts as empty even for the checked listing, which does not
    // throw as it would for an unreadable one.
    AccessPolicy::install(AccessPolicy{.blocksListing = [=](std::string_view path) { return path == containers; }});
    EXPECT_FALSE(contains(AppInventory::checkedSupportEntries(mac.home(), false), containers + "/com.other.app"));
    AccessPolicy::install(AccessPolicy::permissive());
    // The same folder shows up once the permissive policy is back, so its absence above was the
    // policy's doing.
    EXPECT_TRUE(contains(AppInventory::checkedSupportEntries(mac.home(), false), containers + "/com.other.app"));
}

// The unreadable-folder cases run in a child that has dropped root, where a folder without
// permissions really cannot be listed.
TEST_F(SupportEntries, UnreadableFolders) {
    // The child must reach the tree.
    ::chmod(mac.root().c_str(), 0755);
    // One entry behind each folder that will be closed in turn: while one is unreadable, finding
    // the other's entry proves that the listing went on.
    mac.folder(mac.inHome("Library/Caches/com.example.Editor"));
    mac.file(mac.system("/Library/LaunchDaemons/com.example.daemon.plist"), "x");

    constexpr int ok = 0;
    // True just for an unreadable-location error that names the given folder. A listing that
    // returns normally, or throws anything else, gives false, so no exception leaves the child's
    // callback from here.
    auto failsOn = [](const std::function<void()>& listing, const std::string& folder) {
        try {
            listing();
        } catch (const ScanAccessError& error) {
            return error.kind() == ScanAccessError::Kind::unreadableLocation && error.path() == folder;
        } catch (...) {
        }
        return false;
    };

    // "/Library/LaunchDaemons" unreadable: the update listing fails, the plain one lists the rest.
    ASSERT_EQ(::chmod(mac.system("/Library/LaunchDaemons").c_str(), 0), 0);
    const std::string home = mac.home();
    const std::string daemons = mac.system("/Library/LaunchDaemons");
    const std::string caches = mac.inHome("Library/Caches");
    // The child reports through its return value, with a different number for each check, so the
    // status seen by the parent tells which one failed: 10 for the update listing, 11 for the
    // checked one, 12 for a plain listing that lost the Caches entry.
    const int daemonsStatus = testsupport::runUnprivileged([&] {
        if (!failsOn([&] { AppInventory::updateSupportEntries(home); }, daemons)) return 10;
        if (!failsOn([&] { AppInventory::checkedSupportEntries(home, true); }, daemons)) return 11;
        const auto entries = AppInventory::supportEntries(home, true);
        const bool sawCaches = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
            return entry.path == caches + "/com.example.Editor";
        });
        return sawCaches ? ok : 12;
    });
    EXPECT_EQ(daemonsStatus, ok);
    // Readable again before the second half, where the update listing must get through this
    // folder; left closed, it would throw and the child would return 22.
    ASSERT_EQ(::chmod(daemons.c_str(), 0755), 0);

    // "~/Library/Caches" unreadable: the checked listing fails, the update listing does not.
    ASSERT_EQ(::chmod(caches.c_str(), 0), 0);
    const int cachesStatus = testsupport::runUnprivileged([&] {
        // The false argument leaves the system folders out, so the error has to come from the
        // home's Caches folder.
        if (!failsOn([&] { AppInventory::checkedSupportEntries(home, false); }, caches)) return 20;
        try {
            // The update listing tolerates an unreadable Caches folder in the home, unlike
            // LaunchDaemons above, and still has to reach the system roots that come later. 21
            // means the daemon's entry was missing, 22 that the listing threw.
            const auto entries = AppInventory::updateSupportEntries(home);
            const bool sawDaemon = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
                return entry.path == daemons + "/com.example.daemon.plist";
            });
            return sawDaemon ? ok : 21;
        } catch (...) {
            return 22;
        }
    });
    EXPECT_EQ(cachesStatus, ok);
    ::chmod(caches.c_str(), 0755);
}

}  // namespace
}  // namespace sorvanto
