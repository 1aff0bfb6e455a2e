// The privacy scan on fake Macs: which items each browser, the recent-item lists and the Wi-Fi
// networks give, with their actions, default selection and sync refusals.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "model/FileWalker.h"
#include "modules/privacy/tests/PrivacyProfiles.h"
#include "platform/PathText.h"
#include "model/ScanAccessError.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/Subprocess.h"

namespace sorvanto {
namespace {

using testsupport::privacy::linuxHomeItems;
using testsupport::privacy::PrivacyProfiles;
using testsupport::privacy::scanLinuxHome;

// Compares as plain text in the tests below. An item whose action is of another kind, such as
// Remove or Command, gives a text that matches no expected ID, so the comparison fails with a
// readable message instead of an exception.
std::string actionOf(const CleanItem& item) {
    if (const auto* custom = std::get_if<ItemActions::Custom>(&item.action)) return custom->actionID;
    return "(not custom)";
}

// On a Linux-shaped home the live layout finds the desktop's list of recently used files, which
// goes as the desktop clears it; a home without one offers nothing for it.
TEST(PrivacyScannerTest, TheDesktopsRecentlyUsedListIsARecentItemsList) {
    testsupport::FakeLinux linux;
    const std::string list = linux.file(linux.dataHome() + "/recently-used.xbel",
                                        "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\"><bookmark href=\"file:///"
                                        "home/tester/a.txt\"/></xbel>\n");
    // The list is the one trace this test puts into the home, so the scan is expected to give a
    // single category.
    const auto categories = scanLinuxHome(linux.home());
    ASSERT_EQ(categories.size(), 1u);
    std::optional<CleanItem> recent;
    for (const auto& item : categories.front().allItems()) {
        if (item.id == "privacy:recent:desktop") recent = item;
    }
    // Stops the test here if no item had the ID, because the lines below dereference the optional.
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->name, "Recent Documents");
    EXPECT_EQ(recent->paths, std::vector<std::string>{list});
    // The root is the data folder that holds the list, which is narrower than the home itself.
    EXPECT_EQ(recent->allowedRoot, linux.dataHome());
    EXPECT_TRUE(recent->selectedByDefault);

    // With its one trace ignored, the home gives no category at all rather than a category without
    // items. The two empty arguments stand for the progress callback and the Wi-Fi reading.
    EXPECT_TRUE(scanLinuxHome(linux.home(), {}, {}, IgnoreList{{list}}).empty());
}

// Browsing history, download history and search queries live in one database of each profile:
// on a Linux-shaped home, the database counts once in every sum of the browser's item sizes,
// and each later item says which item's size holds it.
TEST(PrivacyScannerTest, ADatabaseSeveralItemsCoverCountsOnceInTheBrowsersSize) {
    testsupport::FakeLinux linux;
    testsupport::ScopedEnvironment environment(linux.environment());
    const std::string firefox = linux.firefoxProfile();
    const std::string chromium = linux.chromiumProfile();
    // The sizes, 5 MiB here and 3 MiB for Chromium, are large enough that counting a shared
    // database twice, or under the wrong item, shows clearly in the sums below.
    linux.fileOfSize(firefox + "/places.sqlite", 5 << 20);
    linux.fileOfSize(chromium + "/History", 3 << 20);
    const auto categories = scanLinuxHome(linux.home());
    ASSERT_EQ(categories.size(), 1u);
    for (const auto& [groupID, profile] : {std::pair<std::string, std::string>{"firefox", firefox},
                                           std::pair<std::string, std::string>{"browser:Chromium", chromium}}) {
        SCOPED_TRACE(groupID);
        const auto group = std::find_if(categories.front().groups.begin(), categories.front().groups.end(),
                                        [&](const CleanGroup& g) { return g.id == groupID; });
        ASSERT_NE(group, categories.front().groups.end());
        // The sum adds up item sizes as the scan reports them, while the set keeps each path once
        // even if several items list it. Firefox's places.sqlite is listed by both history and
        // downloads: counted in both, it would push the sum at least 5 MiB above the total of the
        // unique files.
        std::int64_t sum = 0;
        std::set<std::string> files;
        for (const auto& item : group->items) {
            sum += item.size;
            files.insert(item.paths.begin(), item.paths.end());
        }
        std::int64_t unique = 0;
        for (const auto& path : files) unique += FileWalker::allocatedSize(path);
        EXPECT_EQ(sum, unique);
    }
    // The module's total too.
    std::set<std::string> everyFile;
    // The same comparison across all groups, so a file listed by items of two different groups
    // would have to count once as well.
    for (const auto& item : categories.front().allItems()) everyFile.insert(item.paths.begin(), item.paths.end());
    std::int64_t everyByte = 0;
    for (const auto& path : everyFile) everyByte += FileWalker::allocatedSize(path);
    EXPECT_EQ(categories.front().size(), everyByte);
    std::map<std::string, CleanItem> byID;
    // Lookups below use at(), which throws for a missing ID, so an item the scan did not make
    // fails the test instead of reading as an empty one.
    for (const auto& item : categories.front().allItems()) byID[item.id] = item;
    const auto& history = byID.at("privacy:" + firefox + ":history");
    const auto& downloads = byID.at("privacy:" + firefox + ":downloads");
    EXPECT_GE(history.size, 5 << 20);
    EXPECT_LT(downloads.size, 1 << 20);  // downloads.json alone
    // The shared database stays among the paths of the downloads item although its bytes count
    // elsewhere: the size says what the item adds to the sum, the paths say what it touches. The
    // order is compared too, database first.
    EXPECT_EQ(downloads.paths, (std::vector<std::string>{firefox + "/places.sqlite", firefox + "/downloads.json"}));
    EXPECT_EQ(history.detail, "Firefox · " + platform::PathText::lastComponent(firefox));
    EXPECT_EQ(downloads.detail,
              "Firefox · " + platform::PathText::lastComponent(firefox) + " · Shares its file with Browsing History");
    EXPECT_GE(byID.at("privacy:" + chromium + ":history").size, 3 << 20);
    // Unlike Firefox's downloads, these two items have no file of their own beside the shared
    // History database, so nothing is left to count and their size is exactly 0.
    for (const char* kind : {"searchQueries", "downloads"}) {
        const auto& shared = byID.at("privacy:" + chromium + ":" + kind);
        EXPECT_EQ(shared.size, 0) << kind;
        EXPECT_EQ(shared.detail, "Chromium · Shares its file with Browsing History") << kind;
    }
}

// An item that removes a SQLite database removes the files beside it that hold its newest rows:
// a browser that ended without a checkpoint (killed, crashed) leaves its latest cookies, logins
// and form entries readable in the write-ahead log. Chromium keeps the passwords saved to the
// signed-in account beside the local ones: both go with "Saved Passwords"; newer Firefox
// releases keep the saved logins in a database.
TEST(PrivacyScannerTest, AnItemThatRemovesADatabaseCoversItsLogAndJournal) {
    testsupport::FakeLinux linux;
    testsupport::ScopedEnvironment environment(linux.environment());
    const std::string firefox = linux.firefoxProfile();
    const std::string chromium = linux.chromiumProfile();
    // Databases are named relative to the profile, while alsoListed holds full paths. The loop
    // below writes the databases and their side files but not logins.json, which has to be there
    // already from firefoxProfile().
    const struct {
        std::string profile;
        const char* kind;
        std::vector<std::string> databases;
        std::vector<std::string> alsoListed;  // the profile's other files of the item
    } cases[] = {
        {firefox, "cookies", {"cookies.sqlite"}, {}},
        {firefox, "autofill", {"formhistory.sqlite"}, {}},
        {firefox, "passwords", {"logins.db"}, {firefox + "/logins.json"}},
        {chromium, "cookies", {"Cookies", "Network/Cookies"}, {}},
        {chromium, "passwords", {"Login Data", "Login Data For Account"}, {}},
    };
    // Filled in the order of the cases, because the check below pairs the two by index. Everything
    // is written before the scan runs, so the scan sees the complete set.
    std::vector<std::vector<std::string>> expected;
    for (const auto& c : cases) {
        std::vector<std::string> files = c.alsoListed;
        for (const auto& database : c.databases) {
            // The empty suffix is the database itself. SQLite uses -wal and -shm for the
            // write-ahead log and its index, and -journal for the rollback journal. Chromium's
            // cookies have two databases, so that case expects 2 × 4 = 8 files; Firefox's
            // passwords expect 4 + 1 = 5.
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
                files.push_back(linux.file(c.profile + "/" + database + suffix, "rows"));
            }
        }
        // Both sides are sorted before they are compared, so the order in which the scanner lists
        // the files is left open here.
        std::sort(files.begin(), files.end());
        expected.push_back(std::move(files));
    }
    const auto items = linuxHomeItems(linux.home());
    for (std::size_t at = 0; at < std::size(cases); ++at) {
        const std::string id = "privacy:" + cases[at].profile + ":" + cases[at].kind;
        const auto item =
            std::find_if(items.begin(), items.end(), [&](const CleanItem& made) { return made.id == id; });
        ASSERT_NE(item, items.end()) << id;
        auto paths = item->paths;
        std::sort(paths.begin(), paths.end());
        // The lists must be equal, so a file too many, such as another database of the profile,
        // fails just as a missing side file does.
        EXPECT_EQ(paths, expected[at]) << id;
    }
}

// The progress line names only what this system scans: no Safari on a Linux home, and the Wi-Fi
// networks only where there is a Wi-Fi device.
TEST(PrivacyScannerTest, TheProgressLineNamesOnlyWhatThisSystemScans) {
    testsupport::FakeLinux linux;
    testsupport::ScopedEnvironment environment(linux.environment());
    linux.firefoxProfile();
    // Neither reading contains a network. The two differ in the device alone, which shows that the
    // device decides whether the Wi-Fi step is named, not whether there is anything to list.
    const WiFiNetworks::Reading withoutDevice;
    const WiFiNetworks::Reading withDevice{"wlan0", std::nullopt, {}, {}};
    for (const auto* reading : {&withoutDevice, &withDevice}) {
        std::vector<std::string> named;
        scanLinuxHome(
            linux.home(),
            [&](const ProgressUpdate& update) {
                // Updates without a detail are passed over; they name nothing.
                if (update.detail) named.push_back(*update.detail);
            },
            *reading);
        // The names follow the order of the scan. Chromium browsers are named although this home
        // has just a Firefox profile: the line tells where the scan looks, not what it finds.
        std::vector<std::string> expected{"Chromium browsers", "Firefox", "Recent Items"};
        if (reading->device) expected.emplace_back("Wi-Fi Networks");
        EXPECT_EQ(named, expected);
    }
}

TEST(PrivacyScannerTest, AMacWithoutTracesGivesNoCategory) {
    PrivacyProfiles profiles;
    // A Wi-Fi device with no remembered network is not a trace by itself, so even with the device
    // present the result stays empty.
    profiles.wifi = {"wlan0", std::nullopt, {}};
    EXPECT_TRUE(profiles.scan().empty());
}

TEST(PrivacyScannerTest, ListsEveryBrowserKindWithItsActionAndSelection) {
    PrivacyProfiles profiles;
    profiles.populate();
    std::vector<ProgressUpdate> reports;
    ScanContext context;
    context.home = profiles.mac.home();
    // The scanner is called directly instead of through profiles.scan(), so that the progress
    // updates can be collected and checked at the end.
    const auto categories =
        profiles.scanner().scan(context, [&](const ProgressUpdate& update) { reports.push_back(update); });
    ASSERT_EQ(categories.size(), 1u);
    const auto& category = categories.front();
    EXPECT_EQ(category.id, "privacy");
    EXPECT_EQ(category.title, "Privacy Check");
    std::vector<std::string> groups;
    for (const auto& group : category.groups) groups.push_back(group.id);
    // The order of the groups is part of the expectation. A Chromium-based browser has its name in
    // the group ID, Firefox and Safari have fixed ones.
    EXPECT_EQ(groups, (std::vector<std::string>{"safari", "browser:Google Chrome", "firefox", "recentItems", "wifi"}));

    const auto history = profiles.item("privacy:safari:history");
    EXPECT_EQ(history.paths,
              (std::vector<std::string>{profiles.safari + "/History.db", profiles.safari + "/History.db-wal"}));
    EXPECT_GE(history.size, 12288);
    // The ID has three parts separated by bars: the module, the browser's bundle ID and the mode.
    // PrivacyScanner::parseActionID reads the last two back when the item is cleaned, so a change
    // to this format has to be made on both sides.
    EXPECT_EQ(actionOf(history), "privacy|com.apple.Safari|delete");
    EXPECT_TRUE(history.selectedByDefault);
    const auto storage = profiles.item("privacy:safari:localStorage");
    EXPECT_EQ(storage.detail, "Safari · 1 website");
    EXPECT_FALSE(storage.selectedByDefault);

    // Despite its name the table has Firefox rows too. Chrome has two profiles here, so its items
    // carry the profile's name in brackets; Firefox has one and its items carry none. In the
    // synced profile the passwords change to the mode "synced:delete", while cookies and autofill
    // keep the modes they have without sync.
    const struct {
        std::string id;
        std::string name;
        std::string action;
        bool selected;
    } chromium[] = {
        {"privacy:" + profiles.chromeDefault + ":history", "Browsing History (Default)",
         "privacy|com.google.Chrome|sql:chromiumHistory", false},
        {"privacy:" + profiles.chromeDefault + ":searchQueries", "Search Queries (Default)",
         "privacy|com.google.Chrome|sql:chromiumSearchQueries", false},
        {"privacy:" + profiles.chromeDefault + ":autofill", "Autofill Values (Default)",
         "privacy|com.google.Chrome|sql:chromiumAutofill", false},
        {"privacy:" + profiles.chromeDefault + ":session", "Tabs from Last Session (Default)",
         "privacy|com.google.Chrome|delete", true},
        {"privacy:" + profiles.chromeSynced + ":passwords", "Saved Passwords (Profile 1)",
         "privacy|com.google.Chrome|synced:delete", false},
        {"privacy:" + profiles.chromeSynced + ":cookies", "Cookies (Profile 1)", "privacy|com.google.Chrome|delete",
         false},
        {"privacy:" + profiles.chromeSynced + ":autofill", "Autofill Values (Profile 1)",
         "privacy|com.google.Chrome|sql:chromiumAutofill", false},
        {"privacy:" + profiles.firefox + ":history", "Browsing History",
         "privacy|org.mozilla.firefox|sql:firefoxHistory", true},
        {"privacy:" + profiles.firefox + ":passwords", "Saved Passwords",
         "privacy|org.mozilla.firefox|firefoxPasswords", false},
        {"privacy:" + profiles.firefox + ":autofill", "Autofill Values", "privacy|org.mozilla.firefox|delete", false},
    };
    for (const auto& expected : chromium) {
        const auto item = profiles.item(expected.id);
        EXPECT_EQ(item.name, expected.name) << expected.id;
        EXPECT_EQ(actionOf(item), expected.action) << expected.id;
        EXPECT_EQ(item.selectedByDefault, expected.selected) << expected.id;
    }
    // Sync shows in three places that have to agree: the mode checked above, the account in the
    // detail, and the tag.
    const auto synced = profiles.item("privacy:" + profiles.chromeSynced + ":passwords");
    EXPECT_EQ(synced.detail, "Google Chrome · Synced with user@example.org");
    EXPECT_TRUE(synced.tags.count("privacy-synced"));
    const auto firefoxDownloads = profiles.item("privacy:" + profiles.firefox + ":downloads");
    EXPECT_EQ(firefoxDownloads.paths,
              (std::vector<std::string>{profiles.firefox + "/places.sqlite", profiles.firefox + "/downloads.json"}));
    // The database counts in Browsing History's size alone.
    EXPECT_EQ(firefoxDownloads.size, FileWalker::allocatedSize(profiles.firefox + "/downloads.json"));
    EXPECT_EQ(firefoxDownloads.detail, "Firefox · " + platform::PathText::lastComponent(profiles.firefox) +
                                           " · Shares its file with Browsing History");

    const auto recent = profiles.item("privacy:recent:applications");
    EXPECT_EQ(recent.detail, "1 list");
    // Recent items are removed as ordinary files, without the custom handler. The value is
    // declared as ItemAction so that the comparison covers both the kind of action and its
    // deletion mode.
    const ItemAction removal = ItemActions::Remove{DeletionMode::delete_};
    EXPECT_EQ(recent.action, removal);

    // The network's name begins with a space, and both the ID and the shown name keep it: trimming
    // it would turn it into the name of a different network.
    const auto home = profiles.item("wifi: Home");
    EXPECT_EQ(home.name, " Home");
    EXPECT_EQ(home.detail, "Connected now");
    EXPECT_FALSE(home.selectedByDefault);
    // The connection is addressed by its UUID, so the command does not depend on the name, its
    // leading space or its uniqueness.
    const ItemAction forget = ItemActions::Command{
        {"/usr/bin/nmcli", "connection", "delete", "uuid", "0b6c3f7e-1d2a-4c5b-9e8f-7a6b5c4d3e2f"}, true};
    EXPECT_EQ(home.action, forget);
    EXPECT_EQ(profiles.item("wifi:Café").detail, "Remembered network");

    // Every update must carry a fraction, since it is dereferenced unchecked. The exact sequence
    // is expected, so adding, dropping or reweighting a step of the scan means changing this list.
    std::vector<double> fractions;
    for (const auto& report : reports) fractions.push_back(*report.fraction);
    EXPECT_EQ(fractions, (std::vector<double>{0.1, 0.35, 0.55, 0.75, 0.9, 1.0}));
    EXPECT_EQ(reports.back().detail, std::nullopt);
}

TEST(PrivacyScannerTest, AnIgnoredLocalStorageFolderIsLeftOut) {
    PrivacyProfiles profiles;
    profiles.populate();
    // Ignoring the folder has to drop the whole item, not leave one without paths. The other
    // populated traces remain, so there is still a first category to look through.
    const auto categories = profiles.scan(IgnoreList({profiles.localStorage}));
    for (const auto& item : categories.front().allItems()) EXPECT_NE(item.id, "privacy:safari:localStorage");
}

TEST(PrivacyScannerTest, ASingleProfileHasNoSuffixAndOnlyExistingPathsCount) {
    PrivacyProfiles profiles;
    profiles.wifi = {};
    profiles.mac.file(profiles.chromeDefault + "/Cookies", "c");
    // The write-ahead log is created without its History.db. The history item must still appear,
    // listing just the file that exists.
    profiles.mac.file(profiles.safari + "/History.db-wal", "w");
    const auto categories = profiles.scan();
    ASSERT_EQ(categories.size(), 1u);
    std::vector<std::string> items;
    for (const auto& item : categories.front().allItems()) {
        // Packs name, first path and number of paths into one text, so a single comparison checks
        // all three and the order of the items. The count of 1 shows that the absent History.db
        // was not listed.
        items.push_back(item.name + "|" + item.paths.front() + "|" + std::to_string(item.paths.size()));
    }
    EXPECT_EQ(items, (std::vector<std::string>{"Browsing History|" + profiles.safari + "/History.db-wal|1",
                                               "Cookies|" + profiles.chromeDefault + "/Cookies|1"}));
}

// A browser folder that exists but cannot be listed fails the scan with the Full Disk Access
// message, unless the user excluded it. Run by a user without privileges, whom the folder's
// permissions stop (root would read it anyway).
TEST(PrivacyScannerTest, AnUnreadableBrowserFolderFailsTheScanUnlessIgnored) {
    // The lambda reports through its return value: 0 when both scans behaved, 10 if the
    // permissions could not be changed, 11 if the first scan did not throw, 12 for a wrong path or
    // message, 13 for another exception, 14 if the ignored folder still gave a category, 15 if the
    // second scan threw.
    const int status = testsupport::runUnprivileged([] {
        ::setenv("TMPDIR", "/tmp", 1);
        // Made inside the lambda so that the files belong to the unprivileged user, who could not
        // change the folder's permissions otherwise.
        PrivacyProfiles profiles;
        profiles.wifi = {};
        profiles.mac.file(profiles.chromeDefault + "/Cookies", "c");
        if (::chmod(profiles.chrome.c_str(), 0) != 0) return 10;
        int result = 11;
        try {
            profiles.scan();
        } catch (const ScanAccessError& error) {
            const std::string expected =
                "The scan could not read " + profiles.chrome + ". Enable Full Disk Access in Settings and try again.";
            result = error.path() == profiles.chrome && error.what() == expected ? 0 : 12;
        } catch (...) {
            result = 13;
        }
        // Runs after a good first scan only, so that an earlier failure code is not overwritten.
        if (result == 0) {
            try {
                // The cookies file inside the ignored folder is the only trace, so the result has
                // to be empty as well as free of the access error.
                if (!profiles.scan(IgnoreList({profiles.chrome})).empty()) result = 14;
            } catch (...) {
                result = 15;
            }
        }
        ::chmod(profiles.chrome.c_str(), 0755);
        // The folder is readable again by this point, before profiles is destroyed: a folder
        // without permissions cannot be listed, and so not emptied, even by its owner.
        return result;
    });
    EXPECT_EQ(status, 0);
}

TEST(PrivacyScannerTest, ACancelledScanReadsNothing) {
    PrivacyProfiles profiles;
    // With the profiles populated, a scan that overlooked the stop would return categories, and
    // the missing exception would fail the test.
    profiles.populate();
    std::stop_source stop;
    stop.request_stop();
    // scan() is given no token, so the stop reaches it through this scope, which has to be alive
    // during the call. The stop is requested beforehand, so the outcome does not depend on timing.
    concurrency::TaskScope scope({stop.get_token(), nullptr});
    EXPECT_THROW(profiles.scan(), concurrency::CancellationError);
}

}  // namespace
}  // namespace sorvanto
