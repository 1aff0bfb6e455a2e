// The application permissions scanner on fixture privacy databases.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "model/ScanAccessError.h"
#include "modules/privacy/AppPermissionsScanner.h"
#include "modules/privacy/tests/PrivacyFixtures.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"
#include "tests/support/Subprocess.h"

namespace sorvanto {
namespace {

namespace fixtures = testsupport::privacy;
using testsupport::FakeMac;

constexpr const char* kTccFolder = "/Library/Application Support/com.apple.TCC";

// A privacy database with the grants given as (service, client, auth_value, client_type).
void privacyDatabase(const std::string& path, const std::vector<std::tuple<std::string, std::string, int, int>>& rows) {
    std::string sql =
        "CREATE TABLE access(service TEXT NOT NULL, client TEXT NOT NULL, client_type INTEGER NOT NULL, auth_value "
        "INTEGER NOT NULL, auth_reason INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (service, client, client_type));";
    // The tuple holds auth_value before client_type, while the insert names client_type first, so
    // the two numbers change places: {..., 2, 0} stores client_type 0 and auth_value 2. The texts
    // go in unescaped, so a row must not hold a single quote, and the primary key forbids the same
    // service, client and type twice.
    for (const auto& [service, client, auth, type] : rows) {
        sql += "INSERT INTO access(service, client, client_type, auth_value) VALUES('" + service + "', '" + client +
               "', " + std::to_string(type) + ", " + std::to_string(auth) + ");";
    }
    fixtures::execute(path, sql);
}

// Gives each test a fake root with paths for a user and a system privacy database. The database
// files themselves appear only when a test writes them, which lets a test run with none, one or
// both.
class AppPermissionsScannerTest : public ::testing::Test {
protected:
    // The current paths are set through a static call and outlive the test object, so TearDown
    // must put the default back; otherwise later tests would look below a root that is gone.
    void SetUp() override { platform::SystemPaths::setCurrent({mac.root()}); }
    void TearDown() override { platform::SystemPaths::setCurrent({}); }

    // Replaces the two lookups that would depend on the machine, the system extensions and the
    // installed applications. The extension lookup captures this to count its calls, so the
    // scanner must not outlive the test. runtime.run stays as it is unless a test swaps it for
    // fixed output.
    AppPermissionsScanner scanner() {
        AppPermissionsScanner scanner;
        scanner.systemExtensions = [this] {
            ++extensionReads;
            return std::set<std::string>{"com.example.guard.extension"};
        };
        // Just one identifier resolves to an application; the others get no result, which
        // exercises the fallback name and icon.
        scanner.runtime.appLookup = [](const std::string& id) -> std::optional<AppLookup::App> {
            if (id == "com.example.Recorder") return AppLookup::App{"Recorder", "/Applications/Recorder.app"};
            return std::nullopt;
        };
        return scanner;
    }
    std::vector<CleanCategory> scan(const AppPermissionsScanner& scanner) {
        ScanContext context;
        context.home = mac.home();
        return scanner.scan(context, {});
    }

    // Must stay declared before user and system, whose initializers call it; members are
    // initialized in the order of declaration.
    FakeMac mac;
    int extensionReads = 0;
    // inHome is given a relative path here, so substr(1) drops the constant's leading slash.
    std::string user = mac.folder(mac.inHome(std::string(kTccFolder).substr(1))) + "/TCC.db";
    std::string system = mac.folder(mac.system(kTccFolder)) + "/TCC.db";
};

TEST_F(AppPermissionsScannerTest, WithoutDatabasesThereIsNoCategory) {
    EXPECT_TRUE(scan(scanner()).empty());
    // With no grants to classify, the extension list must not be read at all.
    EXPECT_EQ(extensionReads, 0);
}

TEST_F(AppPermissionsScannerTest, GroupsGrantsByServiceWithResetCommandsOrTheSettingsRoute) {
    // Only the first row may lead to an item. The microphone rows all have to be dropped, among
    // them an Apple client, one with auth_value 0 and a client path of type 1, so no microphone
    // group is expected below. The last row names a service the scanner doesn't know.
    privacyDatabase(user, {{"kTCCServiceCamera", "com.example.Recorder", 2, 0},
                           {"kTCCServiceMicrophone", "com.apple.Safari", 2, 0},
                           {"kTCCServiceMicrophone", "com.quendrel.Sorvanto", 2, 0},
                           {"kTCCServiceMicrophone", "com.example.denied", 0, 0},
                           {"kTCCServiceMicrophone", "/usr/local/bin/tool", 2, 1},
                           {"kTCCServiceUnknownThing", "com.example.Recorder", 2, 0}});
    // The Recorder's camera grant is in both databases and must come out once: one camera row
    // above and three here give the three items checked below, not four.
    privacyDatabase(system, {{"kTCCServiceCamera", "com.example.Recorder", 2, 0},
                             {"kTCCServiceCamera", "com.example.Another", 2, 0},
                             {"kTCCServiceSystemPolicyAllFiles", "com.example.Backup", 2, 0},
                             {"kTCCServiceEndpointSecurityClient", "com.example.guard.extension", 2, 0},
                             {"kTCCServiceCamera", "com.example.guard.extension", 2, 0}});
    const auto categories = scan(scanner());
    ASSERT_EQ(categories.size(), 1u);
    const auto& category = categories.front();
    EXPECT_EQ(category.id, "permissions");
    std::vector<std::string> groups;
    for (const auto& group : category.groups) groups.push_back(group.id);
    // The order is neither that of the rows nor alphabetical: full disk access comes first
    // although its row was written after camera rows.
    EXPECT_EQ(groups, (std::vector<std::string>{"kTCCServiceSystemPolicyAllFiles", "kTCCServiceCamera",
                                                "kTCCServiceEndpointSecurityClient"}));
    // The extension holds two grants, yet one read of the list serves the whole scan.
    EXPECT_EQ(extensionReads, 1);

    const auto& camera = category.groups[1].items;
    ASSERT_EQ(camera.size(), 3u);
    // The id joins service and client, which keeps it distinct when one application holds several
    // grants. The lookup knows no such application, so the identifier serves as the name and the
    // icon is a generic symbol.
    EXPECT_EQ(camera[0].id, "tcc:kTCCServiceCamera:com.example.Another");
    EXPECT_EQ(camera[0].name, "com.example.Another");
    EXPECT_EQ(camera[0].icon, ItemIcon{ItemIcons::Symbol{"app"}});
    EXPECT_EQ(camera[1].name, "Recorder");
    EXPECT_EQ(camera[1].icon, ItemIcon{ItemIcons::File{"/Applications/Recorder.app"}});
    EXPECT_EQ(camera[1].tags, (std::set<std::string>{"permission"}));
    // A system extension holds the camera like any application: only the two settings-only
    // services take the settings route.
    EXPECT_EQ(camera[2].detail, "com.example.guard.extension");
    // The service loses its "kTCCService" prefix, as tccutil expects, and the client is passed as
    // well; without it tccutil would reset the service for every application.
    const ItemAction reset =
        ItemActions::Command{{"/usr/bin/tccutil", "reset", "Camera", "com.example.guard.extension"}, false};
    EXPECT_EQ(camera[2].action, reset);

    // An ordinary application's full disk access can still be reset by command; the settings route
    // is expected below for the extension's endpoint security grant.
    const ItemAction fullDisk =
        ItemActions::Command{{"/usr/bin/tccutil", "reset", "SystemPolicyAllFiles", "com.example.Backup"}, false};
    EXPECT_EQ(category.groups[0].items.front().action, fullDisk);
    const auto& guard = category.groups[2].items.front();
    const ItemAction settings = ItemActions::Custom{"privacy|-|settings:fullDiskAccess"};
    EXPECT_EQ(guard.action, settings);
    EXPECT_EQ(guard.detail, "com.example.guard.extension · System extension");
    EXPECT_TRUE(guard.selectionReason.has_value());
}

TEST_F(AppPermissionsScannerTest, MalformedRowsAreIgnoredAndUnreadableDatabasesFailTheScan) {
    auto withOutput = scanner();
    withOutput.databasePaths = std::vector<std::string>{user};
    mac.file(user, "placeholder");
    withOutput.runtime.run = [](const std::string&, const std::vector<std::string>&, double) {
        // Four lines, one item: the first has an empty client, the second an empty service and the
        // third no separator. The last is split at its first '|' only, so the client keeps the
        // second one and reads "com.example.with|bar".
        return CommandRunner::Result{0,
                                     "kTCCServiceCamera|\n|com.example.x\nno separator\n"
                                     "kTCCServiceCamera|com.example.with|bar\n"};
    };
    const auto categories = scan(withOutput);
    ASSERT_EQ(categories.size(), 1u);
    ASSERT_EQ(categories.front().allItems().size(), 1u);
    EXPECT_EQ(categories.front().allItems().front().detail, "com.example.with|bar");

    auto failing = scanner();
    failing.databasePaths = std::vector<std::string>{user};
    failing.runtime.run = [](const std::string&, const std::vector<std::string>&, double) {
        // A non-zero status has to raise an error; read as empty output it would look like a
        // database without grants.
        return CommandRunner::Result{1, "Error: file is not a database"};
    };
    // Reaching ADD_FAILURE means that the scan returned normally. An exception of another type
    // isn't caught here and fails the test through the framework.
    try {
        scan(failing);
        ADD_FAILURE() << "scanned";
    } catch (const ScanAccessError& error) {
        EXPECT_EQ(error.path(), user);
    }
}

// The privacy database is outside input: a view in its place may call the sqlite3 program's
// edit(), which runs a command. The read refuses it and the scan fails on that database.
TEST_F(AppPermissionsScannerTest, AHostileDatabaseCannotRunACommandThroughTheSqlite3Program) {
    const auto marker = mac.inHome("edit-ran");
    // The view bears the table's name and offers the four columns of a grant, so only its kind
    // gives it away. The doubled quotes put the marker's path inside the SQL string handed to
    // edit().
    fixtures::execute(user,
                      "CREATE TABLE grants(service, client, auth_value, client_type); INSERT INTO grants "
                      "VALUES ('kTCCServiceCamera', 'com.example.Recorder', 2, 0); CREATE VIEW access AS "
                      "SELECT service, edit(client, 'touch ''" +
                          marker + "''') AS client, auth_value, client_type FROM grants;");
    auto reader = scanner();
    reader.databasePaths = std::vector<std::string>{user};
    try {
        scan(reader);
        ADD_FAILURE() << "scanned";
    } catch (const ScanAccessError& error) {
        EXPECT_EQ(error.path(), user);
    }
    struct stat status {};
    // The error alone would not be enough, since the command could have run before the read
    // failed; the absent marker shows that the view was never evaluated.
    EXPECT_NE(::lstat(marker.c_str(), &status), 0);
}

// Run by a user without privileges, whom the folder's permissions stop (root would read it).
TEST(AppPermissionsScannerAccessTest, AFolderThatCannotBeListedFailsTheScan) {
    // The callback reports through its exit status: 0 is the expected error, 10 a failed chmod, 11
    // a scan that raised nothing, 12 an error naming another path and 13 any other exception.
    const int status = testsupport::runUnprivileged([] {
        ::setenv("TMPDIR", "/tmp", 1);
        // Built inside the callback so that the unprivileged user owns the tree and may change the
        // folder's mode.
        FakeMac mac;
        const auto folder = mac.folder(mac.inHome("Library/Application Support/com.apple.TCC"));
        AppPermissionsScanner scanner;
        scanner.databasePaths = std::vector<std::string>{folder + "/TCC.db"};
        // With mode 0 even looking up TCC.db is denied, which must not be taken for a missing
        // database. The mode is restored before mac goes out of scope, because its owner couldn't
        // list the folder either.
        if (::chmod(folder.c_str(), 0) != 0) return 10;
        int result = 11;
        try {
            ScanContext context;
            context.home = mac.home();
            scanner.scan(context, {});
        } catch (const ScanAccessError& error) {
            // The error must name the folder, the place where access is lacking, and not the
            // database inside it.
            result = error.path() == folder ? 0 : 12;
        } catch (...) {
            result = 13;
        }
        ::chmod(folder.c_str(), 0755);
        return result;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(AppPermissionsScannerTest, OnlyActivatedSystemExtensionsCount) {
    // Of the three entries only the first counts: the second is in another state, and the third is
    // activated but has an integer as its identifier, which is skipped without spoiling the rest.
    const auto database =
        mac.file(mac.system("/Library/SystemExtensions/db.plist"),
                 FakeMac::xmlPropertyList("<key>extensions</key><array>"
                                          "<dict><key>identifier</key><string>com.example.on</string><key>state</key>"
                                          "<string>activated_enabled</string></dict>"
                                          "<dict><key>identifier</key><string>com.example.off</string><key>state</key>"
                                          "<string>terminated_waiting_to_uninstall_on_reboot</string></dict>"
                                          "<dict><key>identifier</key><integer>3</integer><key>state</key>"
                                          "<string>activated_enabled</string></dict>"
                                          "</array>"));
    EXPECT_EQ(SystemExtensionClients::identifiers(database), (std::set<std::string>{"com.example.on"}));
    // Uses a scanner with its default lookup, not the fixture's, to show that it finds the same
    // file through the paths set in SetUp.
    EXPECT_EQ(AppPermissionsScanner().systemExtensions(), (std::set<std::string>{"com.example.on"}));
    // A damaged or missing list gives an empty set and no exception.
    EXPECT_TRUE(SystemExtensionClients::identifiers(mac.file(mac.inHome("bad.plist"), "not a plist")).empty());
    EXPECT_TRUE(SystemExtensionClients::identifiers(mac.inHome("missing.plist")).empty());
}

}  // namespace
}  // namespace sorvanto
