/*
 * Builds application bundles in a fake Mac file tree and checks the record that loading one of
 * them yields, then checks the cache that sits over the same loading for system applications. What
 * a bundle's files cannot tell, such as file flags, the last-used date and application groups,
 * reaches the loader through a runtime object whose callbacks a test replaces before it loads. A
 * bundle that cannot be turned into a record gives an empty optional, so the tests assert on the
 * optional before they read fields. The cache tests load one path repeatedly, change the property
 * list on disk in between, and compare the stored stamp and record with what comes back.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "modules/applications/AppInventory.h"
#include "modules/applications/SystemAppCache.h"
#include "modules/applications/tests/InventoryFixture.h"
#include "platform/FileFlags.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {
namespace {

using testsupport::AppSpec;
using testsupport::FakeMac;

class AppInventoryLoad : public testsupport::InventoryTest {};

// The values differ from one another so that a mix-up of fields would show: the short version
// 2.4.1 must land in version and 2410 in build, and the display name "Example Editor" must win
// over the folder name "Editor".
TEST_F(AppInventoryLoad, ReadsTheFieldsOfTheInfoPlist) {
    const auto path = mac.app(applications(), AppSpec{
                                                  .name = "Editor",
                                                  .bundleIdentifier = "com.example.Editor",
                                                  .shortVersion = "2.4.1",
                                                  .version = "2410",
                                                  .executable = "EditorMain",
                                                  .extraStrings = {{"SUFeedURL", "https://example.com/appcast.xml"},
                                                                   {"SUDefaultsDomain", "com.example.Editor.updates"},
                                                                   {"CFBundleDisplayName", "Example Editor"}},
                                              });
    const auto app = AppInventory::load(path, quietRuntime());
    ASSERT_TRUE(app);
    EXPECT_EQ(app->path, path);
    EXPECT_EQ(app->name, "Example Editor");
    EXPECT_EQ(app->bundleID, "com.example.Editor");
    EXPECT_EQ(app->version, "2.4.1");
    EXPECT_EQ(app->build, "2410");
    EXPECT_FALSE(app->isAppStore);
    // An absent store is an empty optional, not an empty string. This bundle has no receipt and
    // nothing in its name or folder that points to a store.
    EXPECT_EQ(app->store, std::nullopt);
    EXPECT_EQ(app->appcastFeed, "https://example.com/appcast.xml");
    EXPECT_EQ(app->appcastDefaultsDomain, "com.example.Editor.updates");
    EXPECT_EQ(app->executableName, "EditorMain");
    EXPECT_FALSE(app->isAppleSystemApp);
    EXPECT_FALSE(app->isElectron);
    EXPECT_FALSE(app->bundlesAppcast);
    EXPECT_TRUE(app->relatedBundleIDs.empty());
    EXPECT_EQ(app->lastUsed, std::nullopt);

    // The binary format reads the same.
    const auto binary =
        mac.app(mac.inHome("Applications"),
                AppSpec{.name = "Binary", .bundleIdentifier = "com.example.Binary", .binaryPlist = true});
    const auto binaryApp = AppInventory::load(binary, quietRuntime());
    ASSERT_TRUE(binaryApp);
    EXPECT_EQ(binaryApp->bundleID, "com.example.Binary");
    // The spec names no version, so the expected 1.0 is what the fixture writes by default.
    EXPECT_EQ(binaryApp->version, "1.0");
}

// Table of property list bodies. The identifier is the one field a record cannot do without: an
// absent one or one of the wrong type gives no record, while an empty string counts as present.
// Every other defect in the table falls back to another value or leaves its field empty.
TEST_F(AppInventoryLoad, InfoPlistEdgeCases) {
    struct Case {
        std::string label;
        // Differs from row to row because the bundles all land in the same applications folder
        // within one test. It also serves as the expected name where the property list supplies
        // none.
        std::string folderName;
        std::string body;
        bool loads;
        // Left empty in the rows that expect no record, since there is nothing to look at then.
        std::function<void(const InstalledApp&)> check;
    };
    const std::vector<Case> cases = {
        {"no identifier", "Thing", "<key>CFBundleName</key><string>Thing</string>", false, {}},
        {"identifier of another type", "Thing2", "<key>CFBundleIdentifier</key><integer>3</integer>", false, {}},
        {"empty identifier is accepted", "Empty", "<key>CFBundleIdentifier</key><string></string>", true,
         [](const InstalledApp& app) { EXPECT_EQ(app.bundleID, ""); }},
        {"blank display name falls to the bundle name", "Blank",
         "<key>CFBundleIdentifier</key><string>com.example.blank</string>"
         "<key>CFBundleDisplayName</key><string> \t </string><key>CFBundleName</key><string>Editor</string>",
         true, [](const InstalledApp& app) { EXPECT_EQ(app.name, "Editor"); }},
        {"no names give the folder name", "Foo Bar", "<key>CFBundleIdentifier</key><string>com.example.foo</string>",
         true, [](const InstalledApp& app) { EXPECT_EQ(app.name, "Foo Bar"); }},
        {"only spaces and tabs are trimmed", "Trim",
         "<key>CFBundleIdentifier</key><string>com.example.trim</string>"
         "<key>CFBundleDisplayName</key><string>\t Editor\n</string>",
         true, [](const InstalledApp& app) { EXPECT_EQ(app.name, "Editor\n"); }},
        {"executable with a slash", "Slash",
         "<key>CFBundleIdentifier</key><string>com.example.slash</string>"
         "<key>CFBundleExecutable</key><string>MacOS/tool</string>",
         true, [](const InstalledApp& app) { EXPECT_EQ(app.executableName, std::nullopt); }},
        {"empty executable", "NoExec",
         "<key>CFBundleIdentifier</key><string>com.example.noexec</string>"
         "<key>CFBundleExecutable</key><string></string>",
         true, [](const InstalledApp& app) { EXPECT_EQ(app.executableName, std::nullopt); }},
        {"empty feed is present, empty domain is absent", "Feeds",
         "<key>CFBundleIdentifier</key><string>com.example.feeds</string>"
         "<key>SUFeedURL</key><string></string><key>SUDefaultsDomain</key><string></string>",
         true,
         [](const InstalledApp& app) {
             // The two update fields treat an empty string differently: the feed keeps it as a
             // present value, the defaults domain turns it into an absent one. Code that tests the
             // feed for presence must therefore still cope with an empty string.
             EXPECT_EQ(app.appcastFeed, std::optional<std::string>(""));
             EXPECT_EQ(app.appcastDefaultsDomain, std::nullopt);
         }},
        {"values of the wrong type are missing", "Types",
         "<key>CFBundleIdentifier</key><string>com.example.types</string>"
         "<key>CFBundleVersion</key><integer>12</integer><key>CFBundleShortVersionString</key><real>1.5</real>"
         "<key>SUFeedURL</key><true/><key>CFBundleName</key><array/>",
         true,
         [](const InstalledApp& app) {
             // The integer 12 is not converted to the text "12"; a value of another type counts as
             // absent. Absent versions read as empty strings, whereas an absent feed is an empty
             // optional.
             EXPECT_EQ(app.build, "");
             EXPECT_EQ(app.version, "");
             EXPECT_EQ(app.appcastFeed, std::nullopt);
             // The bundle name is an array and no display name is given, so the name falls through
             // to the folder, "Types".
             EXPECT_EQ(app.name, "Types");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto path = rawApp(applications(), c.folderName, c.body);
        const auto app = AppInventory::load(path, quietRuntime());
        // A mismatch here leaves the whole test, so the rows after it do not run; the trace above
        // names the row that stopped it.
        ASSERT_EQ(app.has_value(), c.loads);
        // Calling an empty std::function throws, hence the test of check as well as of the record.
        if (app && c.check) c.check(*app);
    }
}

// Goes through the ways in which the property list, or the bundle around it, can be unusable. The
// result is an empty optional in each case, and an exception escaping from the loader would fail
// the test too.
TEST_F(AppInventoryLoad, UnreadableAndHostileInfoPlistsGiveNoRecord) {
    // Not a property list at all.
    const auto broken = mac.app(applications(), AppSpec{.name = "Broken", .infoPlist = std::string("{not a plist")});
    EXPECT_FALSE(AppInventory::load(broken, quietRuntime()));

    // A property list that is not a dictionary.
    const auto array =
        mac.app(applications(), AppSpec{.name = "Array", .infoPlist = std::string("<plist><array/></plist>")});
    EXPECT_FALSE(AppInventory::load(array, quietRuntime()));

    // Larger than the limit: refused before it is parsed, however valid it is.
    std::string padding(AppInventory::kInfoPlistLimit, 'x');
    // The padding alone is as long as the limit, so the markup around it pushes the file over,
    // whatever value the limit has. The identifier is valid, which leaves the size as the reason
    // for the refusal.
    const auto huge = rawApp(applications(), "Huge",
                             "<key>CFBundleIdentifier</key><string>com.example.huge</string>"
                             "<key>Padding</key><string>" +
                                 padding + "</string>");
    EXPECT_FALSE(AppInventory::load(huge, quietRuntime()));

    // A pipe in place of the Info.plist neither hangs the read nor counts as a file.
    const auto piped = mac.folder(applications() + "/Piped.app/Contents");
    // Opening a pipe for reading normally blocks until a writer appears, and none does here. A
    // loader that opened it like a regular file would stall the test run instead of failing an
    // expectation.
    ASSERT_EQ(::mkfifo((piped + "/Info.plist").c_str(), 0644), 0);
    EXPECT_FALSE(AppInventory::load(applications() + "/Piped.app", quietRuntime()));

    // No bundle there at all, or a plain file named like one.
    EXPECT_FALSE(AppInventory::load(applications() + "/Missing.app", quietRuntime()));
    // Looking for an entry below a regular file fails with a different error from looking below a
    // path that does not exist, so both are tried.
    mac.file(applications() + "/File.app", "x");
    EXPECT_FALSE(AppInventory::load(applications() + "/File.app", quietRuntime()));
}

// The real bundle lies outside the applications folder, so its path and the link's cannot be
// confused. The identifier can be read only through the link, yet the record must carry the link's
// path, the one the caller asked about.
TEST_F(AppInventoryLoad, SymlinkedBundleIsReadThroughTheLinkAndKeepsItsPath) {
    const auto real = app(mac.system("/Users/Shared"), "Linked", "com.example.linked");
    const auto link = mac.symlink(real, applications() + "/Linked.app");
    const auto loaded = AppInventory::load(link, quietRuntime());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->path, link);
    EXPECT_EQ(loaded->bundleID, "com.example.linked");
}

// Checks the store label, the App Store flag and the system flag together, because they interact.
// A receipt wins over the Setapp folder and over the "macOS" label, but it does not clear the
// system flag: Books is both an App Store and a system application. To count as part of the system
// a bundle needs the com.apple. prefix and also either a place in the system folder or the
// restricted flag; the rows with one half of that expect false.
TEST_F(AppInventoryLoad, StoreAndSystemApplicationFacts) {
    struct Case {
        std::string label;
        // Builds the bundle when the loop reaches the row, not while the table is being set up,
        // and returns the path to load.
        std::function<std::string()> make;
        // What the fileFlags callback reports for whatever path it is asked about in this row.
        std::uint32_t flags;
        std::optional<std::string> store;
        bool isAppStore;
        bool isSystem;
    };
    const std::string setapp = applications() + "/Setapp";
    const std::vector<Case> cases = {
        {"receipt",
         [&] {
             auto path = app(applications(), "Notes Plus", "com.example.notes");
             mac.appStoreReceipt(path);
             return path;
         },
         0, "App Store", true, false},
        {"Setapp folder with a receipt",
         [&] {
             // The folder by itself would give "Setapp", as the next row shows; the receipt is
             // what turns the answer into "App Store".
             auto path = app(setapp, "Receipted", "com.example.receipted");
             mac.appStoreReceipt(path);
             return path;
         },
         0, "App Store", true, false},
        {"Setapp folder", [&] { return app(setapp, "Planner", "com.example.planner"); }, 0, "Setapp", false, false},
        {"Steam in the path", [&] { return app(applications(), "Steam Link", "com.example.link"); }, 0, "Steam", false,
         false},
        {"steam_appid.txt",
         [&] {
             // Neither the folder nor the bundle name mentions Steam, so the marker file beside
             // the executable has to supply the answer.
             auto path = app(mac.inHome("Games"), "Quest", "com.example.quest");
             mac.file(path + "/Contents/MacOS/steam_appid.txt", "480");
             return path;
         },
         0, "Steam", false, false},
        {"wrapped iPhone application",
         [&] {
             return mac.wrappedApp(applications(), AppSpec{.name = "Pocket", .bundleIdentifier = "com.example.pocket"});
         },
         0, "App Store", true, false},
        {"Apple application of the system", [&] { return app(systemApplications(), "Calendar", "com.apple.iCal"); }, 0,
         "macOS", false, true},
        {"Apple application in /Applications protected by the restricted flag",
         [&] { return app(applications(), "Safari", "com.apple.Safari"); }, FileFlags::kSystemRestricted, "macOS",
         false, true},
        {"Apple application in /Applications without the flag",
         [&] { return app(applications(), "Xcode", "com.apple.dt.Xcode"); }, 0, std::nullopt, false, false},
        {"Apple App Store application in /Applications",
         [&] {
             // The Apple prefix alone does not make a system application: the row reports no flags
             // and the bundle lies outside the system folder, so the receipt decides the store and
             // the system flag stays false.
             auto path = app(applications(), "Pages", "com.apple.iWork.Pages");
             mac.appStoreReceipt(path);
             return path;
         },
         0, "App Store", true, false},
        {"Apple system application with a receipt",
         [&] {
             auto path = app(systemApplications(), "Books", "com.apple.iBooksX");
             mac.appStoreReceipt(path);
             return path;
         },
         0, "App Store", true, true},
        {"another maker under /System/Applications",
         [&] { return app(systemApplications(), "Intruder", "com.example.intruder"); }, FileFlags::kSystemRestricted,
         std::nullopt, false, false},
        {"prefix is case-sensitive", [&] { return app(applications(), "Odd", "com.Apple.odd"); },
         FileFlags::kSystemRestricted, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh runtime for each row, because the callback set below holds a reference to the
        // row's own list of asked paths.
        auto runtime = quietRuntime();
        std::vector<std::string> asked;
        // Notes each path before answering, so the end of the loop can tell whether the loader
        // asked at all.
        runtime.fileFlags = [&](const std::string& path) {
            asked.push_back(path);
            return std::optional<std::uint32_t>(c.flags);
        };
        const auto path = c.make();
        const auto loaded = AppInventory::load(path, runtime);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->store, c.store);
        EXPECT_EQ(loaded->isAppStore, c.isAppStore);
        EXPECT_EQ(loaded->isAppleSystemApp, c.isSystem);
        // The flag is asked for only for Apple applications outside the system folder.
        const bool apple = loaded->bundleID.rfind("com.apple.", 0) == 0;
        // The trailing slash ties the match to the folder itself; a sibling whose name merely
        // begins the same way would not count.
        const bool underSystem = path.rfind(systemApplications() + "/", 0) == 0;
        // Safari in /Applications has the prefix and lies outside the system folder, so the
        // callback must have been asked. Calendar lies inside it and com.Apple.odd does not match
        // the prefix, so for both the list must stay empty.
        EXPECT_EQ(!asked.empty(), apple && !underSystem);
    }
}

// Three bundles share one runtime. Framework detection goes by exact name: "Electron Framework"
// sets the Electron flag, "Sparkle" sets the appcast flag, and a framework called just "Electron"
// sets neither.
TEST_F(AppInventoryLoad, EmbeddedFrameworksAndInjectedFacts) {
    const auto electron = app(applications(), "Chat", "com.example.chat");
    mac.framework(electron, "Electron Framework");
    const auto updating = app(applications(), "Updating", "com.example.updating");
    mac.framework(updating, "Sparkle");
    const auto other = app(applications(), "Other", "com.example.other");
    mac.framework(other, "Electron");  // not the Electron framework's name

    auto runtime = quietRuntime();
    const Date used = dateFromUnixSeconds(1700000000);
    // Both callbacks answer by path, so the date and the groups arrive only if the loader hands
    // over the path of the bundle it is loading.
    runtime.lastUsedDate = [&](const std::string& path) -> std::optional<Date> {
        return path == electron ? std::optional<Date>(used) : std::nullopt;
    };
    runtime.applicationGroups = [&](const std::string& path) {
        return path == electron ? std::set<std::string>{"ABCDE12345.com.example.shared"} : std::set<std::string>{};
    };

    const auto chat = AppInventory::load(electron, runtime);
    ASSERT_TRUE(chat);
    EXPECT_TRUE(chat->isElectron);
    EXPECT_FALSE(chat->bundlesAppcast);
    EXPECT_EQ(chat->lastUsed, used);
    EXPECT_EQ(chat->applicationGroups, std::set<std::string>{"ABCDE12345.com.example.shared"});

    const auto updater = AppInventory::load(updating, runtime);
    ASSERT_TRUE(updater);
    EXPECT_TRUE(updater->bundlesAppcast);
    EXPECT_FALSE(updater->isElectron);

    const auto plain = AppInventory::load(other, runtime);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->isElectron);
    EXPECT_FALSE(plain->bundlesAppcast);
}

// Of the twelve bundles planted below, six contribute an identifier, and because two of those
// share one, the result holds five. The others are left out by depth, extension case, folder,
// nesting inside a found bundle, a symbolic link, or the lack of an identifier.
TEST_F(AppInventoryLoad, RelatedBundlesInTheFiveFolders) {
    const auto host = app(applications(), "Host", "com.example.host");
    // Plants a bundle under the host. The folder is relative to the host, and the extension is a
    // separate argument because it decides whether the walk takes the bundle.
    auto nested = [&](const std::string& folder, const std::string& name, const std::string& extension,
                      const std::string& identifier) {
        return mac.app(host + "/" + folder,
                       AppSpec{.name = name, .bundleIdentifier = identifier, .extension = extension});
    };
    nested("Contents/Library/LoginItems", "Helper", "app", "com.example.host.login");
    nested("Contents/XPCServices", "Fetcher", "xpc", "com.example.host.fetcher");
    nested("Contents/PlugIns/Sub", "Ext", "appex", "com.example.host.ext");    // one level below
    nested("Contents/PlugIns/a/b", "Deep", "appex", "com.example.host.deep");  // too deep
    nested("Contents/Extensions", "Widget", "appex", "com.example.host.widget");
    nested("Contents/Helpers", "Shouting", "APP", "com.example.host.shouting");  // case-sensitive
    const auto helper = nested("Contents/Helpers", "Agent", "app", "com.example.host.agent");
    // Cuts the host's path and the slash after it from the helper's, leaving
    // "Contents/Helpers/Agent.app", because nested puts the host's path in front again.
    nested(helper.substr(host.size() + 1) + "/Contents/Library/LoginItems", "Inner", "app",
           "com.example.host.inner");                                           // inside a found bundle: not examined
    nested("Contents/Frameworks", "Framed", "app", "com.example.host.framed");  // not one of the folders
    nested("Contents/Helpers", "Twin", "xpc", "com.example.host.agent");        // counted once
    // A link to a folder of bundles is not followed.
    const auto elsewhere = mac.folder(mac.system("/Users/Shared/Plugins"));
    // This bundle lies outside the host and would be reached only through the link made next. Its
    // extension and identifier are otherwise acceptable, so its absence from the result comes down
    // to the link.
    mac.app(elsewhere, AppSpec{.name = "Linked", .bundleIdentifier = "com.example.host.linked", .extension = "appex"});
    mac.symlink(elsewhere, host + "/Contents/PlugIns/Linked");
    // A bundle without an identifier adds nothing.
    mac.app(host + "/Contents/PlugIns",
            AppSpec{.name = "Nameless", .extension = "appex", .infoPlist = FakeMac::xmlPropertyList("")});

    EXPECT_EQ(AppInventory::relatedBundleIDs(host),
              (std::set<std::string>{"com.example.host.login", "com.example.host.fetcher", "com.example.host.ext",
                                     "com.example.host.widget", "com.example.host.agent"}));
    const auto loaded = AppInventory::load(host, quietRuntime());
    ASSERT_TRUE(loaded);
    // The record takes its set from the same rules as the direct call, so the two must agree for
    // an unchanged tree.
    EXPECT_EQ(loaded->relatedBundleIDs, AppInventory::relatedBundleIDs(host));
    // No nested bundle carries the host's own identifier, so finding it in the set would mean the
    // host had been counted as related to itself.
    EXPECT_FALSE(loaded->relatedBundleIDs.count(loaded->bundleID));
}

// An empty set can also mean that the walk was stopped, so a caller that may be cancelled must not
// read it as proof that there are no related bundles.
TEST_F(AppInventoryLoad, RelatedBundlesOfACancelledTaskAreNotWalked) {
    const auto host = app(applications(), "Host", "com.example.host");
    // A bundle that an uncancelled walk would find; without it the empty result would prove
    // nothing.
    mac.app(host + "/Contents/XPCServices",
            AppSpec{.name = "S", .bundleIdentifier = "com.example.s", .extension = "xpc"});
    std::stop_source stop;
    stop.request_stop();
    // relatedBundleIDs takes no stop token, so it learns of the stop from the context this scope
    // makes current. The scope has to stay alive across the call, and the stop is requested
    // beforehand so that the outcome does not depend on timing.
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    EXPECT_TRUE(AppInventory::relatedBundleIDs(host).empty());
}

// Private sits one level below PlugIns, a depth the walk otherwise covers, so the first bundle
// would be found if the folder were listed. The second lies beside the folder and shows that one
// blocked folder does not end the walk.
TEST_F(AppInventoryLoad, ProtectedNestedFoldersAreNotEnteredWithoutFullDiskAccess) {
    const auto host = app(applications(), "Host", "com.example.host");
    mac.app(host + "/Contents/PlugIns/Private",
            AppSpec{.name = "P", .bundleIdentifier = "com.example.p", .extension = "appex"});
    mac.app(host + "/Contents/PlugIns",
            AppSpec{.name = "Q", .bundleIdentifier = "com.example.q", .extension = "appex"});
    const std::string blocked = host + "/Contents/PlugIns/Private";
    // Blocks the listing of exactly one folder and leaves other access open, so the walk has to
    // consult the listing rule before it enters a folder. The path is captured by value, which
    // keeps the installed policy independent of the local string.
    AccessPolicy::install(AccessPolicy{
        .blocksListing = [blocked](std::string_view path) { return path == blocked; },
        .blocksAccess = [](std::string_view) { return false; },
    });
    EXPECT_EQ(AppInventory::relatedBundleIDs(host), std::set<std::string>{"com.example.q"});
}

class SystemAppCacheTest : public testsupport::InventoryTest {};

// Makes use of the cache visible by changing the text on disk while keeping what the stamp looks
// at. The name then tells where a record came from: "ClockA" is the cached one, "ClockB" a fresh
// read.
TEST_F(SystemAppCacheTest, ReusesTheRecordWhileTheInfoPlistIsUnchanged) {
    const auto path = rawApp(systemApplications(), "Clock",
                             "<key>CFBundleIdentifier</key><string>com.apple.clock</string>"
                             "<key>CFBundleName</key><string>ClockA</string>");
    auto runtime = quietRuntime();
    // Gives a different date for each lookup, 1000 seconds, then 1001 and so on, so a date kept
    // from the cache can be told from one looked up again.
    std::atomic<int> lookups{0};
    runtime.lastUsedDate = [&](const std::string&) -> std::optional<Date> {
        return dateFromUnixSeconds(1000 + lookups++);
    };

    const auto first = SystemAppCache::load(path, runtime);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "ClockA");
    ASSERT_TRUE(SystemAppCache::cache().get(path));
    // An entry pairs the stamp taken from the property list with the record; a later load compares
    // that stamp with the current one.
    EXPECT_EQ(SystemAppCache::cache().get(path)->first, SystemAppCache::stamp(path));

    // Same size, same inode, same modification time: the stamp does not change, so the cached
    // record comes back although the text differs; only the last-used date is fresh.
    const std::string info = path + "/Contents/Info.plist";
    // Taken before the overwrite, because writing moves the modification time that has to be put
    // back afterwards.
    struct stat before {};
    ASSERT_EQ(::lstat(info.c_str(), &before), 0);
    {
        std::string text = FakeMac::xmlPropertyList(
            "<key>CFBundleIdentifier</key><string>com.apple.clock</string>"
            "<key>CFBundleName</key><string>ClockB</string>");
        // Opened for writing in place, without truncating or replacing the file, so the inode
        // stays the same. "ClockA" and "ClockB" have equal length, so writing from offset 0 covers
        // the old text exactly and the size holds as well.
        const int fd = ::open(info.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        const timespec times[2] = {before.st_atim, before.st_mtim};
        // Restores both times to the nanosecond. The inode's change time cannot be set this way
        // and does move, so a stamp that included it would make the next load return "ClockB".
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    }
    const auto second = SystemAppCache::load(path, runtime);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name, "ClockA");
    EXPECT_NE(second->lastUsed, first->lastUsed);
    // Evens out the one field that is allowed to differ, so a single comparison covers the rest of
    // the record.
    InstalledApp withoutDate = *second;
    withoutDate.lastUsed = first->lastUsed;
    EXPECT_EQ(withoutDate, *first);

    // A new modification time forces a fresh load, which replaces the entry.
    mac.setTimes(info, before.st_mtim.tv_sec + 10);
    // The text has said "ClockB" since the overwrite; it is the modification time, now ten seconds
    // later, that makes the stamp differ and the cache read it.
    const auto third = SystemAppCache::load(path, runtime);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->name, "ClockB");
    EXPECT_EQ(SystemAppCache::cache().get(path)->second.name, "ClockB");
}

// Covers the two ways in which a load leaves the cache as it was: the load fails, or it succeeds
// for a bundle that has no stamp to store with the record.
TEST_F(SystemAppCacheTest, FailedLoadsKeepTheOlderEntryAndUnstampableBundlesAreNeverCached) {
    const auto path = app(systemApplications(), "Maps", "com.apple.Maps");
    ASSERT_TRUE(SystemAppCache::load(path, quietRuntime()));
    // The property list is damaged: no record, and the older entry stays.
    mac.file(path + "/Contents/Info.plist", "damaged");
    // The damaged file differs in size from the original, so the old entry no longer matches and a
    // fresh load is tried. Its failure is reported to the caller and not hidden behind the older
    // record.
    EXPECT_FALSE(SystemAppCache::load(path, quietRuntime()));
    ASSERT_TRUE(SystemAppCache::cache().get(path));
    EXPECT_EQ(SystemAppCache::cache().get(path)->second.name, "Maps");

    // A wrapped bundle has no Contents/Info.plist to stamp: loaded every time, never cached.
    const auto wrapped =
        mac.wrappedApp(systemApplications(), AppSpec{.name = "Tiny", .bundleIdentifier = "com.apple.tiny"});
    EXPECT_EQ(SystemAppCache::stamp(wrapped), std::nullopt);
    // The lack of a stamp rules out caching, not loading: the caller still gets a record.
    ASSERT_TRUE(SystemAppCache::load(wrapped, quietRuntime()));
    EXPECT_FALSE(SystemAppCache::cache().get(wrapped));
}

}  // namespace
}  // namespace sorvanto
