#pragma once
// A Mac-shaped tree with one installed application and everything an uninstall takes with it
// (its bundle with a login helper inside, its container, preferences and caches, a launch agent
// that runs it, an installer receipt), a canary folder outside the application, the fake service
// manager tool, and the uninstall and reset runs driven through the
// real cleaning executor as the Applications module dispatches them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cleaning/CleanupPerformer.h"
#include "model/CleanItem.h"
#include "model/FileWalker.h"
#include "model/PerformOptions.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/AppUninstall.h"
#include "modules/applications/AppUninstallDiscovery.h"
#include "modules/applications/LibrarySupportEntries.h"
#include "modules/applications/PackageReceipts.h"
#include "modules/applications/AppDiscovery.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"
#include "tests/support/LoggingLaunchctl.h"
#include "platform/Trash.h"
#include "platform/CommandRunner.h"
#include "privileged/PrivilegedRunner.h"
#include "privileged/SystemHelper.h"
#include "tests/support/ReceiptBuilder.h"

namespace sorvanto::testsupport {

// One such tree; the system paths point at it for as long as it lives.
struct UninstallWorld {
    UninstallWorld() : previous_(platform::SystemPaths::current()) {
        platform::SystemPaths::setCurrent(platform::SystemPaths{mac.root()});
        bundle = mac.app(applications(), AppSpec{.name = "Toolsmith", .bundleIdentifier = "com.example.toolsmith"});
        executable = bundle + "/Contents/MacOS/Toolsmith";
        helper = mac.app(bundle + "/Contents/Library/LoginItems",
                         AppSpec{.name = "ToolsmithHelper", .bundleIdentifier = "com.example.toolsmith.helper"});
        container = mac.folder(mac.inHome("Library/Containers/com.example.toolsmith"));
        mac.fileOfSize(container + "/Data/Library/Caches/render.cache", 20000);
        mac.file(container + "/Data/Documents/notes.txt", "notes");
        preferences = mac.file(mac.inHome("Library/Preferences/com.example.toolsmith.plist"),
                               FakeMac::xmlPropertyList("<key>Theme</key><string>dark</string>"));
        caches = mac.folder(mac.inHome("Library/Caches/com.example.toolsmith"));
        mac.fileOfSize(caches + "/thumbnails.db", 12000);
        agent = mac.file(mac.inHome("Library/LaunchAgents/com.example.toolsmith.agent.plist"),
                         FakeMac::xmlPropertyList("<key>Label</key><string>com.example.toolsmith.agent</string>"
                                                  "<key>Program</key><string>" +
                                                  executable + "</string>"));
        writeReceipt(mac, {.identifier = "com.example.toolsmith.pkg",
                           .installLocation = "/",
                           .payload = {"Applications/Toolsmith.app/Contents/MacOS/Toolsmith"}});

        canary = mac.folder(mac.inHome("Documents/canary"));
        mac.file(canary + "/precious", "precious contents");
        mac.file(canary + "/nested/deeper", "deeper contents");

        launchd = mac.folder(mac.root() + "/fake-launchd");
        // The service manager as this platform has it: no job is ever loaded.
        launchctl = mac.file(launchd + "/launchctl", loggingLaunchctl(), 0755);

        options.home = mac.home();
    }
    ~UninstallWorld() { platform::SystemPaths::setCurrent(previous_); }
    UninstallWorld(const UninstallWorld&) = delete;
    UninstallWorld& operator=(const UninstallWorld&) = delete;

    std::string applications() const { return mac.system("/Applications"); }

    // The uninstall item as the scan makes it: every file of the application, the removable
    // ones selected.
    CleanItem scannedItem() const {
        const auto app = AppInventory::load(bundle);
        if (!app) throw std::runtime_error("the application could not be loaded");
        const auto apps = AppInventory::scan(AppDiscovery::applicationPaths(mac.home(), true));
        auto found = AppUninstallDiscovery::resources(
            apps, AppInventory::checkedSupportEntries(mac.home(), true), receipts(), mac.home(), app->path,
            std::nullopt, AppUninstallDiscovery::systemPrivilegedHelperRoot(), std::nullopt, true);
        CleanItem item;
        item.id = "uninstall:" + app->bundleID;
        item.name = app->name;
        item.application = *app;
        item.resources = found[app->path];
        item.action = ItemActions::Custom{"uninstall"};
        item.tags = {"uninstall"};
        for (const auto& resource : item.removableResources()) item.paths.push_back(resource.path);
        return item;
    }

    static PackageReceipts::Runtime receiptTool() { return PackageReceipts::Runtime::usingTool(SORVANTO_PKGUTIL_TOOL); }
    static PackageReceiptSnapshot receipts() { return PackageReceipts::capture(receiptTool()); }

    CommandRunner::Result runLaunchctl(const std::vector<std::string>& arguments) const {
        return CommandRunner::run(launchctl, arguments, 10);
    }

    // The runs' system access: the fake service manager, the package tool of this build, the
    // given legacy login items, the log kept here.
    AppActions::UninstallRuntime runtime() {
        auto runtime = AppActions::UninstallRuntime::live();
        runtime.launchctlPath = launchctl;
        runtime.receipts = receiptTool();
        runtime.stopRegistered = [this](const std::vector<AppLoginService>& services) {
            AppLoginServiceStopper::stop(
                services, [this](const std::vector<std::string>& arguments) { return runLaunchctl(arguments); });
        };
        runtime.stopBundledHelpers = [this](const std::vector<AppBundledLoginHelper>& helpers) {
            AppBundledHelperStopper::stop(
                helpers, [this](const std::vector<std::string>& arguments) { return runLaunchctl(arguments); });
        };
        runtime.captureLegacy = [this] {
            if (beforeFiles) std::exchange(beforeFiles, {})();
            return legacyItems;
        };
        runtime.removeLegacy = [this](const LegacyLoginItems::Entry& entry) { std::erase(legacyItems, entry); };
        runtime.log = [this](const std::string& line) { logged.push_back(line); };
        // The user's own move of `refusedToUser` is refused for lack of permission; the
        // administrator batch runs without a prompt, `beforeBatch` first.
        runtime.files.trash = [this](const std::string& path, const std::string& home,
                                     const platform::Trash::CheckedItem& checked) {
            if (refusedToUser && path == SafetyGuard::normalize(*refusedToUser)) {
                throw std::system_error(EACCES, std::generic_category(), path);
            }
            return platform::Trash::moveToTrash(path, home, checked);
        };
        runtime.files.administratorExecutor = [this](const PrivilegedRunner::Batch& batch) {
            ++batches;
            if (beforeBatch) beforeBatch();
            return PrivilegedRunner::executeWithoutPrompt(batch);
        };
        return runtime;
    }

    static SystemHelper::Client noHelper(const FakeMac& mac) {
        SystemHelper::Client client;
        client.isEnabled = [] { return false; };
        client.isReachable = [] { return false; };
        client.measure = [](const std::string&) -> SystemHelper::Measurement {
            throw SystemHelper::Failure::unavailable();
        };
        client.remove = [](const std::string&) -> SystemHelper::Removal { throw SystemHelper::Failure::unavailable(); };
        client.roots = SystemHelperPolicy::Roots::under(platform::SystemPaths{mac.root()});
        return client;
    }

    // The items through the cleaning executor, dispatched as the Applications module does.
    CleanReport perform(const std::vector<CleanItem>& items, const AppActions::UninstallRuntime& runs) {
        CleanupPerformer::Collaborators collaborators;
        collaborators.customDryRunLines = [](const CleanItem& item) -> std::optional<std::vector<std::string>> {
            return AppActions::dryRunLines(item);
        };
        const CleanupPerformer::CustomHandler handler = [&](const CleanItem& item,
                                                            const PerformOptions& runOptions) -> std::int64_t {
            const auto& action = std::get<ItemActions::Custom>(item.action).actionID;
            if (action == "reset") return AppActions::reset(item, runOptions, runs);
            if (action == "uninstall") return AppActions::uninstall(item, runOptions, std::nullopt, runs);
            throw std::runtime_error("no handler for " + action);
        };
        return CleanupPerformer::perform(items, options, handler, CleanupPreflight::Runtime{}, std::nullopt,
                                         noHelper(mac), {}, collaborators);
    }

    std::vector<std::string> launchctlCalls() const {
        std::ifstream in(launchd + "/calls");
        std::vector<std::string> calls;
        for (std::string line; std::getline(in, line);) calls.push_back(line);
        return calls;
    }

    static bool exists(const std::string& path) {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0;
    }

    // The names in the home's Trash.
    std::set<std::string> trashed() const {
        std::set<std::string> names;
        for (const auto& path : FileWalker::children(mac.trash().files())) {
            names.insert(path.substr(path.rfind('/') + 1));
        }
        return names;
    }

    FakeMac mac;
    std::string bundle, executable, helper, container, preferences, caches, agent, canary, launchd, launchctl;
    PerformOptions options;
    std::vector<LegacyLoginItems::Entry> legacyItems;
    std::vector<std::string> logged;
    // Runs once, right before the run's files are moved (when the legacy login items are read).
    std::function<void()> beforeFiles;
    std::optional<std::string> refusedToUser;
    std::function<void()> beforeBatch;
    int batches = 0;

private:
    platform::SystemPaths previous_;
};

}  // namespace sorvanto::testsupport
