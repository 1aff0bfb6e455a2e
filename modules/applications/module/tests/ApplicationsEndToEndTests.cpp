// The Applications module end to end on a Mac-shaped tree: its real record and scanners through
// the module controller, the user's review (nothing selected after the scan; one application to
// uninstall, one switched to reset, the leftovers of a removed one), then the live cleaning
// executor and the module's own routing to the uninstall, reset and leftover actions.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "cleaning/CleaningServices.h"
#include "modules/applications/AppResetPolicy.h"
#include "modules/applications/AppLeftoverRemoval.h"
#include "modules/applications/module/ApplicationsModule.h"
#include "modules/applications/module/LeftoversScanner.h"
#include "modules/applications/module/UninstallerScanner.h"
#include "modules/applications/tests/UninstallRunFixture.h"
#include "modules/applications/updates/UpdaterScanner.h"
#include "orchestration/tests/ControllerHarness.h"
#include "tests/support/TreeFingerprint.h"

namespace sorvanto {
namespace applications_end_to_end {

namespace fs = std::filesystem;
using testsupport::treeFingerprint;

// Walks categories, groups and items in order and returns the first item with this id, or null
// when none has it. The pointer leads into the given result, so that result has to stay alive and
// unchanged while the pointer is in use.
const CleanItem* findItem(const ScanResult& result, const std::string& id) {
    for (const auto& category : result.categories) {
        for (const auto& group : category.groups) {
            for (const auto& item : group.items) {
                if (item.id == id) return &item;
            }
        }
    }
    return nullptr;
}

// Keeps the order of the result, so comparing the list with an expected one checks the order of
// the categories as well as their presence.
std::vector<std::string> categoryIDs(const ScanResult& result) {
    std::vector<std::string> ids;
    for (const auto& category : result.categories) ids.push_back(category.id);
    return ids;
}

class ApplicationsEndToEnd : public testsupport::ControllerTest, public testsupport::UninstallWorld {
protected:
    // The base set-up runs first, then the tree grows and the services are filled. The four data
    // files written here add up to 30000 + 16000 + 40000 + 24000 = 110000 bytes, which already
    // exceeds the lower bound of 100000 the big test sets for the freed bytes.
    void SetUp() override {
        ControllerTest::SetUp();
        // A second application whose data is reset, and what a removed one left behind.
        sketchpad = mac.app(applications(),
                            testsupport::AppSpec{.name = "Sketchpad", .bundleIdentifier = "com.example.sketchpad"});
        // The folder name is the bundle identifier given to Sketchpad above. That match ties the
        // data to the application, so both have to change together.
        sketchCaches = mac.folder(mac.inHome("Library/Caches/com.example.sketchpad"));
        mac.fileOfSize(sketchCaches + "/tiles.db", 30000);
        sketchSupport = mac.folder(mac.inHome("Library/Application Support/com.example.sketchpad"));
        mac.fileOfSize(sketchSupport + "/brushes.db", 16000);
        // No application with the identifier com.example.gone is created here, which is what makes
        // this folder and its caches below leftovers rather than support files.
        goneSupport = mac.folder(mac.inHome("Library/Application Support/com.example.gone"));
        mac.fileOfSize(goneSupport + "/library.db", 40000);
        goneCaches = mac.folder(mac.inHome("Library/Caches/com.example.gone"));
        mac.fileOfSize(goneCaches + "/cache.bin", 24000);

        CleanupPerformer::Collaborators collaborators;
        collaborators.customDryRunLines = [](const CleanItem& item) -> std::optional<std::vector<std::string>> {
            return AppActions::dryRunLines(item);
        };
        // The assignments below follow this call, so they stand whatever it puts in the same
        // fields.
        CleaningServices::fill(services, collaborators);
        // Reads the fixture's options when called and not here, so a test may still change them
        // after set-up.
        services.currentOptions = [this] { return options; };
        services.defaultResourceIDs = [](const CleanItem& item) { return item.defaultResourceIDs(); };
        // Supplies the reset form of an item. The controller's reset switch in the big test yields
        // an item whose paths leave the application bundle out.
        services.resetItem = AppResetPolicy::item;
        services.resetDataKind = [](const AppResource& resource) { return resource.resetDataKind(); };
    }

    // The module's real record with its real scanners: the update scanner asks no feed and no
    // catalogue (nothing leaves the machine), the uninstaller reads this build's receipt tool.
    ApplicationsModule::Runtime moduleRuntime() {
        ApplicationsModule::Runtime module;
        // Building is put off until the lambda is called, and a call makes new scanners. It
        // captures the fixture, which therefore has to outlive the record.
        module.scanners = [this] {
            UpdaterScanner::Runtime updates = UpdaterScanner::Runtime::live();
            // An empty release and, on the next line, a null index mean there is no update to
            // offer. That is why no updater category is expected in the scan result, although the
            // update scanner takes part.
            updates.appcastLatest = [](const std::string&) { return std::optional<AppcastRelease>{}; };
            updates.catalogueIndex = [](Date) { return std::shared_ptr<const HomebrewCasks::Index>{}; };
            UninstallerScanner::Runtime uninstaller = UninstallerScanner::Runtime::live();
            // Nothing is captured, so receipts() has to be callable without the fixture object. A
            // version that reads fixture members would need this lambda to capture it.
            uninstaller.receipts = [] { return receipts(); };
            // Gives no snapshot at all, while the extension source on the next line gives a
            // snapshot with nothing in it.
            uninstaller.startup = [] { return std::optional<BackgroundItemInventory::Snapshot>{}; };
            uninstaller.extensions = [] { return AppExtensionInventory::Snapshot{}; };
            uninstaller.fullDiskAccess = [] { return true; };
            // Moves the fixture's clock on by two seconds whenever the scanners are made, so time
            // passes between two scans without a real wait.
            time.advance(std::chrono::seconds(2));
            ModuleDefinition::Scanners scanners;
            // The order of these three calls is the order of the categories in the result. With
            // nothing from the update scanner, the test sees leftovers before uninstaller.
            scanners.push_back(std::make_shared<UpdaterScanner>(updates));
            scanners.push_back(std::make_shared<LeftoversScanner>());
            scanners.push_back(std::make_shared<UninstallerScanner>(uninstaller));
            return scanners;
        };
        // Starts from the live routes and replaces two of them below, so that uninstall and reset
        // work with the fixture's runtime. The leftover route stays live.
        module.routes = ApplicationsActions::Routes::live(RunningAppsGate::Presenter{});
        module.routes.uninstall = [this](const CleanItem& item, const PerformOptions& runOptions) {
            return AppActions::uninstall(item, runOptions, std::nullopt, runtime());
        };
        module.routes.reset = [this](const CleanItem& item, const PerformOptions& runOptions) {
            return AppActions::reset(item, runOptions, runtime());
        };
        return module;
    }

    // Builds the controller into a fixture member and returns a reference to it. A second call
    // would replace the controller and leave the earlier reference dangling.
    ModuleController& makeApplications() {
        auto env = environment();
        // Waits that go through this environment return at once, so the test does not spend real
        // time on them.
        env.sleep = [](std::chrono::nanoseconds, std::stop_token) {};
        controller = std::make_unique<ModuleController>(ApplicationsModule::definition(moduleRuntime()), *stats, env);
        // Both providers read the fixture when they are called, so the scan gets the home of the
        // fake tree and not that of the user running the tests.
        controller->setContextProvider([this] {
            ScanContext context;
            context.home = mac.home();
            return context;
        });
        controller->setOptionsProvider([this] { return options; });
        return *controller;
    }

    std::string sketchpad, sketchCaches, sketchSupport, goneSupport, goneCaches;
};

// The order of the steps matters. Sizes and fingerprints have to be taken before the run, since
// the run removes the files they describe, and the second scan has to follow the run to show what
// is left.
TEST_F(ApplicationsEndToEnd, ScanReviewUninstallResetAndRemoveLeftoversThroughTheController) {
    ModuleController& c = makeApplications();
    ASSERT_TRUE(scan(c));
    // A copy, because toolsmith and sketch point into it and are still read after the controller
    // has started over and scanned again.
    const ScanResult result = *c.result();
    // Scanner order in the result; the manager opens on the uninstaller.
    EXPECT_EQ(categoryIDs(result), (std::vector<std::string>{"leftovers", "uninstaller"}));
    std::vector<std::string> managerOrder;
    for (const auto& category : c.definition().managerOrdered(result.categories)) managerOrder.push_back(category.id);
    EXPECT_EQ(managerOrder, (std::vector<std::string>{"uninstaller", "leftovers"}));
    EXPECT_TRUE(c.selection().empty()) << "nothing is selected after a scan";
    // Toolsmith and Sketchpad make the two. The leftovers of the removed application are not
    // counted.
    EXPECT_EQ(c.definition().headline(result), "We\u2019ve found 2 apps on your computer.");

    const CleanItem* toolsmith = findItem(result, "app:" + bundle);
    const CleanItem* sketch = findItem(result, "app:" + sketchpad);
    // Stops the test here if either is missing, since both pointers are dereferenced below.
    ASSERT_TRUE(toolsmith && sketch);
    EXPECT_EQ(std::get<ItemActions::Custom>(toolsmith->action).actionID, "uninstall");
    EXPECT_NE(std::find(toolsmith->paths.begin(), toolsmith->paths.end(), bundle), toolsmith->paths.end());
    EXPECT_TRUE(toolsmith->detail && toolsmith->detail->find("support files") != std::string::npos)
        << toolsmith->detail.value_or("");
    // The leftovers category comes first because its scanner is listed before the uninstaller.
    const auto& leftovers = result.categories.front();
    // Two folders were left in different places under Library, yet they make one item, because
    // both are named com.example.gone.
    ASSERT_EQ(leftovers.allItems().size(), 1u);
    const CleanItem gone = leftovers.allItems().front();
    EXPECT_EQ(std::get<ItemActions::Custom>(gone.action).actionID, "removeLeftovers");
    ASSERT_EQ(std::set<std::string>(gone.paths.begin(), gone.paths.end()),
              (std::set<std::string>{goneSupport, goneCaches}));

    // Review: the whole of one application, the other switched to a reset of its data, and the
    // leftovers.
    c.setSelected({toolsmith->id, gone.id}, true);
    EXPECT_EQ(c.definition().runTitle({*toolsmith}), "Uninstall");
    EXPECT_EQ(c.definition().runTitle({gone}), "Remove");
    // The reset form is kept apart from the scan result, in resetItems, under the same id as the
    // original item. The selection therefore goes on using sketch->id.
    c.setReset(true, *sketch);
    c.setSelected({sketch->id}, true);
    ASSERT_EQ(c.resetItems().count(sketch->id), 1u);
    // Also a copy, so that its paths can still be checked once the run has changed the
    // controller's state.
    const CleanItem resetItem = c.resetItems().at(sketch->id);
    ASSERT_FALSE(resetItem.paths.empty());
    EXPECT_EQ(c.definition().runTitle({resetItem}), "Reset App");
    // An uninstall, a reset and a leftover removal have no title in common, so the button falls
    // back to the general one.
    EXPECT_EQ(c.definition().runTitle({*toolsmith, resetItem, gone}), "Run");
    EXPECT_EQ(std::find(resetItem.paths.begin(), resetItem.paths.end(), sketchpad), resetItem.paths.end());

    // Measured on disk before anything is removed. The sum takes resetItem and not sketch, whose
    // paths may include the bundle that a reset keeps and whose bytes would then be expected as
    // freed.
    std::int64_t expected = 0;
    for (const auto* item : {toolsmith, &resetItem, &gone}) {
        for (const auto& path : item->paths) expected += FileWalker::allocatedSize(path);
    }
    // The canary belongs to none of the three selected items. Comparing fingerprints shows that
    // the run left its contents as they were, which a mere check for existence would not.
    const auto canaryBefore = treeFingerprint(canary);
    const auto sketchBundleBefore = treeFingerprint(sketchpad);

    ASSERT_TRUE(runAccepting(c));
    ASSERT_TRUE(c.report());
    const CleanReport& report = *c.report();
    // The message is built when the check fails and not before, so front() is not called on an
    // empty list.
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().reason;
    // The reset is reported under the id of the application it was made from, so the set holds the
    // ids the user selected.
    EXPECT_EQ(report.processedItemIDs, (std::set<std::string>{toolsmith->id, sketch->id, gone.id}));
    EXPECT_EQ(report.freedBytes, expected);
    // Guards the equality above, which would also hold if both sides were zero or tiny.
    EXPECT_GT(report.freedBytes, 100000);

    for (const auto* item : {toolsmith, &resetItem, &gone}) {
        for (const auto& path : item->paths) EXPECT_FALSE(exists(path)) << path;
    }
    EXPECT_EQ(treeFingerprint(sketchpad), sketchBundleBefore) << "a reset keeps the application";
    EXPECT_EQ(treeFingerprint(canary), canaryBefore);
    const auto inTrash = trashed();
    for (const char* name : {"Toolsmith.app", "com.example.gone"}) EXPECT_EQ(inTrash.count(name), 1u) << name;

    // The statistics store filed the run under the module's activity with its bytes.
    EXPECT_EQ(stats->cleanedLast30Days(), expected);

    // A second scan no longer lists what went.
    c.startOver();
    ASSERT_TRUE(scan(c));
    EXPECT_FALSE(findItem(*c.result(), toolsmith->id));
    EXPECT_FALSE(findItem(*c.result(), gone.id));
    // The reset took the data and left the bundle, so Sketchpad is still an installed application
    // and is listed again.
    EXPECT_TRUE(findItem(*c.result(), sketch->id));
}

// ModuleDefinition::make has to return the record that install put in place. The titles and the
// category order below are the means of telling it from another record.
TEST_F(ApplicationsEndToEnd, TheRecordInstalledAtStartUpIsTheModulesOwn) {
    // A record that outlives this test refers to nothing of it.
    ApplicationsModule::Runtime lasting;
    lasting.scanners = [] { return ModuleDefinition::Scanners{}; };
    lasting.routes = ApplicationsActions::Routes::live(RunningAppsGate::Presenter{});
    ApplicationsModule::install(lasting);
    const ModuleDefinition made = ModuleDefinition::make(ModuleKind::applications);
    EXPECT_EQ(made.managerTitle, "Applications Manager");
    EXPECT_EQ(made.reviewAllTitle, "Manage My Applications");
    // This order names the updater too. In the test above that category is absent from the result,
    // and the manager order simply passes over it.
    EXPECT_EQ(made.managerCategoryOrder, (std::vector<std::string>{"uninstaller", "updater", "leftovers"}));
    ASSERT_TRUE(made.customAction);
    CleanItem unknown;
    // An action id without a route is not an error: the handler returns zero bytes and does not
    // throw.
    unknown.action = ItemActions::Custom{"somethingElse"};
    EXPECT_EQ(made.customAction(unknown, options), 0);
}

}  // namespace applications_end_to_end
}  // namespace sorvanto
