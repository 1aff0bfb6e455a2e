// The uninstaller scan over a Mac-shaped tree with the inventory given: its groups and their
// order, the tags, the detail line, system applications as reset items, the receipts note, and
// what is never listed.

#include <gtest/gtest.h>

#include <algorithm>

#include "model/AppActionError.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/module/LeftoversScanner.h"
#include "modules/applications/PackageReceipts.h"
#include "modules/applications/module/UninstallerScanner.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace uninstaller_scanner_tests {

using testsupport::AppSpec;
using testsupport::FakeMac;

// Runs the scanner on a fake Mac tree while the list of applications and the package receipts come
// from fixture members. A test sets these members and then scans. The system paths are
// process-wide, so they are put back after the test.
class UninstallerScan : public ::testing::Test {
protected:
    FakeMac mac;
    platform::SystemPaths previous = platform::SystemPaths::current();
    // Creating a bundle with app() does not add it here. A test has to list an application itself
    // before a scan can see it.
    std::vector<InstalledApp> installed;
    PackageReceiptSnapshot receipts;

    void SetUp() override { platform::SystemPaths::setCurrent(platform::SystemPaths{mac.root()}); }
    void TearDown() override { platform::SystemPaths::setCurrent(previous); }

    // Writes a real bundle and reads it back through the inventory, so a test starts from a loaded
    // record and changes single fields. The bytes are those of the payload alone and come on top
    // of the bundle's other files. If loading fails, the failure is recorded and an empty record
    // returned.
    InstalledApp app(const std::string& name, const std::string& id, std::size_t bytes = 4096) {
        const std::string path = mac.app(mac.system("/Applications"), AppSpec{.name = name, .bundleIdentifier = id});
        mac.fileOfSize(path + "/Contents/Resources/payload.bin", bytes);
        auto loaded = AppInventory::load(path);
        EXPECT_TRUE(loaded);
        return loaded.value_or(InstalledApp{});
    }

    // Takes the live runtime and replaces the sources that would otherwise describe the machine
    // running the tests. The lambdas read the members at scan time, so the fixture has to outlive
    // the scanner.
    UninstallerScanner scanner() {
        UninstallerScanner::Runtime runtime = UninstallerScanner::Runtime::live();
        runtime.installedApps = [this](const std::string&) { return installed; };
        runtime.receipts = [this] { return receipts; };
        runtime.startup = [] { return std::optional<BackgroundItemInventory::Snapshot>{}; };
        runtime.extensions = [] { return AppExtensionInventory::Snapshot{}; };
        runtime.fullDiskAccess = [] { return true; };
        return UninstallerScanner(runtime);
    }

    // Passes an empty progress callback, which the scanner has to accept.
    std::vector<CleanCategory> scan(const IgnoreList& ignore = {}) {
        ScanContext context;
        context.home = mac.home();
        context.ignoreList = ignore;
        return scanner().scan(context, {});
    }
};

std::vector<std::string> namesOf(const CleanGroup& group) {
    std::vector<std::string> names;
    for (const auto& item : group.items) names.push_back(item.name);
    return names;
}

// Hands in seven applications and expects five in the groups. The ignored one and the program's
// own bundle must not appear.
TEST_F(UninstallerScan, GroupsTagsAndDetailsOfEachKindOfApplication) {
    const Date now = std::chrono::system_clock::now();
    InstalledApp unusedStore = app("Atlas", "com.example.atlas");
    unusedStore.store = "App Store";
    // One day before the limit counts as unused, and one day after it, as for Beacon below, does
    // not. The margin of a day keeps the outcome from depending on the moment the scan runs, since
    // the test gives it no time of its own.
    unusedStore.lastUsed = UninstallerScanner::sixMonthsBefore(now) - std::chrono::hours(24);
    InstalledApp store = app("Beacon", "com.example.beacon", 40000);
    store.store = "App Store";
    store.lastUsed = UninstallerScanner::sixMonthsBefore(now) + std::chrono::hours(24);
    InstalledApp setapp = app("Compass", "com.example.compass", 90000);
    // Setapp is a store name too, yet the application is expected among the others. The store
    // group is for the App Store.
    setapp.store = "Setapp";
    InstalledApp small = app("Dial", "com.example.dial", 1000);
    InstalledApp system = app("Notes", "com.apple.Notes");
    system.isAppleSystemApp = true;
    InstalledApp own = app("Sorvanto", "com.quendrel.Sorvanto");
    InstalledApp ignored = app("Hidden", "com.example.hidden");
    installed = {unusedStore, store, setapp, small, system, own, ignored};
    // Support files of one application: four offered, one of them found by name only.
    mac.fileOfSize(mac.inHome("Library/Caches/com.example.compass/c.db"), 8000);
    mac.file(mac.inHome("Library/Preferences/com.example.compass.plist"),
             FakeMac::xmlPropertyList("<key>A</key><string>b</string>"));
    mac.fileOfSize(mac.inHome("Library/Application Support/com.example.compass/data"), 2000);
    mac.fileOfSize(mac.inHome("Library/Logs/com.example.compass/log.txt"), 2000);
    // This folder bears the application's name, while the four above bear its identifier. A name
    // is the weaker sign of ownership.
    mac.fileOfSize(mac.inHome("Library/Application Support/Compass/by-name"), 2000);
    // Library data of the system application.
    mac.fileOfSize(mac.inHome("Library/Caches/com.apple.Notes/n.db"), 8000);

    IgnoreList ignore;
    ignore.paths = {ignored.path};
    const auto categories = scan(ignore);
    ASSERT_EQ(categories.size(), 1u);
    const CleanCategory& category = categories.front();
    EXPECT_EQ(category.id, "uninstaller");
    EXPECT_EQ(category.managerTitle, "Uninstaller");
    ASSERT_EQ(category.groups.size(), 4u);
    EXPECT_EQ(category.groups[0].id, "unusedApps");
    // Atlas comes from the App Store as well, so being unused outranks the store when the group is
    // chosen. An application is placed in one group and not in both.
    EXPECT_EQ(namesOf(category.groups[0]), std::vector<std::string>{"Atlas"});
    EXPECT_EQ(category.groups[1].id, "storeApps");
    EXPECT_EQ(namesOf(category.groups[1]), std::vector<std::string>{"Beacon"});
    EXPECT_EQ(category.groups[2].id, "otherApps");
    // The payloads of 90000 and 1000 bytes are far enough apart for the other files not to change
    // the order.
    EXPECT_EQ(namesOf(category.groups[2]), (std::vector<std::string>{"Compass", "Dial"})) << "largest first";
    EXPECT_EQ(category.groups[3].id, "systemApps");
    EXPECT_EQ(namesOf(category.groups[3]), std::vector<std::string>{"Notes"});

    const CleanItem& atlas = category.groups[0].items.front();
    EXPECT_EQ(atlas.id, "app:" + unusedStore.path);
    // The store appears twice, once as its plain name and once with the prefix "store:". Both
    // forms have to be kept together.
    EXPECT_TRUE(atlas.tags.count("unused") && atlas.tags.count("App Store") && atlas.tags.count("store:App Store"));
    EXPECT_TRUE(atlas.tags.count("suspicious")) << "an unsigned application";
    EXPECT_FALSE(atlas.selectedByDefault);
    EXPECT_EQ(std::get<ItemActions::Custom>(atlas.action).actionID, "uninstall");

    const CleanItem& compass = category.groups[2].items.front();
    EXPECT_TRUE(compass.tags.count("Setapp") && compass.tags.count("store:Setapp"));
    ASSERT_TRUE(compass.detail);
    // Searching backwards from position 0 can match at the start and nowhere else, so this checks
    // that the detail line begins with the version and the separator.
    EXPECT_EQ(compass.detail->rfind("1.0 \u00B7 ", 0), 0u) << *compass.detail;
    EXPECT_NE(compass.detail->find("support files"), std::string::npos) << *compass.detail;
    EXPECT_EQ(compass.resources.front().path, setapp.path) << "the bundle resource first";
    // The payload alone is 90000 bytes, so the size has to include more than that one file.
    EXPECT_GT(compass.size, 90000);
    EXPECT_EQ(compass.paths.front(), setapp.path);

    const CleanItem& notes = category.groups[3].items.front();
    EXPECT_EQ(std::get<ItemActions::Custom>(notes.action).actionID, "reset");
    for (const char* tag : {"systemApp", "resetOnly", "reset", "vendor:Apple"})
        EXPECT_TRUE(notes.tags.count(tag)) << tag;
    // A system application may lose its data but not its bundle, so it must not be found by
    // anything that looks for the uninstall tag.
    EXPECT_FALSE(notes.tags.count("uninstall"));
    // The reset form offers the application's data alone: its bundle is neither a resource nor a
    // path, and its caches are.
    EXPECT_TRUE(std::none_of(notes.resources.begin(), notes.resources.end(),
                             [&](const AppResource& r) { return r.path == system.path; }));
    EXPECT_EQ(std::find(notes.paths.begin(), notes.paths.end(), system.path), notes.paths.end());
    EXPECT_TRUE(std::any_of(notes.resources.begin(), notes.resources.end(), [&](const AppResource& r) {
        return r.path == mac.inHome("Library/Caches/com.apple.Notes");
    }));

    EXPECT_EQ(category.note->rfind("Shared files are kept.", 0), 0u);
}

TEST_F(UninstallerScan, UnreadableReceiptsChangeTheNoteAndNoApplicationsMeanNoCategory) {
    // No application has been listed yet. The scan gives no category at all instead of an empty
    // one.
    EXPECT_TRUE(scan().empty());
    // One installed application is enough for the category to exist, and with it the note that the
    // cases below compare.
    installed = {app("Dial", "com.example.dial")};
    // The note names the record that failed.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"com.example.broken"},
         "The package record of com.example.broken could not be read. The files they list are kept. Scan again to "
         "retry."},
        {{"com.example.a", "com.example.b"},
         "The package records of com.example.a, com.example.b could not be read. The files they list are kept. Scan "
         "again to retry."},
        {{"Package records could not be read"},
         "Package records could not be read. The files they list are kept. Scan again to retry."},
    };
    for (const auto& [issues, note] : cases) {
        // The scanner reads the receipts from the fixture when it scans, so changing the issues is
        // enough for the next round.
        receipts.issues = issues;
        const auto categories = scan();
        ASSERT_EQ(categories.size(), 1u);
        EXPECT_EQ(categories.front().note, note);
    }
}

// A system that keeps no installer receipts has no record that could fail, whether or not the
// package tool is installed: the live reader lists nothing and reports nothing.
TEST(UninstallerReceipts, ASystemWithoutReceiptFoldersHasNoUnreadRecords) {
    // This test has no fixture, so it saves and restores the system paths by hand.
    testsupport::FakeLinux linux;
    const platform::SystemPaths previous = platform::SystemPaths::current();
    platform::SystemPaths::setCurrent(platform::SystemPaths{linux.root()});
    EXPECT_FALSE(PackageReceipts::keepsReceipts());
    // The reader is the live one, working against the fake root. The snapshot is a value of its
    // own, so it can be checked after the paths are restored on the next line.
    const auto snapshot = UninstallerScanner::Runtime::live().receipts();
    platform::SystemPaths::setCurrent(previous);
    EXPECT_TRUE(snapshot.issues.empty()) << snapshot.issues.front();
    EXPECT_TRUE(snapshot.records.empty());
}

TEST_F(UninstallerScan, ALinkedBundleIsKeptWithItsReason) {
    const InstalledApp real = app("Dial", "com.example.dial");
    const std::string link = mac.system("/Applications") + "/Linked.app";
    std::filesystem::create_directory_symlink(real.path, link);
    // A copy of the real record with nothing but the path changed, so what is kept back is kept
    // back because of the link.
    InstalledApp linked = real;
    linked.path = link;
    ScanContext context;
    context.home = mac.home();
    // Builds the item directly, without a scan. The list of support files is empty, so the first
    // resource is the bundle itself.
    const CleanItem item =
        UninstallerScanner::item(linked, context, std::vector<AppInventory::SupportEntry>{}, std::nullopt, {}, {});
    ASSERT_FALSE(item.resources.empty());
    // The linked bundle stays visible as a resource with its reason, but it is left out of the
    // paths, which are what would be removed.
    ASSERT_TRUE(item.resources.front().protectionReason);
    EXPECT_EQ(std::find(item.paths.begin(), item.paths.end(), link), item.paths.end()) << "never selected";
}

TEST(UninstallerScanDates, SixMonthsBeforeKeepsTheDayOrTakesTheLastOfAShorterMonth) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // The time zone is set to UTC above, so local and UTC calendar days agree. Months are given
    // from 1 and years in full, while the structure counts months from 0 and years from 1900. Noon
    // keeps the time well away from a change of day.
    const auto at = [](int year, int month, int day) {
        struct tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = 12;
        return std::chrono::system_clock::from_time_t(::timegm(&t));
    };
    // Six months before 31 August would be 31 February. The day drops to the 28th in 2025 and, in
    // the next check, to the 29th in the leap year 2024.
    EXPECT_EQ(UninstallerScanner::sixMonthsBefore(at(2025, 8, 31)), at(2025, 2, 28));
    EXPECT_EQ(UninstallerScanner::sixMonthsBefore(at(2024, 8, 31)), at(2024, 2, 29));
    // Counting back from March passes the turn of the year: month 3 of 2025 becomes month 9 of
    // 2024, and the 15th stays because September has one.
    EXPECT_EQ(UninstallerScanner::sixMonthsBefore(at(2025, 3, 15)), at(2024, 9, 15));
    EXPECT_EQ(UninstallerScanner::sixMonthsBefore(at(2025, 12, 31)), at(2025, 6, 30));
}

}  // namespace uninstaller_scanner_tests
}  // namespace sorvanto

namespace sorvanto {
namespace uninstaller_scanner_tests {

// Scans the same home twice with the same runtime, first with nothing left behind and then with
// the remains of one application, so the difference comes from the files alone.
TEST_F(UninstallerScan, LeftoversScanReportsBothStepsAndNoCategoryWhenNothingIsLeft) {
    LeftoversScanner::Runtime runtime;
    runtime.installedApps = [](const std::string&) { return std::vector<InstalledApp>{}; };
    runtime.appExists = [](const std::string&) { return false; };
    std::vector<ProgressUpdate> updates;
    ScanContext context;
    context.home = mac.home();
    EXPECT_TRUE(
        LeftoversScanner(runtime).scan(context, [&](const ProgressUpdate& u) { updates.push_back(u); }).empty());
    // Two updates have to arrive even when nothing is found, so that progress reaches its end. The
    // count is asserted because the next lines index into the list.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].detail, "Checking leftover ownership");
    EXPECT_EQ(updates[1].fraction, 1.0);

    // Left behind by a removed application in two Library folders: one category, one group.
    mac.fileOfSize(mac.inHome("Library/Application Support/com.example.gone/a"), 4000);
    mac.fileOfSize(mac.inHome("Library/Caches/com.example.gone/b"), 4000);
    // No progress callback is given this time, and the scan has to work without one.
    const auto categories = LeftoversScanner(runtime).scan(context, {});
    ASSERT_EQ(categories.size(), 1u);
    EXPECT_EQ(categories.front().id, "leftovers");
    ASSERT_EQ(categories.front().groups.size(), 1u);
    EXPECT_EQ(categories.front().groups.front().id, "leftovers");
    // Both folders carry the identifier com.example.gone, so they are joined into one item that
    // the user can remove as a whole.
    EXPECT_EQ(categories.front().itemCount(), 1);
}

}  // namespace uninstaller_scanner_tests
}  // namespace sorvanto
