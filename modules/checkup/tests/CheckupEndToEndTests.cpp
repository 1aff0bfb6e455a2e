// The whole Checkup on the demo tree through the real module controller and the live cleaning
// executor: the real plan with the real system-junk, Mail, Trash, maintenance, duplicate-download
// and large-file scanners; the malware and update scanners stand in with one finding each (a
// threat needs the signature fixtures of the Protection tests, an update a network feed), and the
// maintenance scanner is told that this system can flush its name cache and free purgeable space
// (neither is offered for a Checkup here otherwise). Then
// one run of the Checkup selection, with the owning modules' handlers recording what reaches them.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "cleaning/CleaningServices.h"
#include "modules/checkup/CheckupModule.h"
#include "modules/performance/MaintenanceScanner.h"
#include "orchestration/tests/ControllerHarness.h"
#include "platform/SystemPaths.h"
#include "tests/support/DemoTree.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TreeFingerprint.h"

namespace sorvanto {
namespace {

using testsupport::FakeMac;

// Holds one demo tree, the options and the switches a test may change, and a record of the custom
// actions that were run. runtime() builds the Checkup's parts around these members and
// makeCheckup() makes a controller from them. The lambdas handed out keep a pointer to the
// fixture, so it must outlive the controller's work.
class CheckupEndToEnd : public testsupport::ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        // Set before the demo tree and the services are built, so that anything reading the
        // current system from here on gets the fake root and not the real one.
        platform::SystemPaths::setCurrent({mac.root()});
        tree = testsupport::buildDemoTree(mac);
        CleaningServices::fill(services, {});
        options.home = mac.home();
        // Reads the member at each call, so a test can still change the options after the setup.
        services.currentOptions = [this] { return options; };
    }
    void TearDown() override {
        ControllerTest::TearDown();
        // The current system is shared by the whole process; left alone, it would point the next
        // test at this test's tree.
        platform::SystemPaths::setCurrent({});
    }

    // Wraps one item in the category and group a scanner has to return. The category id matters
    // most: CheckupCards::cardOf uses it to find the tile.
    static CleanCategory oneItem(const std::string& categoryID, CleanItem item) {
        CleanCategory category;
        category.id = category.title = categoryID;
        CleanGroup group;
        group.id = categoryID;
        group.items.push_back(std::move(item));
        category.groups.push_back(std::move(group));
        return category;
    }

    CheckupModule::Runtime runtime() {
        CheckupModule::Runtime r;
        // Returns the member as it is at the time of the call, which lets a test change the
        // switches between two scans of the same controller.
        r.disabledTasks = [this] { return disabled; };
        r.sources = CheckupPlan::Sources::live();
        r.sources.malware = [this] {
            CleanItem threat;
            threat.id = "threat:agent";
            threat.name = "Fake agent";
            threat.paths = {mac.inHome("Library/LaunchAgents/com.example.sync.plist")};
            threat.tags = {"threat"};
            threat.selectedByDefault = true;
            // A custom action goes to the protection route below, which only records it, so the
            // run does not remove this path through the handler.
            threat.action = ItemActions::Custom{"removeThreat|" + threat.paths.front()};
            // The item is captured by value because the local is gone by the time the scan runs.
            return std::make_shared<testsupport::FakeScanner>([threat](const ScanContext&, const ProgressCallback&) {
                return std::vector<CleanCategory>{oneItem("malware", threat)};
            });
        };
        r.sources.maintenance = [] {
            auto platform = MaintenancePlatform::live();
            platform.runs = [](MaintenanceTask task) {
                return task == MaintenanceTask::flushDNS || task == MaintenanceTask::freeUpPurgeableSpace;
            };
            auto probes = MaintenanceScanner::Probes::live();
            // A fixed figure keeps the result independent of the free space on the machine running
            // the test.
            probes.purgeableEstimate = [] { return std::int64_t(2'000'000'000); };
            return std::make_shared<MaintenanceScanner>(MaintenanceFlow::checkup, std::nullopt, probes, platform);
        };
        r.sources.updates = [] {
            CleanItem update;
            update.id = "update:com.example.editor";
            update.name = "Example Editor";
            update.tags = {"update"};
            // Set although the first test expects the update to stay unselected: this flag alone
            // must not bring an update into the Checkup's selection.
            update.selectedByDefault = true;
            update.action = ItemActions::Custom{"update|appcast"};
            return std::make_shared<testsupport::FakeScanner>([update](const ScanContext&, const ProgressCallback&) {
                return std::vector<CleanCategory>{oneItem("updater", update)};
            });
        };
        // Makes a handler that notes which owner received an item and does nothing else. The lock
        // guards the map, which the first test also reads under it.
        const auto record = [this](const char* owner) {
            return [this, owner](const CleanItem& item, const PerformOptions&) {
                std::lock_guard lock(mutex);
                routed[item.id] = owner;
                return std::int64_t(0);
            };
        };
        r.routes.protection = record("protection");
        r.routes.applications = record("applications");
        r.routes.performance = record("performance");
        return r;
    }

    ModuleController& makeCheckup() {
        auto env = environment();
        // Waits return at once, so the test does not spend real time on the controller's pauses.
        env.sleep = [](std::chrono::nanoseconds, std::stop_token) {};
        // The fixture owns the controller. A second call replaces it and leaves the earlier
        // reference dangling.
        controller = std::make_unique<ModuleController>(CheckupModule::definition(runtime()), *stats, env);
        controller->setContextProvider([this] {
            ScanContext context;
            context.home = mac.home();
            return context;
        });
        controller->setOptionsProvider([this] { return options; });
        return *controller;
    }

    FakeMac mac;
    testsupport::DemoTree tree;
    PerformOptions options;
    std::set<std::string> disabled;
    std::mutex mutex;
    // Item id to the name of the route that received it. An item missing here never reached a
    // handler.
    std::map<std::string, std::string> routed;
};

// The keys whose entries differ between two fingerprints.
std::vector<std::string> changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
    std::vector<std::string> keys;
    // The first pass finds entries that are gone or altered, the second those that are new. From
    // a=1, b=2 to b=3, c=4 the result is a, b, c.
    for (const auto& [key, value] : before) {
        const auto it = after.find(key);
        if (it == after.end() || it->second != value) keys.push_back(key);
    }
    for (const auto& [key, value] : after) {
        if (!before.count(key)) keys.push_back(key);
    }
    return keys;
}

// Points into the given result, so it is valid only while that result lives unchanged; null when
// no category has the id.
const CleanCategory* categoryWithID(const ScanResult& result, const std::string& id) {
    for (const auto& category : result.categories) {
        if (category.id == id) return &category;
    }
    return nullptr;
}

std::vector<std::string> categoryIDs(const ScanResult& result) {
    std::vector<std::string> ids;
    for (const auto& category : result.categories) ids.push_back(category.id);
    return ids;
}

// One scan and one run, checked in turn: the categories and their tiles, the selection made by
// default, the files on disk after the run, and the routes taken by the custom actions.
TEST_F(CheckupEndToEnd, FindsEveryModulesPartAndCleansOnlyTheSelection) {
    ModuleController& c = makeCheckup();
    ASSERT_TRUE(scan(c));
    ASSERT_EQ(c.lastError(), std::nullopt);
    // A copy, so the checks after the run still see what the scan found.
    const ScanResult result = *c.result();
    // Scanner order; each category on its own tile.
    EXPECT_EQ(categoryIDs(result), (std::vector<std::string>{"systemJunk", "mailAttachments", "trashBins", "malware",
                                                             "maintenance", "updater", "duplicates", "largeFiles"}));
    std::map<CheckupCard, int> perCard;
    for (const auto& category : result.categories) {
        const auto card = CheckupCards::cardOf(category.id);
        ASSERT_TRUE(card) << category.id;
        // Summed, since several categories can share a tile.
        perCard[*card] += category.itemCount();
    }
    // A tile without any category reads as 0 here and fails the check.
    for (CheckupCard card : CheckupCards::all()) EXPECT_GT(perCard[card], 0) << CheckupCards::raw(card);

    // Only the copies inside Downloads are duplicates; the film is a large file, never selected.
    std::set<std::string> duplicatePaths;
    for (const auto& category : result.categories) {
        if (category.id != "duplicates") continue;
        EXPECT_EQ(category.title, "Duplicate Downloads");
        for (const auto& item : category.allItems()) duplicatePaths.insert(item.paths.begin(), item.paths.end());
    }
    EXPECT_EQ(duplicatePaths, (std::set<std::string>{tree.download, tree.downloadCopy}));
    const auto selection = c.selection();
    // The selection right after the scan must be the Checkup's own smart choice, with no step by
    // the user.
    EXPECT_EQ(selection, CheckupSelection::smart(result.categories));
    EXPECT_FALSE(selection.count("update:com.example.editor"));
    for (const auto& item : result.allItems()) {
        if (std::find(item.paths.begin(), item.paths.end(), tree.film) != item.paths.end()) {
            EXPECT_FALSE(selection.count(item.id));
        }
    }
    const auto* duplicates = categoryWithID(result, "duplicates");
    // Has to stop the test when null, because the next line dereferences the pointer.
    ASSERT_NE(duplicates, nullptr);
    // Two files are listed, yet the tile counts one duplicate, as one of the two copies is the one
    // to keep.
    EXPECT_EQ(CheckupCards::status(CheckupCard::clutter, {*duplicates}, selection).value, "1 duplicate");

    // The run: everything outside the selected items' paths stays as it was.
    std::set<std::string> selectedPaths;
    std::vector<std::string> selectedFiles;
    bool anyRemoval = false;
    for (const auto& item : result.allItems()) {
        if (!selection.count(item.id)) continue;
        // Two collections with different uses: selectedPaths takes the paths of every selected
        // item and is left out of the fingerprints, while selectedFiles takes only those of Remove
        // items, which must be gone afterwards.
        selectedPaths.insert(item.paths.begin(), item.paths.end());
        if (std::holds_alternative<ItemActions::Remove>(item.action)) {
            anyRemoval = true;
            selectedFiles.insert(selectedFiles.end(), item.paths.begin(), item.paths.end());
        }
    }
    // Without a selected Remove item the check for deleted files would loop over nothing and pass.
    ASSERT_TRUE(anyRemoval);
    // What is removed goes to the Trash, whose own entries are part of the selection.
    selectedPaths.insert(mac.trash().folder);
    // Taken before the run and with the same exclusions as the second one, so any difference is a
    // change outside the selection.
    const auto before = testsupport::treeFingerprint(mac.root(), selectedPaths);
    ASSERT_TRUE(runAccepting(c));
    EXPECT_EQ(changed(before, testsupport::treeFingerprint(mac.root(), selectedPaths)), std::vector<std::string>{});
    for (const auto& path : selectedFiles) EXPECT_FALSE(testsupport::entryExists(path)) << path;
    EXPECT_TRUE(testsupport::entryExists(tree.film));
    EXPECT_TRUE(testsupport::entryExists(tree.budget));
    EXPECT_TRUE(testsupport::entryExists(tree.budgetCopy));

    // Custom actions reached their owners; nothing unselected ran.
    std::lock_guard lock(mutex);
    // Asked with count(), which adds nothing to the map, unlike the square brackets on the next
    // line.
    EXPECT_EQ(routed.count("update:com.example.editor"), 0u);
    EXPECT_EQ(routed["threat:agent"], "protection");
    for (const auto& [id, owner] : routed) {
        EXPECT_TRUE(selection.count(id)) << id;
        // With the update unselected, the threat is the only item that may go anywhere but to the
        // performance owner.
        if (id != "threat:agent") {
            EXPECT_EQ(owner, "performance") << id;
        }
    }
}

// Uses one controller for both scans, so a change in the switches can only take effect if the plan
// is made anew each time.
TEST_F(CheckupEndToEnd, SettingsChangesApplyToTheNextScan) {
    ModuleController& c = makeCheckup();
    // Leaves on only system-junk and trash tasks, hence the two categories expected below.
    disabled = {"duplicates", "largeFiles", "protection", "updates", "performance", "mail"};
    ASSERT_TRUE(scan(c));
    EXPECT_EQ(categoryIDs(*c.result()), (std::vector<std::string>{"systemJunk", "trashBins"}));
    for (CheckupTask task : CheckupTasks::all()) disabled.insert(CheckupTasks::raw(task));
    c.startScan();
    // This scan is meant to fail, so the wait is for the error to appear and not for a result.
    ASSERT_TRUE(executor->runUntil([&] { return c.lastError().has_value(); }));
    EXPECT_NE(c.lastError()->find("Every Checkup task is turned off."), std::string::npos);
}

}  // namespace
}  // namespace sorvanto
