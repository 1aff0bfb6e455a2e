#pragma once
// What the shell tests drive an AppState with: the controller harness of module orchestration
// (manual main executor, virtual time, fake scanners and executor, statistics and defaults in a
// temporary folder), plus a fake runtime for the state that records what it was asked, and
// module definitions whose scans the test controls.

#include <QApplication>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "orchestration/tests/ControllerHarness.h"
#include "permissions/PermissionCenter.h"

namespace sorvanto::testsupport {

// An application for the tests that need one (windows, the tray, the Qt event loop); made once.
inline void ensureGuiApplication() {
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = QCoreApplication::instance() ? nullptr : new QApplication(argc, argv);
    (void)application;
}

// A permission centre's system where every permission is granted and nothing a test does reaches
// the real one: Full Disk Access as `fullDiskAccess` answers, not open at login, notifications
// allowed, the helper enabled.
inline PermissionCenter::System grantedPermissions(std::function<bool()> fullDiskAccess = [] { return true; }) {
    return PermissionCenter::System{
        .fullDiskAccess = std::move(fullDiskAccess),
        .openAtLogin = [] { return platform::ServiceManager::Status::notRegistered; },
        .notificationStatus = [] { return NotificationAuthorization::authorized; },
        .requestNotifications = [] { return true; },
        .setOpenAtLogin = [](bool) {},
        .systemHelper = [] { return platform::ServiceManager::Status::enabled; },
        .setSystemHelper = [](bool) {},
        .openSettings = [](PermissionCenter::Pane) {},
    };
}

class ShellTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        home = folder + "/home";
        std::filesystem::create_directories(home);
    }

    void TearDown() override {
        // The state owns its controllers; they go before the harness's executor and stats.
        for (auto& gate : gates) gate->set(true);
        state.reset();
        ControllerTest::TearDown();
    }

    // A scan that reports 30 % and then waits until the test lets it go (gate), then returns
    // the categories.
    std::shared_ptr<FakeScanner> heldScanner(std::vector<CleanCategory> categories,
                                             std::shared_ptr<concurrency::OnceResult<bool>> release) {
        return std::make_shared<FakeScanner>(
            [this, categories, release](const ScanContext&, const ProgressCallback& progress) {
                progress(ProgressUpdate{0.3, std::string("Looking")});
                release->wait();
                time.advance(2s);
                return categories;
            },
            executor);
    }

    // A definition of `kind` whose scan finds two selected items and one that is not, and whose
    // run title counts the selected items.
    ModuleDefinition findingDefinition(ModuleKind kind) {
        ModuleDefinition definition = definitionWith(kind, [this](const ScanContext&) {
            return ModuleDefinition::Scanners{instantScanner({makeCategory(
                "junk", {makeGroup("g", {makeItem("a", 100), makeItem("b", 200), makeItem("c", 300, false)})})})};
        });
        definition.actionTitleForSelection = [](const std::vector<CleanItem>& items) {
            return items.empty() ? std::string("Nothing to Run") : "Run " + std::to_string(items.size()) + " Tasks";
        };
        return definition;
    }

    AppState::Runtime runtime() {
        AppState::Runtime runtime;
        runtime.defaults = defaults.get();
        runtime.home = [this] { return home; };
        runtime.fileExists = [](const std::string& path) { return std::filesystem::exists(path); };
        runtime.runningBundleIDs = [this] {
            ++runningReads;
            return running;
        };
        runtime.quittableBundleIDs = [this] {
            ++quittableReads;
            return quittable;
        };
        runtime.refreshFullDiskAccess = [this] { ++fullDiskAccessProbes; };
        runtime.moduleDefinition = [this](ModuleKind kind) {
            const auto found = definitions.find(kind);
            return found != definitions.end() ? found->second : ModuleDefinition::placeholder(kind);
        };
        runtime.toolDefinition = [this](ToolKind tool) {
            toolDefinitionsAsked.push_back(tool);
            ModuleDefinition definition = ModuleDefinition::placeholder(ownerModule(tool));
            definition.scanners = [this, tool](const ScanContext& context) {
                toolContexts[tool] = context;
                return ModuleDefinition::Scanners{instantScanner({})};
            };
            return definition;
        };
        runtime.makeController = [this](ModuleDefinition definition) {
            ++controllersMade;
            return std::make_unique<ModuleController>(std::move(definition), *stats, environment());
        };
        return runtime;
    }

    AppState& makeState() {
        state = std::make_unique<AppState>(runtime());
        return *state;
    }

    // Starts the tool controller's scan, lets it finish, and returns the context it scanned with.
    ScanContext toolScanContext(ToolKind tool) {
        ModuleController& controller = state->toolController(tool);
        controller.startScan();
        EXPECT_TRUE(reach(controller, ModuleController::Phase::results));
        return toolContexts.at(tool);
    }

    // Runs the main executor until the controller is in the phase.
    bool reach(ModuleController& controller, ModuleController::Phase phase) {
        return executor->runUntil([&] { return controller.phase() == phase; });
    }

    std::string home;
    std::set<std::string> running{"com.example.Browser", "com.example.Mail"};
    std::set<std::string> quittable{"com.example.Browser"};
    int runningReads = 0;
    int quittableReads = 0;
    int fullDiskAccessProbes = 0;
    int controllersMade = 0;
    std::vector<ToolKind> toolDefinitionsAsked;
    // The context each tool's latest scan started with.
    std::map<ToolKind, ScanContext> toolContexts;
    std::map<ModuleKind, ModuleDefinition> definitions;
    std::unique_ptr<AppState> state;
};

// Counts a signal's emissions.
struct SignalCount {
    int count = 0;
    template <typename Sender, typename Signal>
    SignalCount(Sender* sender, Signal signal) {
        QObject::connect(sender, signal, [this] { ++count; });
    }
};

}  // namespace sorvanto::testsupport
