// The cleaning executor as module orchestration reaches it: the slots CleaningServices::fill
// installs, driven on a fake Mac, and the slots it must leave as they were.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "cleaning/CleaningAppsBlockers.h"
#include "platform/UserHome.h"
#include "cleaning/CleaningServices.h"
#include "cleaning/tests/CleaningTestSupport.h"
#include "tests/support/TreeFingerprint.h"
#include "platform/SystemPaths.h"
#include "platform/UserDefaults.h"

using namespace sorvanto;
using sorvanto::testsupport::entryExists;
using sorvanto::testsupport::FakeMac;
using sorvanto::testsupport::fileContents;
using sorvanto::testsupport::removalItem;
using sorvanto::testsupport::treeFingerprint;

namespace {

namespace fs = std::filesystem;

// A fake Mac that the system paths, the application lookup and the user's settings point into.
// Checks that depend on process-wide state bound at first use (the user's settings, the quit
// hook) run in a child process of their own and report what did not hold on standard error.
class CleaningServicesFill : public ::testing::Test {
protected:
    void SetUp() override { platform::SystemPaths::setCurrent({mac.root()}); }
    void TearDown() override { platform::SystemPaths::setCurrent({}); }

    // Ends a child of a "threadsafe" death test (the binary run again, with a fixture and a fake
    // Mac of its own) with the checks' verdict. The child ends with exit(), which runs no
    // destructor of the test: its tree is removed here, or it would stay behind in /tmp.
    [[noreturn]] void endChild(const std::vector<std::string>& wrong) const {
        for (const auto& text : wrong) std::fprintf(stderr, "%s\n", text.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(mac.root(), ignored);
        std::exit(wrong.empty() ? 0 : 1);
    }

    FakeMac mac;
    // The application lookup searches the fake home's Applications too.
    const platform::CurrentUserHomeScope homeScope{mac.home()};
};

// What orchestration finds in the slots fill leaves alone: values no fallback gives.
struct Preset {
    std::vector<std::string> sounds;
    std::vector<std::string> confirmations;

    void into(OrchestrationServices& services) {
        services.isMalwareScanner = [](const ModuleScanner&) { return true; };
        services.isUpdaterScanner = [](const ModuleScanner&) { return true; };
        services.resetItem = [](const CleanItem& item, const AppResetOptions&, const std::string&, const IgnoreList&) {
            CleanItem reset = item;
            reset.name = "reset by the preset";
            return reset;
        };
        services.defaultResourceIDs = [](const CleanItem&) { return std::set<std::string>{"preset"}; };
        services.resetDataKind = [](const AppResource&) {
            return std::optional<AppResetDataKind>{AppResetDataKind::personalData};
        };
        services.presentRunConfirmation = [this](const RunConfirmation&, std::function<void(bool)> completion) {
            confirmations.push_back("asked");
            completion(true);
        };
        services.playSound = [this](const std::string& name) { sounds.push_back(name); };
        // The executor's own slots, which fill must replace.
        services.perform = [](const std::vector<CleanItem>&, const PerformOptions&,
                              const ModuleDefinition::CustomAction&, const ProgressCallback&) {
            CleanReport report;
            report.log = {"the preset ran"};
            return report;
        };
        services.currentOptions = [] {
            PerformOptions options;
            options.home = "/preset";
            return options;
        };
        services.quitHookInstalled = [] { return true; };
        services.removesWhileAppRuns = [](const CleanItem&) { return false; };
        services.isBrowser = [](const std::string&) { return false; };
    }
};

TEST_F(CleaningServicesFill, LeavesTheSlotsOfOtherSubsystemsAsTheyWere) {
    OrchestrationServices services;
    Preset preset;
    preset.into(services);
    CleaningServices::fill(services);

    struct NoScanner : ModuleScanner {
        std::vector<CleanCategory> scan(const ScanContext&, const ProgressCallback&) const override { return {}; }
    } scanner;
    EXPECT_TRUE(services.isMalwareScanner(scanner));
    EXPECT_TRUE(services.isUpdaterScanner(scanner));
    EXPECT_EQ(services.resetItem(removalItem({"/x"}), {}, mac.home(), {}).name, "reset by the preset");
    EXPECT_EQ(services.defaultResourceIDs(removalItem({"/x"})), (std::set<std::string>{"preset"}));
    EXPECT_EQ(services.resetDataKind(AppResource{}), AppResetDataKind::personalData);
    bool answer = false;
    services.presentRunConfirmation(RunConfirmation{}, [&](bool accepted) { answer = accepted; });
    EXPECT_TRUE(answer);
    services.playSound("Glass");
    EXPECT_EQ(preset.sounds, (std::vector<std::string>{"Glass"}));
    EXPECT_EQ(preset.confirmations.size(), 1u);

    // The executor's questions are its own now.
    CleanItem cache = removalItem({mac.inHome("Library/Caches/com.example.cache")});
    cache.tags = {"cache"};
    EXPECT_TRUE(services.removesWhileAppRuns(cache));
    EXPECT_FALSE(services.removesWhileAppRuns(removalItem({mac.inHome("Documents/letter")})));
    EXPECT_TRUE(services.isBrowser("com.apple.Safari"));
    EXPECT_TRUE(services.isBrowser("ORG.MOZILLA.FIREFOX.helper"));
    EXPECT_FALSE(services.isBrowser("com.example.editor"));
    EXPECT_EQ(services.quitHookInstalled(), CleaningAppsGate::installedHook().has_value());
}

// A run through the perform slot: in-process deletion and Trash moves on the fake Mac, and
// commands, custom actions, the Trash and the administrator step through the collaborators and
// the custom action handed to the slot.
TEST_F(CleaningServicesFill, ARunThroughThePerformSlotUsesTheGivenCollaborators) {
    const auto canary = mac.folder(mac.inHome("Documents/canary"));
    mac.file(canary + "/precious", "precious contents");
    const auto doomed = mac.folder(mac.inHome("Library/Caches/com.example.doomed"));
    mac.fileOfSize(doomed + "/blob", 64 * 1024);
    mac.symlink(canary, doomed + "/link-out");
    const auto trashed = mac.file(mac.inHome("Downloads/old.zip"), "zip");
    const auto adminFolder = mac.folder(mac.inHome("Library/Caches/com.example.admin"));
    mac.fileOfSize(adminFolder + "/blob", 16 * 1024);

    auto del = removalItem({doomed}, "Doomed");
    auto trash = removalItem({trashed}, "Old archive");
    trash.action = ItemActions::Remove{DeletionMode::trash};
    CleanItem command;
    command.id = command.name = "Command";
    command.size = 50;
    command.action = ItemActions::Command{{"/usr/bin/example-tool", "--flag"}, false};
    CleanItem custom;
    custom.id = custom.name = "Custom";
    custom.action = ItemActions::Custom{"module.action"};
    CleanItem emptyTrash;
    emptyTrash.id = emptyTrash.name = "Trash";
    emptyTrash.action = ItemActions::EmptyTrashWithFinder{};
    auto admin = removalItem({adminFolder}, "Admin cache");
    admin.requiresAdmin = true;

    std::vector<std::string> calls;
    CleanupPerformer::Collaborators collaborators;
    collaborators.runCommand = [&](const std::string& executable, const std::vector<std::string>& arguments, double) {
        calls.push_back("command " + executable + " " + arguments.at(0));
        return CommandRunner::Result{0};
    };
    collaborators.emptyTrash = [&](const std::string& home, const IgnoreList&, bool dryRun) {
        calls.push_back("trash " + home + (dryRun ? " dry" : ""));
        CleanupPerformer::TrashOutcome outcome;
        outcome.method = CleanupPerformer::TrashOutcome::Method::deleted;
        outcome.freedBytes = 77;
        outcome.log = {"Emptied the Trash"};
        return outcome;
    };
    collaborators.administratorExecutor = [&](const PrivilegedRunner::Batch& batch) {
        calls.push_back("administrator");
        return PrivilegedRunner::executeWithoutPrompt(batch);
    };
    OrchestrationServices services;
    Preset preset;
    preset.into(services);
    CleaningServices::fill(services, collaborators);

    PerformOptions options;
    options.home = mac.home();
    std::vector<ProgressUpdate> progress;
    const ModuleDefinition::CustomAction handler = [&](const CleanItem& item, const PerformOptions& given) {
        calls.push_back("custom " + item.id + " " + given.home);
        return std::int64_t{123};
    };
    const auto canaryBefore = treeFingerprint(canary);
    const auto report = services.perform({del, trash, command, custom, emptyTrash, admin}, options, handler,
                                         [&](const ProgressUpdate& update) { progress.push_back(update); });

    EXPECT_FALSE(entryExists(doomed));
    EXPECT_FALSE(entryExists(trashed));
    EXPECT_EQ(fileContents(mac.trash().files() + "/old.zip"), "zip");
    EXPECT_FALSE(entryExists(adminFolder));
    EXPECT_EQ(treeFingerprint(canary), canaryBefore);
    EXPECT_EQ(calls, (std::vector<std::string>{"command /usr/bin/example-tool --flag", "custom Custom " + mac.home(),
                                               "trash " + mac.home(), "administrator"}));
    EXPECT_EQ(report.log,
              (std::vector<std::string>{"Deleted " + doomed, "Moved to Trash " + trashed, "Ran Command",
                                        "Processed Custom", "Emptied the Trash", "Processed (admin) " + adminFolder}));
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(report.processedItemIDs,
              (std::set<std::string>{"Doomed", "Old archive", "Command", "Custom", "Trash", "Admin cache"}));
    EXPECT_GE(report.freedBytes, 64 * 1024 + 16 * 1024 + 50 + 123 + 77);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().detail, "Doomed");
    EXPECT_EQ(progress.back().fraction, 1.0);
}

// The process's settings are bound to one file at their first use, so this runs in a child
// process of its own, whose settings this test binds to the fake Mac's home.
TEST_F(CleaningServicesFill, TheOptionsSlotReadsTheUsersSettingsNow) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto childChecks = [&] {
        std::vector<std::string> wrong;
        const auto expect = [&](bool holds, const char* what) {
            if (!holds) wrong.push_back(what);
        };
        OrchestrationServices services;
        Preset preset;
        preset.into(services);
        CleaningServices::fill(services);
        const std::string file = mac.inHome(".config/sorvanto/com.quendrel.Sorvanto.plist");
        expect(platform::UserDefaults::standard().filePath() == file, "the settings are not the fake home's");
        const auto before = services.currentOptions();
        expect(before.home == mac.home(), "the home is not the user's");
        expect(
            !before.dryRun && !before.alwaysTrash && before.reopenQuitApplications && before.ignoreList.paths.empty(),
            "the defaults are not the safe ones");

        // Another instance on the same file, as the Settings window writes.
        platform::UserDefaults settings(file);
        settings.setBool("dryRun", true);
        settings.setBool("alwaysTrash", true);
        settings.setBool("reopenAppsAfterCleaning", false);
        settings.setStringArray("ignoreList", {mac.inHome("Documents")});
        const auto after = services.currentOptions();
        expect(after.dryRun && after.alwaysTrash && !after.reopenQuitApplications, "the written settings are not read");
        expect(after.ignoreList.paths == std::vector<std::string>{mac.inHome("Documents")},
               "the ignore list is not read");
        expect(after.home == mac.home(), "the home changed");
        return wrong;
    };
    EXPECT_EXIT(endChild(childChecks()), ::testing::ExitedWithCode(0), "");
}

// The quit hook lives in one process-wide slot that is never emptied, so this runs in a child
// process of its own: each run through the perform slot asks the hook installed at that moment,
// not the one (none) installed when the slots were filled.
TEST_F(CleaningServicesFill, EachRunAsksTheQuitHookInstalledWhenItStarts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string bundleID = sorvanto::testsupport::uniqueBundleID("com.example.fill.holder");
    const std::string bundle = sorvanto::testsupport::sleepingApp(mac, mac.system("/Applications"), "Holder", bundleID);
    const std::string held = mac.file(mac.inHome("Library/Caches/" + bundleID + "/data"), "held");
    auto item = removalItem({held}, "Holder cache");
    item.runningApplicationBundleIDs = {bundleID};
    PerformOptions options;
    options.home = mac.home();

    // Everything the child checks, in a scope of its own: the holder process must be gone
    // before the child exits, or it would keep the child's output open.
    const auto childChecks = [&] {
        OrchestrationServices services;
        CleaningServices::fill(services);
        std::vector<std::string> wrong;
        if (services.quitHookInstalled()) wrong.push_back("a hook was installed before the test installed one");
        std::vector<CleaningAppsGate::Blocker> seen;
        CleaningAppsGate::installHook([&](const std::vector<CleaningAppsGate::Blocker>& blockers) {
            seen = blockers;
            return CleaningAppsGate::Resolution::cancel();
        });
        if (!services.quitHookInstalled()) wrong.push_back("the installed hook is not seen");
        sorvanto::testsupport::SleepingProcess holder(bundle + "/Contents/MacOS/Holder");
        const auto report = services.perform({item}, options, {}, {});
        if (seen.size() != 1 || seen[0].bundleID != bundleID || seen[0].itemIDs != std::vector<std::string>{item.id} ||
            seen[0].processIdentifiers != std::vector<pid_t>{holder.pid()} || !seen[0].canQuit) {
            wrong.push_back("the hook did not see the holder as the one quittable blocker of the item");
        }
        if (!report.cancelled ||
            report.log != std::vector<std::string>{"Cleaning was cancelled before any item was processed."}) {
            wrong.push_back("the hook's cancel did not end the run before the item");
        }
        if (!entryExists(held)) wrong.push_back("the held file was removed");
        return wrong;
    };
    EXPECT_EXIT(endChild(childChecks()), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(entryExists(held));
}

}  // namespace
