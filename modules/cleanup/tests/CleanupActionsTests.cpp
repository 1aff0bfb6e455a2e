// The Cleanup module's custom actions: which identifiers have handlers, and broken login items and
// launch agents found by the scan and removed through their handlers, launchd answering through
// the launchctl stand-in this platform installs (no job is ever loaded), behind a wrapper that
// logs its calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "model/SafetyGuard.h"
#include "modules/cleanup/BrokenStartupItems.h"
#include "modules/cleanup/CleanupActions.h"
#include "platform/ShellQuote.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"
#include "tests/support/LoggingLaunchctl.h"

namespace sorvanto {
namespace {

using testsupport::FakeMac;
namespace bsi = BrokenStartupItems;

class StartupActions : public ::testing::Test {
protected:
    StartupActions() {
        platform::SystemPaths::setCurrent({mac.root()});
        launchd = mac.folder(mac.system("/fake-launchd"));
        environment = CleanupActions::Environment::live();
        environment.launchctlPath = mac.file(launchd + "/launchctl", testsupport::loggingLaunchctl(), 0755);
        // Removing a login item is only recorded here, so the tests can check what would have been
        // taken off the list.
        environment.removeLoginItem = [this](const LegacyLoginItems::Entry& entry) { removedLogins.push_back(entry); };
        options.home = mac.home();
        // The path is read at each question, so a test that replaces `launchctlPath` later changes
        // what a new scan would ask as well.
        runtime.startup.runningPID = [this](const std::string& target) {
            return bsi::livePID(target, environment.launchctlPath);
        };
        runtime.startup.loginItemsReadable = [] { return true; };
        runtime.startup.captureLoginItems = [this] { return logins; };
    }
    ~StartupActions() override { platform::SystemPaths::setCurrent({"/"}); }

    // Returns the wrapper's log, one line per call. If launchctl was not called there is no log
    // file, the stream stays closed and the result is empty, which is what the checks for an
    // absent `bootout` can rely on.
    std::string calls() const {
        std::ifstream in(launchd + "/calls");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string agent(const std::string& label, const std::string& program) const {
        return mac.file(mac.inHome("Library/LaunchAgents/" + label + ".plist"),
                        FakeMac::xmlPropertyList("<key>Label</key><string>" + label +
                                                 "</string><key>Program</key><string>" + program + "</string>"));
    }
    // Passes no installed apps, so a missing program cannot be excused by a file of the same name
    // in another bundle.
    std::vector<CleanItem> scanAgents() const {
        ScanContext context;
        context.home = mac.home();
        return bsi::launchAgents(context, {}, bsi::sources(mac.home()), runtime.startup);
    }
    // Looks the handler up by the item's own identifier, the way a run would. An unknown
    // identifier throws a plain `runtime_error`, so it cannot pass for the `ActionError` that
    // several tests expect. Options, preflight and environment are read at each call, so changes
    // made in a test take effect on its next run.
    std::int64_t run(const CleanItem& item) const {
        const auto& action = std::get<ItemActions::Custom>(item.action);
        const auto handler = CleanupActions::handler(action.actionID, preflight, environment);
        if (!handler) throw std::runtime_error("no handler");
        return (*handler)(item, options);
    }

    FakeMac mac;
    std::string launchd;
    CleanupActions::Environment environment;
    PerformOptions options;
    CleanupPreflight::Runtime preflight;
    struct {
        bsi::Runtime startup;
    } runtime;
    // What the login-item capture returns; filled by the tests before they scan.
    std::vector<LegacyLoginItems::Entry> logins;
    std::vector<LegacyLoginItems::Entry> removedLogins;
    const std::string uid = std::to_string(::getuid());
};

TEST_F(StartupActions, HandlersExistForTheModulesIdentifiersOnly) {
    for (const char* id : {"removeLanguageFiles", "thinUniversalBinaries", "removeBrokenLoginItem",
                           "removeBrokenLaunchAgent|gui/501", "removeBrokenLaunchAgent|system"}) {
        EXPECT_TRUE(CleanupActions::handler(id, preflight, environment).has_value()) << id;
    }
    // The bare launch-agent identifier is refused because it lacks the part after the bar that
    // names the launchd domain.
    for (const char* id : {"removeBrokenLaunchAgent", "removeAppStoreDownloadCache", "other", ""}) {
        EXPECT_FALSE(CleanupActions::handler(id, preflight, environment).has_value()) << id;
    }
}

TEST_F(StartupActions, ABrokenLaunchAgentIsFoundBootedOutAndTrashed) {
    const auto plist = agent("com.example.gone", mac.inHome("Apps/Gone"));
    const auto items = scanAgents();
    ASSERT_EQ(items.size(), 1u);
    const auto& item = items[0];
    EXPECT_EQ(item.action, ItemAction(ItemActions::Custom{"removeBrokenLaunchAgent|gui/" + uid}));
    // The handler reports 0 although the file has left its folder, because it now lies in the
    // Trash.
    EXPECT_EQ(run(item), 0);
    EXPECT_FALSE(std::filesystem::exists(plist));
    EXPECT_TRUE(std::filesystem::exists(mac.trash().files() + "/com.example.gone.plist"));
    const std::string target = "gui/" + uid + "/com.example.gone";
    // Comparing the whole log fixes the order too: the job is asked about a second time just
    // before removal, and no further call is made.
    EXPECT_EQ(calls(), "print " + target + "\nprint " + target + "\nbootout " + target + "\n")
        << "asked at the scan and again before removal, then booted out";
}

TEST_F(StartupActions, ALaunchAgentThatWorksAgainOrRunsIsKept) {
    const std::string program = mac.inHome("Apps/Gone");
    const auto plist = agent("com.example.gone", program);
    const auto items = scanAgents();
    ASSERT_EQ(items.size(), 1u);
    // Copied because it is run again below and serves as the pattern for the malformed variants.
    const auto item = items[0];

    // A dry run asks launchd but changes nothing.
    options.dryRun = true;
    EXPECT_EQ(run(item), 0);
    options.dryRun = false;
    EXPECT_EQ(calls().find("bootout"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(plist));

    // The program was reinstalled.
    mac.file(program, "x", 0755);
    // Caught by hand instead of with `EXPECT_THROW`, so that both the error's value and the text
    // shown to the user can be compared.
    try {
        run(item);
        FAIL() << "a job whose program is back is kept";
    } catch (const bsi::ActionError& error) {
        EXPECT_EQ(error, bsi::ActionError::notBroken("com.example.gone"));
        EXPECT_STREQ(error.what(), "com.example.gone works again, so it was kept.");
    }
    EXPECT_TRUE(std::filesystem::exists(plist));

    // Malformed items never reach launchd.
    CleanItem system = item;
    // From here on each variant breaks one rule of a launch-agent item: the domain must suit the
    // file, there must be exactly one path, and an allowed root must be set.
    system.action = ItemActions::Custom{"removeBrokenLaunchAgent|system"};
    EXPECT_THROW(run(system), bsi::ActionError);
    CleanItem twoPaths = item;
    twoPaths.paths.push_back(plist);
    EXPECT_THROW(run(twoPaths), bsi::ActionError);
    CleanItem noRoot = item;
    noRoot.allowedRoot.reset();
    EXPECT_THROW(run(noRoot), bsi::ActionError);
    // The log covers the whole test, so this also confirms that neither the dry run nor the
    // refused runs booted the job out.
    EXPECT_EQ(calls().find("bootout"), std::string::npos);
}

// A loaded job is running when its print output names a process: read from the text, as the
// installed launchctl never has a loaded job.
TEST(StartupActionsPrintOutput, AProcessIdLineMeansTheJobRuns) {
    // The key has to be exactly `pid` and the value a whole number. In the fourth row the first
    // `pid` line is empty, so reading goes on and finds 90; `12x` is refused instead of being cut
    // to 12, and `parent pid` is a different key.
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
        {"com.example.gone = {\n\tpid = 812\n}\n", 812},
        {"com.example.gone = {\n\tactive count = 1\n\tstate = running\n\n\tpid = 812\n}\n", 812},
        {"com.example.gone = {\n\tstate = not running\n}\n", std::nullopt},
        {"com.example.gone = {\n\tpid = \n\tpid = 90\n}\n", 90},
        {"com.example.gone = {\n\tpid = 12x\n}\n", std::nullopt},
        {"com.example.gone = {\n\tparent pid = 1\n}\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [output, pid] : cases) EXPECT_EQ(bsi::parsePID(output), pid) << output;
}

TEST_F(StartupActions, AJobListSwappedWhileLaunchdBootsItOutIsNotTouched) {
    const auto plist = agent("com.example.gone", mac.inHome("Apps/Gone"));
    const auto items = scanAgents();
    ASSERT_EQ(items.size(), 1u);
    // Another process puts a link to another file in the list's place while the job is booted
    // out: the swap runs at the bootout, which the installed stand-in then answers.
    const std::string victim = mac.file(mac.inHome("Documents/keep.txt"), "mine");
    // Installed after the scan, so the swap can only happen during the run. For `bootout` the
    // script replaces the job file with a link and then hands the call on with its arguments
    // unchanged; other calls go straight through. The paths are shell-quoted because they are
    // pasted into the script's text.
    environment.launchctlPath = mac.file(launchd + "/swapping",
                                         "#!/bin/sh\nif [ \"$1\" = bootout ]; then /bin/rm -f " + shellQuote(plist) +
                                             " && /bin/ln -s " + shellQuote(victim) + " " + shellQuote(plist) +
                                             "; fi\nexec " + shellQuote(SORVANTO_LAUNCHCTL_STANDIN) + " \"$@\"\n",
                                         0755);
    // The type of the error is left open; what matters is that the run fails and does not report
    // success.
    EXPECT_THROW(run(items[0]), std::exception);
    EXPECT_TRUE(std::filesystem::is_symlink(plist)) << "the swapped-in link stays where it is";
    EXPECT_TRUE(std::filesystem::exists(victim));
    EXPECT_FALSE(std::filesystem::exists(mac.trash().files() + "/com.example.gone.plist"));
    // Trashing through the link would have moved the victim under its own name, so that name is
    // checked as well.
    EXPECT_FALSE(std::filesystem::exists(mac.trash().files() + "/keep.txt"));
}

TEST_F(StartupActions, TheExecutorRunsTheFoundItemsThroughTheirHandlers) {
    const auto plist = agent("com.example.gone", mac.inHome("Apps/Gone"));
    const std::string target = mac.system("/Applications/Gone.app");
    // The bundle is not created on the fake Mac, which is what makes this entry broken.
    logins = {{"Gone", target, SafetyGuard::resolveFully(target), false}};
    ScanContext context;
    context.home = mac.home();
    auto items = scanAgents();
    const auto loginItems = bsi::loginItems(context, {}, runtime.startup);
    items.insert(items.end(), loginItems.begin(), loginItems.end());
    ASSERT_EQ(items.size(), 2u);
    CleanupPerformer::Collaborators collaborators;
    // Hands the executor this fixture's environment, so the handlers reach the logging launchctl
    // and the recorded login-item removal instead of the live ones.
    collaborators.cleanupActions = [this](const std::string& id, const CleanupPreflight::Runtime& r) {
        return CleanupActions::handler(id, r, environment);
    };
    const auto report = CleanupPerformer::perform(items, options, nullptr, preflight, std::nullopt,
                                                  SystemHelper::Client{}, {}, collaborators);
    // The streamed message is evaluated only when the check fails, so `front()` is not called on
    // an empty list.
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().reason;
    EXPECT_EQ(report.processedItemIDs, (std::set<std::string>{items[0].id, items[1].id}));
    EXPECT_FALSE(std::filesystem::exists(plist));
    EXPECT_EQ(removedLogins.size(), 1u);
    EXPECT_NE(calls().find("bootout gui/" + uid + "/com.example.gone"), std::string::npos);
}

TEST_F(StartupActions, ABrokenLoginItemIsFoundAndRemovedUnlessItsTargetCameBack) {
    const std::string target = mac.system("/Applications/Gone.app");
    logins = {{"Gone", target, SafetyGuard::resolveFully(target), false}};
    ScanContext context;
    context.home = mac.home();
    const auto items = bsi::loginItems(context, {}, runtime.startup);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(run(items[0]), 0);
    ASSERT_EQ(removedLogins.size(), 1u);
    EXPECT_EQ(removedLogins[0], logins[0]);

    removedLogins.clear();
    // Creating the folder at the target is enough for the app to count as back; the item from the
    // earlier scan is used again unchanged.
    mac.folder(target);
    try {
        run(items[0]);
        FAIL() << "a login item whose app came back is kept";
    } catch (const bsi::ActionError& error) {
        EXPECT_EQ(error, bsi::ActionError::notBroken("Gone"));
    }
    EXPECT_TRUE(removedLogins.empty());
    CleanItem without = items[0];
    without.legacyLoginItem.reset();
    // Turns the thrown text into a value to compare. If nothing is thrown the lambda returns an
    // empty string, which fails the comparison.
    EXPECT_EQ(std::string([&] {
                  try {
                      run(without);
                  } catch (const bsi::ActionError& error) {
                      return std::string(error.what());
                  }
                  return std::string();
              }()),
              "This startup item changed since the scan. Scan again before removing it.");
}

}  // namespace
}  // namespace sorvanto

#include "modules/cleanup/CleanupModule.h"

namespace sorvanto {
namespace {

// Checks the wiring and not the removals: the module has to fill the executor's hook, and the
// lookup must apply the same rule as above, so a launch-agent identifier without a domain finds no
// handler. No handler is run.
TEST(CleanupModuleActions, TheExecutorGetsTheModulesHandlers) {
    CleanupPerformer::Collaborators collaborators;
    CleanupModule::provide(collaborators);
    ASSERT_TRUE(collaborators.cleanupActions);
    const CleanupPreflight::Runtime runtime;
    EXPECT_TRUE(collaborators.cleanupActions("thinUniversalBinaries", runtime).has_value());
    EXPECT_TRUE(collaborators.cleanupActions("removeBrokenLaunchAgent|gui/1", runtime).has_value());
    EXPECT_FALSE(collaborators.cleanupActions("removeBrokenLaunchAgent", runtime).has_value());
}

}  // namespace
}  // namespace sorvanto
