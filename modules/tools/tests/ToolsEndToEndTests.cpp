// Every tool on a demo tree, through the real module controller: the tool's real definition and
// live scanners (the update scanner kept off the network, the malware scan kept to the tree) on a
// fake Mac, each scan ending in its results. Then the snapshot tool's run hands the root command
// with the stamp as one argument to the cleaning executor, and a folder tool scans the folder it
// was given.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cleaning/RunningAppsGate.h"
#include "modules/applications/module/ApplicationsModule.h"
#include "modules/applications/updates/UpdaterScanner.h"
#include "modules/cleanup/CleanupModule.h"
#include "modules/clutter/ClutterDefinition.h"
#include "modules/performance/MaintenanceCommand.h"
#include "modules/performance/PerformanceDefinition.h"
#include "modules/protection/module/MalwareScanner.h"
#include "modules/tools/TimeMachineSnapshotScanner.h"
#include "tests/support/SnapshotToolStandIn.h"
#include "modules/tools/ToolDefinitions.h"
#include "orchestration/tests/ControllerHarness.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestImages.h"

namespace sorvanto {
namespace {

using testsupport::FakeMac;
using Ids = std::vector<std::string>;

// The demo tree: caches and logs, Mail attachments, downloads, a Trash, large and duplicated
// files, similar pictures, an installed application and the leftovers of a removed one, and a
// launch agent.
void buildDemoTree(const FakeMac& mac) {
    // (A function returning void, so that ASSERT_* may stop it.)
    mac.fileOfSize(mac.inHome("Library/Caches/com.example.browser/Cache/data_0"), 300000);
    mac.fileOfSize(mac.inHome("Library/Logs/Example Editor/editor.log.1"), 120000);
    mac.mailAttachment("ACCOUNT-1", "INBOX.mbox", "Quarterly report.pdf", 48000);
    mac.mailDownload("Invoice.pdf", 30000);
    mac.fileOfSize(mac.trash().files() + "/old-report.pdf", 30000);
    mac.fileOfSize(mac.inHome("Downloads/Installer.dmg"), 200000);
    mac.fileOfSize(mac.inHome("Downloads/archive.zip"), 100000);
    mac.fileOfSize(mac.inHome("Documents/Footage/holiday.mov"), 60 * 1024 * 1024);
    const std::string copy(400000, 'd');
    mac.file(mac.inHome("Documents/Budget.xlsx"), copy);
    mac.file(mac.inHome("Desktop/Budget copy.xlsx"), copy);
    // Pictures below 100 kB are not compared; the two are padded above it.
    const auto photo = testsupport::TestImages::photo(1600, 1200, 7);
    mac.folder(mac.inHome("Pictures"));
    ASSERT_TRUE(testsupport::TestImages::writeJpeg(mac.inHome("Pictures/beach.jpg"), photo, 92, std::nullopt, 150000));
    ASSERT_TRUE(testsupport::TestImages::writeJpeg(mac.inHome("Pictures/beach small.jpg"),
                                                   testsupport::TestImages::resized(photo, 800, 600), 92, std::nullopt,
                                                   150000));
    testsupport::AppSpec app;
    app.name = "Example Editor";
    app.bundleIdentifier = "com.example.editor";
    mac.app(mac.system("/Applications"), app);
    mac.fileOfSize(mac.inHome("Library/Application Support/com.example.removed/state.db"), 50000);
    mac.fileOfSize(mac.inHome("Library/Preferences/com.example.removed.plist"), 2000);
    mac.file(mac.inHome("Library/LaunchAgents/com.example.sync.plist"),
             FakeMac::xmlPropertyList("<key>Label</key><string>com.example.sync</string>"
                                      "<key>ProgramArguments</key><array><string>/usr/bin/true</string></array>"));
}

Ids categoryIDs(const ScanResult& result) {
    Ids ids;
    for (const auto& category : result.categories) ids.push_back(category.id);
    return ids;
}

class ToolsEndToEnd : public testsupport::ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        platform::SystemPaths::setCurrent({mac.root()});
        CleanupModule::install();
        PerformanceDefinition::install();
        ClutterDefinition::install();
        ApplicationsModule::install(RunningAppsGate::Presenter{});
        buildDemoTree(mac);
    }

    void TearDown() override {
        ControllerTest::TearDown();
        platform::SystemPaths::setCurrent({});
    }

    // The live sources with the update scanner kept off the network (no feed and no catalogue
    // answer) and the malware scan kept to the demo tree: the machine's own programs (this test
    // among them, run from wherever it was built), its crontab and its profiles stay out.
    static ToolDefinitions::Sources offlineSources() {
        auto sources = ToolDefinitions::Sources::live();
        sources.updater = [] {
            auto runtime = UpdaterScanner::Runtime::live();
            runtime.appcastLatest = [](const std::string&) { return std::optional<AppcastRelease>(); };
            runtime.catalogueIndex = [](Date) { return std::shared_ptr<const HomebrewCasks::Index>(); };
            return std::make_shared<UpdaterScanner>(runtime);
        };
        sources.malware = [] {
            auto malware = MalwareScanner::Sources::live();
            malware.processes = [] { return std::vector<ThreatProcesses::Process>{}; };
            malware.crontab = [] { return std::optional<std::string>(); };
            malware.profiles = [] { return std::vector<ThreatProfiles::Profile>{}; };
            return std::make_shared<const MalwareScanner>(malware, std::nullopt, std::chrono::nanoseconds(0),
                                                          std::chrono::nanoseconds(0));
        };
        // A computer without snapper or Timeshift: the machine's own snapshots stay out.
        sources.snapshots = [] {
            return std::make_shared<TimeMachineSnapshotScanner>([] { return platform::LocalSnapshots::Listing{}; });
        };
        return sources;
    }

    ModuleController& tool(ToolKind kind, std::optional<std::string> folder,
                           const ToolDefinitions::Sources& sources = offlineSources()) {
        auto env = environment();
        env.sleep = [](std::chrono::nanoseconds, std::stop_token) {};
        controller = std::make_unique<ModuleController>(ToolDefinitions::make(kind, sources), *stats, env);
        controller->setContextProvider([this, folder] {
            ScanContext context;
            context.home = mac.home();
            context.target = folder.value_or(mac.home());
            return context;
        });
        return *controller;
    }

    FakeMac mac;
};

TEST_F(ToolsEndToEnd, EveryToolScansTheDemoTree) {
    // What each tool finds here: the categories of its scanner and no other. A computer without
    // a snapshot tool and the permission databases have nothing to offer, and the
    // malware scanner finds nothing on this clean tree; their tools end in an empty result.
    const std::map<ToolKind, Ids> expected{
        {ToolKind::appLeftovers, {"leftovers"}},
        {ToolKind::appUpdater, {}},
        {ToolKind::applicationPermissions, {}},
        // This system keeps no login and background registrations: the launch-item tools answer
        // none and ask for no step to read them.
        {ToolKind::backgroundItems, {"backgroundItems"}},
        {ToolKind::downloads, {"downloads"}},
        {ToolKind::duplicateFinder, {"duplicates"}},
        {ToolKind::largeFiles, {"largeFiles"}},
        {ToolKind::loginItems, {}},
        {ToolKind::mailAttachments, {"mailAttachments"}},
        {ToolKind::maintenanceTasks, {"maintenance"}},
        {ToolKind::malwareFinder, {}},
        {ToolKind::privacyItems, {}},
        {ToolKind::similarImages, {"similarImages"}},
        {ToolKind::systemJunk, {"systemJunk"}},
        {ToolKind::timeMachineSnapshots, {}},
        {ToolKind::trashBins, {"trashBins"}},
        {ToolKind::uninstaller, {"uninstaller"}},
    };
    for (auto kind : kAllToolKinds) {
        SCOPED_TRACE(toRaw(kind));
        // As the cards start: the Downloads tool on the Downloads folder, the others on home.
        auto& c = tool(kind, kind == ToolKind::downloads ? std::optional(mac.inHome("Downloads")) : std::nullopt);
        ASSERT_TRUE(scan(c));
        EXPECT_EQ(c.lastError(), std::nullopt);
        ASSERT_TRUE(c.result());
        EXPECT_EQ(categoryIDs(*c.result()), expected.at(kind));
        EXPECT_EQ(c.selection(), c.result()->defaultSelection());
        controller.reset();
    }
}

TEST_F(ToolsEndToEnd, FolderToolScansTheFolderItWasGiven) {
    auto& documents = tool(ToolKind::largeFiles, mac.inHome("Documents"));
    ASSERT_TRUE(scan(documents));
    EXPECT_EQ(categoryIDs(*documents.result()), Ids{"largeFiles"});
    controller.reset();
    auto& desktop = tool(ToolKind::largeFiles, mac.inHome("Desktop"));
    ASSERT_TRUE(scan(desktop));
    EXPECT_TRUE(desktop.result()->categories.empty());
}

// The chosen snapshot is named in a confirmation before anything runs; declined, nothing runs;
// accepted, its tool's own delete runs as root with the number as one argument.
TEST_F(ToolsEndToEnd, SnapshotRemovalIsConfirmedByNameAndRunsTheToolsDelete) {
    auto standIn = std::make_shared<test::SnapshotToolStandIn>();
    standIn->snapper["root"] = {{4, "2026-12-18 04:23:24", "before upgrade", std::nullopt},
                                {5, "2026-12-18 04:30:00", "after upgrade", std::nullopt}};
    auto sources = offlineSources();
    sources.snapshots = [standIn] {
        return std::make_shared<TimeMachineSnapshotScanner>([standIn] {
            return platform::LocalSnapshots::list({platform::LocalSnapshots::Tool::snapper}, standIn->runner(), true);
        });
    };
    auto& c = tool(ToolKind::timeMachineSnapshots, std::nullopt, sources);
    ASSERT_TRUE(scan(c));
    EXPECT_TRUE(c.selection().empty());
    ASSERT_EQ(c.result()->allItems().size(), 2u);
    c.setSelection({"snapshot:snapper:root:4"});
    // The executor stands in for the administrator batch: it runs each command's tool through
    // the stand-in (the watchdog's own arguments come first).
    performer.answer = [standIn](const std::vector<CleanItem>& items, const PerformOptions&, const ProgressCallback&) {
        CleanReport report;
        for (const auto& item : items) {
            const auto& arguments = std::get<ItemActions::Command>(item.action).arguments;
            const std::vector<std::string> tool(arguments.begin() + 5, arguments.end());
            if ((*standIn)(tool.front(), {tool.begin() + 1, tool.end()}, 1).status == 0)
                report.processedItemIDs.insert(item.id);
        }
        report.processedItems = static_cast<int>(report.processedItemIDs.size());
        return report;
    };
    const auto runAnswering = [&](bool answer) {
        c.run();
        return executor->runUntil([&] {
            while (!asked.empty()) {
                auto next = std::move(asked.front());
                asked.erase(asked.begin());
                EXPECT_EQ(next.confirmation.kind, RunConfirmation::Kind::snapshotRemoval);
                EXPECT_NE(next.confirmation.message.find("snapper root #4"), std::string::npos)
                    << next.confirmation.message;
                EXPECT_EQ(next.confirmation.message.find("#5"), std::string::npos);
                next.answer(answer);
                if (!answer) return true;
            }
            return c.phase() == ModuleController::Phase::complete;
        });
    };
    ASSERT_TRUE(runAnswering(false));
    EXPECT_TRUE(performer.callsSoFar().empty());
    EXPECT_EQ(standIn->snapper["root"].size(), 2u);

    ASSERT_TRUE(runAnswering(true));
    const auto calls = performer.callsSoFar();
    ASSERT_EQ(calls.size(), 1u);
    const auto& command = std::get<ItemActions::Command>(calls[0].items[0].action);
    EXPECT_TRUE(command.privileged);
    EXPECT_EQ(command.arguments,
              MaintenanceCommand::bounded({"/usr/bin/snapper", "--no-dbus", "-c", "root", "delete", "4"}, 300));
    ASSERT_EQ(standIn->snapper["root"].size(), 1u);
    EXPECT_EQ(standIn->snapper["root"][0].number, 5);
}

}  // namespace
}  // namespace sorvanto
