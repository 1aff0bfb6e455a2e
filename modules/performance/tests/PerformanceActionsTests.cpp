// The Performance module's record, its run-button titles and the routing of its custom actions.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "model/AppActionError.h"
#include "modules/performance/MaintenanceScanner.h"
#include "modules/performance/PerformanceActions.h"
#include "modules/performance/PerformanceDefinition.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {
namespace {

using Args = std::vector<std::string>;

// Builds an item that carries nothing but a custom action, since the identifier is what decides
// the routing. It gets no paths, which is why the speedUpMail case finds nothing to compact, and
// no legacy login entry unless a test adds one.
CleanItem customItem(const std::string& identifier) {
    CleanItem item;
    item.id = "x";
    item.action = ItemActions::Custom{identifier};
    return item;
}

// Items for the title tests differ only in tags and action. The action defaults to Remove, so a
// case that passes something else shows that its rule looks at the action rather than at the tags.
CleanItem tagged(std::set<std::string> tags, ItemAction action = ItemActions::Remove{}) {
    CleanItem item;
    item.tags = std::move(tags);
    item.action = std::move(action);
    return item;
}

// What the handler asked of its environment.
struct Calls {
    // Holds one line per call, in call order, with the arguments that matter joined in. Tests
    // compare the whole vector, so an extra, missing or reordered call fails.
    std::vector<std::string> log;
    std::optional<std::int64_t> availableBefore = 100;
    std::optional<std::int64_t> availableAfter = 150;
    int availableReads = 0;
    CommandRunner::Result ran{0, ""};
};

// Replaces each outside effect the handler may ask for with a stub that logs the request and
// returns a fixed answer. The stubs capture calls by reference, so the Calls object must outlive
// the returned environment and must not move.
PerformanceActions::Environment recordingEnvironment(Calls& calls) {
    PerformanceActions::Environment environment;
    environment.mail.isMailRunning = [&calls] {
        calls.log.push_back("mail:isRunning");
        return false;
    };
    // Returning nothing stands for a disk whose capacity cannot be read.
    environment.diskSpace.capacity = [&calls](const std::string&) -> std::optional<DiskSpaceRecovery::Capacity> {
        calls.log.push_back("disk:capacity");
        return std::nullopt;
    };
    environment.revealFolder = [&calls](const std::string& folder) { calls.log.push_back("reveal:" + folder); };
    environment.openLoginItemsSettings = [&calls] { calls.log.push_back("openLoginItems"); };
    environment.availableBytes = [&calls](const std::string& path) {
        calls.log.push_back("available:" + path);
        // The post-increment makes the first read return availableBefore and later reads
        // availableAfter. With the defaults, a difference taken across two reads is 150 - 100 =
        // 50.
        return calls.availableReads++ == 0 ? calls.availableBefore : calls.availableAfter;
    };
    // Flattens a command into one comparable line: tool "/bin/t" with arguments "a" and "b" and
    // limit 15.0 logs "run:/bin/t a b @15". The cast drops any fraction of the limit.
    environment.runCommand = [&calls](const std::string& tool, const Args& arguments, double limit) {
        std::string line = "run:" + tool;
        for (const auto& argument : arguments) line += " " + argument;
        calls.log.push_back(line + " @" + std::to_string(static_cast<int>(limit)));
        return calls.ran;
    };
    auto& startup = environment.startup;
    startup.authorizeLegacyLoginItems = [&calls](const PerformOptions&) { calls.log.push_back("authorizeLegacy"); };
    startup.authorizeStartupInventory = [&calls](const PerformOptions&) { calls.log.push_back("authorizeInventory"); };
    startup.disableLegacy = [&calls](const CleanItem&, const PerformOptions&) { calls.log.push_back("disableLegacy"); };
    // Logs the identifier exactly as the handler passes it on, which lets the routing test see the
    // change of letter case.
    startup.enable = [&calls](const std::string& id, const PerformOptions&) { calls.log.push_back("enable:" + id); };
    // The flag is written out as ":admin" or ":user", so a test can tell which privilege the
    // handler chose for the same domain.
    startup.disableLaunch = [&calls](const CleanItem&, const std::string& domain, bool admin, const PerformOptions&) {
        calls.log.push_back("disableLaunch:" + domain + (admin ? ":admin" : ":user"));
    };
    startup.removeLaunch = [&calls](const CleanItem&, const std::string& domain, bool admin, const PerformOptions&) {
        calls.log.push_back("removeLaunch:" + domain + (admin ? ":admin" : ":user"));
    };
    return environment;
}

// "freed N" or the error's text ("cancelled" for the cancellation).
std::string outcomeOf(const CleanItem& item, const PerformOptions& options,
                      const PerformanceActions::Environment& env) {
    // Folds result and failure into one string, so a table can hold both: a text without the
    // "freed " prefix means that the handler threw. Handlers are tried in order, so the
    // cancellation one has to stay ahead of std::exception to be reported by its fixed word.
    try {
        return "freed " + std::to_string(PerformanceActions::handle(item, options, env));
    } catch (const concurrency::CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return error.what();
    }
}

TEST(PerformanceActions, IdentifierFields) {
    // Empty pieces are dropped and do not count as fields, and once two fields are found the rest
    // is kept verbatim as the third. In "a||b||c|d" the empty piece after a is skipped, b is
    // second, and what follows b's bar, "|c|d", is the third field with its leading bar. An empty
    // rest adds no field, so "a|b|" gives two.
    const std::vector<std::pair<std::string, Args>> cases{
        {"speedUpMail", {"speedUpMail"}},
        {"disableLaunchItem|gui/501|user", {"disableLaunchItem", "gui/501", "user"}},
        {"disableLaunchItem|system", {"disableLaunchItem", "system"}},
        {"a|b|c|d", {"a", "b", "c|d"}},
        {"a||b|c", {"a", "b", "c"}},
        {"a||b||c|d", {"a", "b", "|c|d"}},
        {"|a|b", {"a", "b"}},
        {"a|b|", {"a", "b"}},
        {"|||", {}},
        {"", {}},
    };
    for (const auto& [identifier, fields] : cases)
        EXPECT_EQ(PerformanceActions::fields(identifier), fields) << identifier;
}

TEST(PerformanceActions, RoutesEachIdentifier) {
    struct Case {
        std::string identifier;
        std::string outcome;
        std::vector<std::string> log;
        // Set for the cases whose item carries a login entry; without one, the bare
        // removeLoginItem fails for lack of an identity.
        bool withLegacyEntry = false;
    };
    // Both authorization actions end in this message even when the authorization call succeeds, so
    // their expected outcome is an error text together with a logged call.
    const std::string scanAgain = "Startup registrations were read. Scan again to review their current status.";
    // Written in lower case on purpose: the expected log has it in upper case, so the handler must
    // normalize the identifier before enabling the item.
    const std::string uuid = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    // Launch actions need all three fields; with two they do nothing and free 0. Only the exact
    // word "admin" selects the administrator route, so "Admin" is handled as user. For
    // removeLoginItem the attached entry decides, not the field: with an entry, both the bare form
    // and "removeLoginItem|anything" reach disableLegacy.
    const std::vector<Case> cases{
        {"unknownAction", "freed 0", {}},
        {"disableLaunchItem|system", "freed 0", {}},
        {"disableLaunchItem|gui/501|user", "freed 0", {"disableLaunch:gui/501:user"}},
        {"disableLaunchItem|system|admin", "freed 0", {"disableLaunch:system:admin"}},
        {"disableLaunchItem|system|Admin", "freed 0", {"disableLaunch:system:user"}},
        {"removeLaunchItem|system|admin", "freed 0", {"removeLaunch:system:admin"}},
        {"removeLaunchItem|gui/501", "freed 0", {}},
        {"removeLoginItem|", "freed 0", {}},
        {"removeLoginItem", "The login item's identity is missing. Scan again before removing it.", {}},
        {"removeLoginItem|anything", "freed 0", {"disableLegacy"}, true},
        {"removeLoginItem", "freed 0", {"disableLegacy"}, true},
        {"reenableStartup|not-a-uuid",
         "The saved startup item or its recovery files changed. Review the recovery entry before trying again.",
         {}},
        {"reenableStartup|" + uuid, "freed 0", {"enable:0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}},
        {"authorizeLegacyLoginItems", scanAgain, {"authorizeLegacy"}},
        {"authorizeStartupInventory", scanAgain, {"authorizeInventory"}},
        {"manageStartupItems",
         "Login Items settings are open. Finish changing the registration there, then scan again.",
         {"openLoginItems"}},
        {"reviewStartupRecovery",
         PerformanceActions::reviewInFileManagerText(),
         {"reveal:/home/someone/.local/share/sorvanto/StartupRecovery"}},
        {"speedUpMail|ignored", "freed 0", {}},  // an item without paths: nothing to compact
        // Thinning is a command of the administrator batch: the handler runs no tool for it.
        {"thinSnapshots", "freed 0", {}},
    };
    PerformOptions options;
    // The folder expected in the reviewStartupRecovery case lies under this home, so the two must
    // be changed together.
    options.home = "/home/someone";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        // A fresh log and read counter for each case keep one identifier's calls out of the next
        // one's comparison.
        Calls calls;
        auto environment = recordingEnvironment(calls);
        CleanItem item = customItem(c.identifier);
        // A default entry is enough, because the cases depend on its presence and not on its
        // content.
        if (c.withLegacyEntry) item.legacyLoginItem = LegacyLoginItems::Entry{};
        EXPECT_EQ(outcomeOf(item, options, environment), c.outcome);
        const auto log = calls.log;
        // The mail probe only asks a question and changes nothing, so it is filtered out and the
        // table leaves open whether an action makes it.
        std::vector<std::string> withoutMailProbe;
        for (const auto& line : log) {
            if (line != "mail:isRunning") withoutMailProbe.push_back(line);
        }
        EXPECT_EQ(withoutMailProbe, c.log);
    }
    // A command item never reaches the handler's work.
    Calls calls;
    CleanItem command;
    command.action = ItemActions::Command{{"/bin/true"}, true};
    EXPECT_EQ(outcomeOf(command, options, recordingEnvironment(calls)), "freed 0");
    EXPECT_TRUE(calls.log.empty());
}

// Several of these identifiers end in an error text when run for real, as the routing test shows.
// In a dry run they must return 0 instead, before any prompt, window or command.
TEST(PerformanceActions, ADryRunOpensRunsAndPromptsNothing) {
    PerformOptions options;
    options.home = "/home/someone";
    options.dryRun = true;
    for (const char* identifier :
         {"reviewStartupRecovery", "manageStartupItems", "authorizeLegacyLoginItems", "authorizeStartupInventory",
          "freeUpPurgeableSpace", "speedUpMail", "removeLoginItem|x"}) {
        SCOPED_TRACE(identifier);
        Calls calls;
        CleanItem item = customItem(identifier);
        // Gives removeLoginItem the identity it needs, so that the dry run, and not a missing
        // entry, is what keeps disableLegacy from being called.
        item.legacyLoginItem = LegacyLoginItems::Entry{};
        EXPECT_EQ(outcomeOf(item, options, recordingEnvironment(calls)), "freed 0");
        // Checked without the filter used in the routing test, so here even the mail probe counts
        // as a failure.
        EXPECT_TRUE(calls.log.empty());
    }
}

TEST(PerformanceActions, AStartupActionWithoutItsOperationFailsItsItem) {
    Calls calls;
    auto environment = recordingEnvironment(calls);
    // Clears just the startup operations; the other stubs stay wired. The handler has to notice
    // the gap and raise its own text, which calling an empty std::function would not produce.
    environment.startup = {};
    // The identifiers are complete, with three launch fields and a valid UUID, so they pass the
    // field checks and fail only at the absent operation.
    for (const char* identifier : {"authorizeLegacyLoginItems", "disableLaunchItem|system|admin",
                                   "reenableStartup|0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}) {
        EXPECT_EQ(outcomeOf(customItem(identifier), PerformOptions{}, environment),
                  "No handler is available for this action")
            << identifier;
    }
}

TEST(PerformanceActions, PurgeableSpaceHereIsUnavailable) {
    // Uses the live environment rather than the recorder, because the message under test comes
    // from what this platform really offers.
    PerformanceActions::Environment environment = PerformanceActions::Environment::live();
    EXPECT_EQ(outcomeOf(customItem("freeUpPurgeableSpace"), PerformOptions{}, environment),
              "The system could not start freeing purgeable space on this disk.");
}

TEST(PerformanceTitles, TheFirstRuleThatHoldsNamesTheRunButton) {
    const auto task = tagged({"task"});
    // Carries "task" as well, so a selection of task and admin still consists of tasks only and
    // keeps the title "Run".
    const auto admin = tagged({"task", "admin"});
    const auto login = tagged({"loginAuthorization"});
    const auto inventory = tagged({"startupAuthorization"});
    const auto managed = tagged({"managedStartup"});
    // Has no tags at all: its title is chosen by the custom action's identifier.
    const auto review = tagged({}, ItemActions::Custom{"reviewStartupRecovery"});
    const auto recovery = tagged({"startupRecovery"});
    const auto remove = tagged({"startupRemove"});
    const auto disable = tagged({"startupDisable"});
    // Counts as a removal, not as a disable. With another removal the title is "Remove", but next
    // to a plain disable it becomes "Apply Changes", although both items carry startupDisable.
    const auto disableRemove = tagged({"startupDisable", "startupRemove"});
    const auto plain = tagged({"cache"});
    // Mixed selections show how far each rule reaches. One managed or inventory item among others
    // is enough for "Continue", while login access needs every item to be of its kind: login with
    // task falls through to "Remove". Recovery with disable, or task with disable, gives "Apply
    // Changes".
    const std::vector<std::pair<std::vector<CleanItem>, std::string>> cases{
        // Nothing selected: the plain title, not a rule that holds for no item.
        {{}, "Run"},
        {{login}, "Allow Access"},
        {{login, login}, "Allow Access"},
        {{inventory}, "Read Registrations"},
        {{managed}, "Open Settings"},
        {{managed, disable}, "Continue"},
        {{inventory, task}, "Continue"},
        {{review}, "Review Recovery Files"},
        {{recovery, recovery}, "Re-enable"},
        {{remove}, "Remove"},
        {{disableRemove, remove}, "Remove"},
        {{disable}, "Disable"},
        {{disable, disableRemove}, "Apply Changes"},
        {{recovery, disable}, "Apply Changes"},
        {{task, disable}, "Apply Changes"},
        {{task, admin}, "Run"},
        {{task, plain}, "Remove"},
        {{login, task}, "Remove"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(PerformanceDefinition::actionTitle(cases[i].first), cases[i].second) << "case " << i;
    }
}

TEST(PerformanceDefinitionRecord, TextsFlagsAndScanners) {
    const ModuleDefinition d = PerformanceDefinition::definition();
    EXPECT_EQ(d.module, ModuleKind::performance);
    EXPECT_EQ(d.scanningTitle, "Examining your system...");
    EXPECT_EQ(d.actionTitle, "Run");
    EXPECT_EQ(d.workingTitle, "Running tasks...");
    EXPECT_EQ(d.completeTitle, "Your computer is tuned up!");
    EXPECT_EQ(d.completeFailedTitle, "Some tasks did not finish");
    EXPECT_EQ(d.emptyTitle, "Everything runs smoothly.");
    EXPECT_EQ(d.emptySubtitle, "There's nothing to optimize right now.");
    EXPECT_EQ(d.managerTitle, "Performance Manager");
    EXPECT_FALSE(d.managerActionTitle);
    EXPECT_EQ(d.reviewAllTitle, "View All Tasks");
    EXPECT_EQ(d.activity, "maintenance");
    EXPECT_EQ(d.storage, StorageKind::none);
    EXPECT_EQ(d.headline(ScanResult{}), "Apply curated recommendations");
    EXPECT_EQ(d.subheadline(ScanResult{}), "or run performance tasks manually.");
    EXPECT_FALSE(d.usesTarget);
    EXPECT_FALSE(d.confirmBeforeRunning);
    EXPECT_FALSE(d.wantsFullDiskAccess);
    EXPECT_FALSE(d.initialSelection);
    EXPECT_TRUE(d.managerCategoryOrder.empty());
    ASSERT_TRUE(d.customAction);
    // An empty selection must give the same text as the static actionTitle above.
    EXPECT_EQ(d.runTitle({}), "Run");

    auto scanners = d.scanners(ScanContext{});
    // An assertion that stops the test is needed here, because the next statement indexes the
    // vector.
    ASSERT_EQ(scanners.size(), 1u);
    const auto* maintenance = dynamic_cast<const MaintenanceScanner*>(scanners[0].get());
    ASSERT_NE(maintenance, nullptr);
    EXPECT_EQ(maintenance->flow(), MaintenanceFlow::performance);

    // The startup items scanner, once installed, comes second.
    PerformanceDefinition::installStartupScanner(
        [] { return std::make_shared<MaintenanceScanner>(MaintenanceFlow::checkup); });
    // The definition was created before the installation, yet its second call must include the new
    // scanner, so the list is built anew on each call from shared state.
    scanners = d.scanners(ScanContext{});
    // Clears the shared registration before the size assertion, which returns early on failure and
    // would otherwise leave the scanner installed for later tests.
    PerformanceDefinition::installStartupScanner(nullptr);
    ASSERT_EQ(scanners.size(), 2u);
    // The installed scanner was given the checkup flow so that it can be told apart from the
    // built-in one, which has the performance flow.
    EXPECT_EQ(dynamic_cast<const MaintenanceScanner*>(scanners[1].get())->flow(), MaintenanceFlow::checkup);
}

}  // namespace
}  // namespace sorvanto
