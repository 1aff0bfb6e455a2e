// The startup items scan on a Mac-shaped system and home, and the changes its actions make.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "modules/performance/PerformanceActions.h"
#include "modules/performance/startup/BackgroundItemReader.h"
#include "modules/performance/startup/LaunchItemsScanner.h"
#include "modules/performance/startup/StartupRecoveryActions.h"
#include "modules/performance/startup/tests/StartupFixture.h"

namespace sorvanto {
namespace startup_scanner_tests {

using testsupport::FakeMac;
using testsupport::StartupWorld;

// The pointer leads into the vector passed in, so it lasts only until that vector is reassigned or
// destroyed. An id that is absent gives null, which the tests use to check that a category is
// gone.
const CleanCategory* categoryOf(const std::vector<CleanCategory>& categories, const std::string& id) {
    for (const auto& category : categories) {
        if (category.id == id) return &category;
    }
    return nullptr;
}

// Keeps the scan's order, so comparing the result with a list checks the order of the categories
// as well as which ones are there.
std::vector<std::string> ids(const std::vector<CleanCategory>& categories) {
    std::vector<std::string> result;
    for (const auto& category : categories) result.push_back(category.id);
    return result;
}

// Returns the first match across all categories, the disabled ones included, so a hit alone does
// not tell whether the item is active. The pointer has the same lifetime as the one from
// categoryOf.
const CleanItem* itemNamed(const std::vector<CleanCategory>& categories, const std::string& name) {
    for (const auto& category : categories) {
        for (const auto& group : category.groups) {
            for (const auto& item : group.items) {
                if (item.name == name) return &item;
            }
        }
    }
    return nullptr;
}

// GoogleTest builds a new fixture for each test, so the counters below start afresh. StartupWorld
// is a base and is therefore constructed before the members and the constructor body, which
// already uses its store.
class StartupScan : public ::testing::Test, public StartupWorld {
protected:
    LaunchItemsScanner scanner{true};
    // Grows with each call of scan() and is not cleared between them, so an exact comparison holds
    // only after the first scan of a test.
    std::vector<double> fractions;
    int overrideCalls = 0;

    StartupScan() {
        // No registrations were read in this process, on a system with the dump tool: the scan
        // offers to read them.
        BackgroundItemInventory::clearStored();
        scanner.captureInventory = [] {
            return BackgroundItemInventory::capture([] { return std::chrono::system_clock::now(); }, "/bin/sh");
        };
        // The backend is asked for anew at each scan, so login entries added or disabled between
        // two scans show up in the second.
        scanner.captureLegacy = [this] { return LegacyLoginList::capture(loginBackend()); };
        // The scanner shares the journal that the recovery actions write to; this is how an item
        // disabled by an action appears in the next scan's disabled categories.
        scanner.store = store;
        // An empty signature for every program keeps the developer text independent of the machine
        // running the test: the list then says "Unknown developer".
        scanner.launchd.signature = [](const std::string&) { return CodeSignatureInfo{}; };
        scanner.launchd.disabledOverrides = [this](const std::string& domain) {
            ++overrideCalls;
            return LaunchJobInspector::disabledOverrides(domain);
        };
    }

    // The progress callback reads the fraction without testing for it, so this helper relies on
    // every update carrying one.
    std::vector<CleanCategory> scan() {
        ScanContext context;
        context.home = mac.home();
        return scanner.scan(context, [this](const ProgressUpdate& update) { fractions.push_back(*update.fraction); });
    }
};

// This system has no registrations of login and background items and no tool to read them: the
// scan lists what it has and offers no step that could never succeed.
TEST_F(StartupScan, WithoutTheRegistrationsFacilityNothingAsksToReadThem) {
    // Takes the default capture from a fresh scanner, in place of the fixture's one that is given
    // an existing tool path. The other replaced probes stay as they are.
    scanner.captureInventory = LaunchItemsScanner(true).captureInventory;
    autostartEntry("chat.desktop", "Chat", program("chat"));
    const auto categories = scan();
    EXPECT_EQ(ids(categories), (std::vector<std::string>{"loginItems"}));
    for (const auto& category : categories) {
        for (const auto& group : category.groups) {
            for (const auto& item : group.items) {
                EXPECT_FALSE(item.tags.count("startupAuthorization") || item.tags.count("managedStartup")) << item.id;
            }
        }
        EXPECT_EQ(category.note.value_or("").find("Read Registrations"), std::string::npos) << category.id;
    }
}

TEST_F(StartupScan, ListsEveryKindDisablesReEnablesAndRemoves) {
    const std::string sync = program("syncd");
    plist(agents, "com.example.sync", sync, "<key>RunAtLoad</key><true/><key>KeepAlive</key><true/>");
    // It starts the same program as the sync agent, so what keeps it out of the list is its
    // com.apple label and not its program.
    plist(agents, "com.apple.hidden", sync);
    plist(systemAgents, "com.example.menu", sync);
    const std::string helper = mac.file(helpers + "/com.example.vpn", "helper", 0755);
    plist(daemons, "com.example.vpn", helper);
    // The path is only named and no program is created there, unlike the VPN helper above; that
    // makes this the job with a missing program.
    plist(daemons, "com.example.old", mac.system("/opt/removed/old"));
    mac.file(agents + "/upper.PLIST", "x");
    autostartEntry("chat.desktop", "Chat", program("chat"));
    // This platform's service manager never has a job loaded nor a job switched off (the
    // stand-in answers "not loaded", and print-disabled is no verb of it): how the list shows a
    // running job and a switched-off one is checked through the scanner's probe, answered here
    // as a system with a service manager would.
    EXPECT_EQ(LaunchJobInspector::loadState(user, "com.example.sync"), LaunchJobInspector::LoadState::notLoaded);
    EXPECT_TRUE(LaunchJobInspector::disabledOverrides(user).empty());
    scanner.launchd.loadState = [](const std::string& domain, const std::string& label) {
        return label == "com.example.sync" ? LaunchJobInspector::LoadState::running
                                           : LaunchJobInspector::loadState(domain, label);
    };
    // This replaces the fixture's counting probe, so it has to count for itself. The switched-off
    // entry is added outside the system domain because the menu job, though its file is in the
    // system's folder, is an agent of the user's domain.
    scanner.launchd.disabledOverrides = [this](const std::string& domain) {
        ++overrideCalls;
        auto overrides = LaunchJobInspector::disabledOverrides(domain);
        if (domain != "system") overrides["com.example.menu"] = true;
        return overrides;
    };

    auto categories = scan();
    EXPECT_EQ(ids(categories), (std::vector<std::string>{"managedLoginItems", "loginItems", "backgroundItems"}));
    EXPECT_EQ(fractions, (std::vector<double>{0.1, 0.5, 1.0}));
    // Three folders are scanned but they belong to two domains: the user's agents and the
    // system-wide agents share one query, and the daemons take the other.
    EXPECT_EQ(overrideCalls, 2) << "once for the agents' domain, once for the daemons'";
    const auto* managed = categoryOf(categories, "managedLoginItems");
    EXPECT_EQ(managed->groups[0].items[0].id, "authorize-startup-inventory");
    EXPECT_TRUE(managed->groups[0].items[0].requiresAdmin);
    const auto* background = categoryOf(categories, "backgroundItems");
    ASSERT_EQ(background->groups.size(), 3u);
    EXPECT_EQ(background->groups[0].subtitle, agents);
    // Three files were put in this folder, and only the sync agent remains.
    ASSERT_EQ(background->groups[0].items.size(), 1u) << "Apple's jobs and upper-case suffixes are left out";

    const auto* agent = itemNamed(categories, "com.example.sync");
    ASSERT_TRUE(agent);
    EXPECT_EQ(std::get<ItemActions::Custom>(agent->action).actionID, "disableLaunchItem|" + user + "|user");
    EXPECT_TRUE(agent->tags.count("launch:running") && agent->tags.count("launch:keepAlive"));
    EXPECT_EQ(*agent->detail,
              "Unknown developer \u00B7 Running \u00B7 Starts at login \u00B7 Restarts automatically \u00B7 " + sync);
    const auto* menu = itemNamed(categories, "com.example.menu");
    // The job runs in the user's domain, yet changing it needs an administrator because its file
    // lies in the system-wide folder.
    EXPECT_TRUE(menu->tags.count("launch:disabled") && menu->requiresAdmin);
    const auto* old = itemNamed(categories, "com.example.old");
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(old->detail->rfind("Program is missing", 0), 0u);
    EXPECT_TRUE(old->tags.count("launch:missingProgram"));
    const auto* vpn = itemNamed(categories, "com.example.vpn");
    EXPECT_EQ(std::get<ItemActions::Custom>(vpn->alternateAction->action).actionID, "removeLaunchItem|system|admin");
    EXPECT_EQ(vpn->allowedRoot, daemons);
    const auto* chat = itemNamed(categories, "Chat");
    ASSERT_TRUE(chat && chat->legacyLoginItem);

    // Disable the agent and the login item: both are listed as disabled and can be re-enabled.
    const auto ops = operations();
    // Both actions must run before the next scan, since agent and chat point into the vector which
    // that scan replaces. The user domain and false match the "user" ending of the agent's action
    // ID.
    StartupRecoveryActions::disableLaunch(*agent, user, false, options, store, ops);
    StartupRecoveryActions::disableLegacy(*chat->legacyLoginItem, options, store, ops);
    categories = scan();
    // Chat was the only login entry, so loginItems disappears with it, while backgroundItems stays
    // for the menu, VPN and old jobs.
    EXPECT_EQ(ids(categories), (std::vector<std::string>{"managedLoginItems", "backgroundItems", "disabledLoginItems",
                                                         "disabledBackgroundItems"}));
    const auto& disabledAgent = categoryOf(categories, "disabledBackgroundItems")->groups[0].items[0];
    // The record's id is what follows the first 16 characters of the action ID, so the number must
    // change with the length of that prefix. It is copied into a string because the item it comes
    // from goes away with the next scan.
    const std::string recordID = std::get<ItemActions::Custom>(disabledAgent.action).actionID.substr(16);
    StartupRecoveryActions::enable(recordID, options, store, ops);
    categories = scan();
    EXPECT_TRUE(itemNamed(categories, "com.example.sync"));
    EXPECT_FALSE(categoryOf(categories, "disabledBackgroundItems"));

    // Remove the daemon whose program is gone: its list goes to the Trash, no record stays.
    StartupRecoveryActions::removeLaunch(*itemNamed(categories, "com.example.old"), "system", true, options, store,
                                         ops);
    categories = scan();
    EXPECT_FALSE(itemNamed(categories, "com.example.old"));
    // The exact list also shows that disabling and re-enabling the agent and disabling Chat put
    // nothing in the Trash.
    EXPECT_EQ(trashed(), std::vector<std::string>{"com.example.old.plist"});
    EXPECT_TRUE(std::filesystem::exists(helper)) << "an unsigned tool is never taken";

    // Without login items: none of their categories, and the fallback is a background one.
    LaunchItemsScanner background_only = scanner;
    // The copy keeps the same store and probes, so only this flag separates its result from the
    // previous scan's.
    background_only.includeLoginItems = false;
    ScanContext context;
    context.home = mac.home();
    const auto withoutLogin = background_only.scan(context, [](const ProgressUpdate&) {});
    EXPECT_FALSE(categoryOf(withoutLogin, "loginItems"));
    // Chat's disabled record is still in the shared store, so this category would appear if the
    // flag were ignored.
    EXPECT_FALSE(categoryOf(withoutLogin, "disabledLoginItems"));
    EXPECT_TRUE(categoryOf(withoutLogin, "managedBackgroundItems"));
}

TEST_F(StartupScan, ManagedRegistrationsAndRecoveryProblems) {
    BackgroundItemInventory::Snapshot snapshot;
    // Every record is enabled and allowed, so managedItems can only tell them apart by user, kind,
    // identifier, type and path.
    auto record = [](std::int64_t uid, BackgroundItemInventory::Kind kind, std::string identifier,
                     std::string type = "agent (0x8)", std::optional<std::string> url = std::nullopt) {
        BackgroundItemInventory::Record r;
        r.uid = uid;
        // One digit taken from the identifier's length keeps the UUID at its fixed length: the 17
        // characters of com.example.login give 7. It is not unique, as both 22-character
        // identifiers give 2. The line must precede the move of the identifier, which may leave it
        // empty.
        r.uuid = "9C2A1B3E-0000-4000-8000-00000000000" + std::to_string(identifier.size() % 10);
        r.identifier = std::move(identifier);
        r.kind = kind;
        r.enabled = true;
        r.allowed = true;
        r.typeDescription = std::move(type);
        r.url = std::move(url);
        return r;
    };
    using Kind = BackgroundItemInventory::Kind;
    const auto me = static_cast<std::int64_t>(::getuid());
    // Two records are meant to be listed for an ordinary user. The others each have one reason to
    // be left out: an Apple identifier, another user's id, an agent of root, a legacy type, and a
    // path under an ignored folder.
    snapshot.records = {record(me, Kind::loginItem, "com.example.login", "login item (0x4)"),
                        record(me, Kind::agent, "com.apple.thing"),
                        record(me + 1, Kind::agent, "com.example.other.user"),
                        record(0, Kind::daemon, "com.example.root.daemon", "daemon (0x10)"),
                        record(0, Kind::agent, "com.example.root.agent"),
                        record(me, Kind::daemon, "com.example.legacy", "legacy daemon (0x10010)"),
                        record(me, Kind::agent, "com.example.ignored", "agent (0x8)", mac.home() + "/Ignored/a")};
    IgnoreList ignore;
    // The folder itself is ignored, while the record's path is a file inside it, so the rule has
    // to cover what lies below.
    ignore.paths.push_back(mac.home() + "/Ignored");
    const auto items = LaunchItemsScanner::managedItems(snapshot, ignore);
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.name);
    // Root's agent is listed only when root is the one scanning.
    std::vector<std::string> expected{"com.example.login", "com.example.root.daemon"};
    if (me == 0) expected.push_back("com.example.root.agent");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(*items[0].detail, "Enabled \u00B7 com.example.login \u00B7 Manage in Settings");

    // An unreadable journal: the scan still returns, its last category says so.
    mac.folder(store->root(), 0755);
    const auto categories = scan();
    // Stops the test here if nothing came back, since back() on an empty vector is undefined.
    ASSERT_FALSE(categories.empty());
    EXPECT_EQ(categories.back().id, "startupRecoveryIssue");
    EXPECT_EQ(categories.back().groups[0].items[0].id, "review-startup-recovery");
}

}  // namespace startup_scanner_tests
}  // namespace sorvanto
