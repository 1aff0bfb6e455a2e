// The maintenance tasks: which flow offers what on which machine, what each item carries and
// runs, the watchdog around a command, and what this system can do of each task.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modules/performance/MaintenanceCatalogue.h"
#include "modules/performance/MaintenanceCommand.h"
#include "modules/performance/MaintenancePlatform.h"
#include "platform/NameResolver.h"
#include "modules/performance/MaintenanceTask.h"
#include "platform/CommandRunner.h"

namespace sorvanto {
namespace {

using T = MaintenanceTask;
using Args = std::vector<std::string>;

// The round trip runs over kAllMaintenanceTasks, so a task added to that list is covered without
// touching the test. An item's ID is the raw name behind "task:", so renaming a raw value changes
// the ID of the item as well.
TEST(MaintenanceTasks, RawValuesAreTheCaseNamesAndCaseSensitive) {
    for (auto task : kAllMaintenanceTasks) {
        EXPECT_EQ(maintenanceTaskFromRaw(toRaw(task)), task);
        EXPECT_EQ(itemID(task), "task:" + toRaw(task));
    }
    EXPECT_EQ(itemID(T::flushDNS), "task:flushDNS");
    // A different first letter, an all-lowercase spelling and the empty string each give no task:
    // the lookup wants the exact name and falls back to nothing.
    EXPECT_FALSE(maintenanceTaskFromRaw("FlushDNS"));
    EXPECT_FALSE(maintenanceTaskFromRaw("flushdns"));
    EXPECT_FALSE(maintenanceTaskFromRaw(""));
    for (auto flow : kAllMaintenanceFlows) EXPECT_EQ(maintenanceFlowFromRaw(toRaw(flow)), flow);
    EXPECT_FALSE(maintenanceFlowFromRaw("MyTools"));
}

TEST(MaintenanceTasks, AvailabilityByFlowAndMachine) {
    struct Case {
        MaintenanceFlow flow;
        MaintenanceEnvironment environment;
        std::vector<T> expected;
    };
    // The fields are Apple silicon, major version, minor version and whether the disk is APFS. The
    // first rules out the memory purge, the version decides the periodic scripts, and APFS is
    // needed for thinning snapshots.
    const MaintenanceEnvironment silicon145{true, 14, 5, true};
    const MaintenanceEnvironment intel136{false, 13, 6, false};
    const MaintenanceEnvironment silicon150{true, 15, 0, true};
    const MaintenanceEnvironment intel140{false, 14, 0, true};
    // The lists are compared whole, so the order of the tasks is part of the rule. The first row
    // also shows that checkup leaves out thinning on an APFS disk, where the other two flows offer
    // it.
    const std::vector<Case> cases{
        {MaintenanceFlow::checkup, silicon145, {T::freeUpPurgeableSpace, T::flushDNS}},
        {MaintenanceFlow::performance,
         intel136,
         {T::freeUpPurgeableSpace, T::freeUpRAM, T::flushDNS, T::speedUpMail, T::reindexSpotlight, T::repairPermissions,
          T::periodicScripts}},
        {MaintenanceFlow::myTools,
         silicon150,
         {T::freeUpPurgeableSpace, T::flushDNS, T::speedUpMail, T::reindexSpotlight, T::repairPermissions,
          T::thinSnapshots}},
        // 14.0 is 1400: no periodic scripts; Intel keeps the memory purge.
        {MaintenanceFlow::performance,
         intel140,
         {T::freeUpPurgeableSpace, T::freeUpRAM, T::flushDNS, T::speedUpMail, T::reindexSpotlight, T::repairPermissions,
          T::thinSnapshots}},
        // Periodic scripts are offered before 14 in every flow, checkup included.
        {MaintenanceFlow::checkup, intel136, {T::freeUpPurgeableSpace, T::flushDNS, T::periodicScripts}},
        // The arithmetic, not the major alone: 13.150 is 1450.
        {MaintenanceFlow::checkup, {false, 13, 150, false}, {T::freeUpPurgeableSpace, T::flushDNS}},
    };
    // Versions are compared as major times 100 plus minor against 1400. 13.6 becomes 1306 and
    // still gets the periodic scripts, while 14.0 becomes 1400 and does not.
    for (const auto& c : cases) {
        EXPECT_EQ(MaintenanceAvailability::tasks(c.flow, c.environment), c.expected) << toRaw(c.flow);
    }
    // My Tools behaves exactly like Performance.
    for (const auto& environment : {silicon145, intel136, silicon150, intel140}) {
        EXPECT_EQ(MaintenanceAvailability::tasks(MaintenanceFlow::myTools, environment),
                  MaintenanceAvailability::tasks(MaintenanceFlow::performance, environment));
    }
}

TEST(MaintenanceTasks, TheApfsTestIsFalseForAMissingPathAndForThisSystemsFileSystems) {
    // A path that cannot be examined counts as not APFS instead of raising an error. The check of
    // "/" relies on the tests running on a system whose root is not an APFS volume.
    EXPECT_FALSE(MaintenanceEnvironment::isAPFS("/no/such/path/anywhere"));
    EXPECT_FALSE(MaintenanceEnvironment::isAPFS(""));
    EXPECT_FALSE(MaintenanceEnvironment::isAPFS("/"));
}

TEST(MaintenanceWatchdog, WrapsTheCommandAfterTheScriptAndTheWholeSecondLimit) {
    const std::string script = MaintenanceCommand::kWatchdogScript;
    // The length and the 21 line breaks pin the script's text, so an edit to it has to be matched
    // here. With no break at the end, the script has 22 lines.
    EXPECT_EQ(script.size(), 431u);
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 21);
    EXPECT_NE(script.back(), '\n');
    // The script takes the limit from its first parameter and shifts it away, which leaves just
    // the command and its arguments in the positional parameters.
    EXPECT_EQ(script.substr(0, 17), "limit=$1\nshift\n\"$");
    EXPECT_NE(script.find("\n    /bin/sleep \"$limit\" &\n"), std::string::npos);

    // With sh -c, the first argument after the script becomes $0. The "--" fills that place, so
    // "180" arrives as $1, where the script reads its limit; without it the limit would be lost
    // and the command's name read in its place.
    EXPECT_EQ(MaintenanceCommand::bounded({"/usr/sbin/purge"}, 180),
              (Args{"/bin/sh", "-c", script, "--", "180", "/usr/sbin/purge"}));
    // Limits are rounded up to whole seconds and never fall below one: 0.2 gives "1", 29.1 gives
    // "30", and both 0 and -5 give "1". The text has no decimals, so 1800 is passed as "1800".
    const std::vector<std::pair<double, std::string>> limits{{0.2, "1"}, {29.1, "30"}, {0, "1"},
                                                             {-5, "1"},  {1, "1"},     {1800, "1800"}};
    for (const auto& [seconds, text] : limits) {
        EXPECT_EQ(MaintenanceCommand::bounded({"/bin/true", "a b"}, seconds),
                  (Args{"/bin/sh", "-c", script, "--", text, "/bin/true", "a b"}))
            << seconds;
    }
}

TEST(MaintenanceWatchdog, ACommandThatEndsInTimeKeepsItsStatusAndOneThatDoesNotIsStopped) {
    // Ends before its limit: its own status, and the watchdog's sleep is gone with it (the run
    // would otherwise last the limit's 100 seconds).
    auto bounded = MaintenanceCommand::bounded({"/bin/sh", "-c", "echo out; exit 7"}, 100);
    // The first element of the bounded command, /bin/sh, is the program to run, and the rest are
    // its arguments, starting with "-c".
    auto result = CommandRunner::run(bounded[0], {bounded.begin() + 1, bounded.end()}, 60);
    EXPECT_EQ(result.status, 7);
    EXPECT_EQ(result.output, "out\n");
    // Arguments reach the command unchanged, spaces and quotes included.
    bounded = MaintenanceCommand::bounded({"/usr/bin/printf", "%s|", "a b", "'c'", "$HOME"}, 30);
    // The command travels as positional parameters and not as script text, so the shell never
    // expands "$HOME" or strips the quotes. printf repeats its format for each argument, hence
    // three pieces that each end in a bar.
    result = CommandRunner::run(bounded[0], {bounded.begin() + 1, bounded.end()}, 60);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "a b|'c'|$HOME|");
    // Past its limit of one second: TERM, and the shell's status for it.
    bounded = MaintenanceCommand::bounded({"/bin/sleep", "30"}, 0.2);
    // The limit of 0.2 is rounded up to one second, well short of the 30 the sleep asks for. 143
    // is 128 plus 15, the number of TERM.
    result = CommandRunner::run(bounded[0], {bounded.begin() + 1, bounded.end()}, 60);
    EXPECT_EQ(result.status, 143);
    // One that ignores TERM is killed five seconds later.
    bounded = MaintenanceCommand::bounded({"/bin/sh", "-c", "trap '' TERM; exec /bin/sleep 30"}, 1);
    // An ignored signal stays ignored across exec, so the sleep that replaces the inner shell does
    // not react to TERM either. Only KILL, signal 9, ends it, which gives 128 plus 9, or 137.
    result = CommandRunner::run(bounded[0], {bounded.begin() + 1, bounded.end()}, 60);
    EXPECT_EQ(result.status, 137);
}

// This system's tools as fixed answers: which are installed.
MaintenancePlatform::Facilities facilities(std::optional<platform::SearchIndex::Indexer> indexer, bool periodic,
                                           bool snapper) {
    // Each answer is captured by value, because the functions are called after this helper has
    // returned and its parameters are gone.
    MaintenancePlatform::Facilities f;
    f.searchIndex = [indexer] { return indexer; };
    f.periodicScripts = [periodic] { return periodic; };
    f.snapper = [snapper] { return snapper; };
    return f;
}

// What each task is on this system and as the catalogue gives it for macOS.
TEST(MaintenancePlatformTable, EveryTasksAvailabilityAndCommandHere) {
    // Three tables are compared: the macOS one, this machine as it really is, and this system with
    // all its tools declared present. The last keeps the results independent of what is installed
    // where the tests run.
    const auto mac = MaintenancePlatform::macOS();
    const auto live = MaintenancePlatform::live();
    const auto here = MaintenancePlatform::here(facilities(platform::SearchIndex::Indexer::tracker, true, true));
    // The permissions reset names the user it is for, so the expected command has to use the ID of
    // the user running the tests.
    const std::string uid = std::to_string(::getuid());
    struct Row {
        T task;
        Args macCommand;  // empty: a task with its own code
        double limit;
        std::optional<bool> runsHere;  // none: it depends on the machine's state
        Args hereCommand;
        bool asRoot;
    };
    // An empty command has two meanings here. Together with false it marks a task without a
    // counterpart on this system; together with true, as for Mail and thinning, the work is
    // described elsewhere. In the scripts row a missing folder is skipped, and a failing one sets
    // the status to 1 without stopping those after it.
    const std::vector<Row> rows{
        {T::freeUpPurgeableSpace, {}, 0, false, {}, true},
        {T::freeUpRAM,
         {"/usr/sbin/purge"},
         180,
         std::nullopt,
         {"/usr/sbin/sysctl", "-q", "-w", "vm.drop_caches=3"},
         true},
        {T::flushDNS,
         {"/bin/sh", "-c", "/usr/bin/dscacheutil -flushcache; /usr/bin/killall -HUP mDNSResponder"},
         30,
         std::nullopt,
         {"/usr/bin/resolvectl", "flush-caches"},
         true},
        {T::speedUpMail, {}, 0, true, {}, true},
        // The desktop's index is the user's own and rebuilt as the user.
        {T::reindexSpotlight,
         {"/usr/bin/mdutil", "-E", "/"},
         120,
         true,
         {"/usr/bin/tracker3", "reset", "--filesystem"},
         false},
        {T::repairPermissions, {"/usr/sbin/diskutil", "resetUserPermissions", "/", uid}, 1800, false, {}, true},
        {T::periodicScripts,
         {"/usr/sbin/periodic", "daily", "weekly", "monthly"},
         1200,
         true,
         {"/bin/sh", "-c",
          "s=0; for d do [ -d \"$d\" ] || continue; /usr/bin/run-parts -- \"$d\" || s=1; done; exit $s", "--",
          "/etc/cron.daily", "/etc/cron.weekly", "/etc/cron.monthly"},
         true},
        // Thinning's command is made from the scan's one listing (below), never by listing again.
        {T::thinSnapshots, {}, 600, true, {}, true},
    };
    // A task added to the catalogue without a row here stops the test at this point instead of
    // going unchecked.
    ASSERT_EQ(rows.size(), kAllMaintenanceTasks.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(toRaw(row.task));
        // The macOS table says yes to each task, even to thinning, for which it has no command.
        EXPECT_TRUE(mac.runs(row.task));
        EXPECT_EQ(mac.command(row.task), row.macCommand);
        EXPECT_EQ(MaintenancePlatform::timeLimit(row.task), row.limit);
        EXPECT_EQ(here.command(row.task), row.hereCommand);
        EXPECT_EQ(here.asRoot(row.task), row.asRoot);
        if (row.runsHere) {
            EXPECT_EQ(here.runs(row.task), *row.runsHere);
        }
    }
    // The two real counterparts depend on the machine: memory needs the kernel's switch and the
    // sysctl tool, the DNS flush a running systemd-resolved and its tool.
    EXPECT_EQ(live.runs(T::freeUpRAM),
              ::access("/proc/sys/vm/drop_caches", F_OK) == 0 && ::access("/usr/sbin/sysctl", F_OK) == 0);
    EXPECT_EQ(live.runs(T::flushDNS), ::access("/usr/bin/resolvectl", F_OK) == 0 && platform::NameResolver::runs());
    // Each configuration once, a name of another form never.
    using platform::LocalSnapshots::Tool;
    // Four snapshots in, two names out: "root" appears twice but is kept once, "-x" is dropped
    // because it begins with a dash, and "home" comes first although "root" was listed first. The
    // loop goes on after a failing configuration and reports 1 at the end.
    EXPECT_EQ(here.thinCommand({{Tool::snapper, "root", "1"},
                                {Tool::snapper, "home", "2"},
                                {Tool::snapper, "root", "3"},
                                {Tool::snapper, "-x", "4"}}),
              (Args{"/bin/sh", "-c",
                    "s=0; for c do /usr/bin/snapper --no-dbus -c \"$c\" cleanup number || s=1; done; exit $s", "--",
                    "home", "root"}));
    // An empty function here means that the platform cannot thin, so it has to be tested before it
    // is called.
    EXPECT_FALSE(mac.thinCommand) << "the other system's thinning is gone";
    EXPECT_EQ(MaintenancePlatform::here(facilities(platform::SearchIndex::Indexer::baloo, true, true))
                  .command(T::reindexSpotlight),
              (Args{"/usr/bin/balooctl", "purge"}));
    // Without its tool a task does not run, and the search index and scripts say why.
    const auto bare = MaintenancePlatform::here(facilities(std::nullopt, false, false));
    for (auto task : {T::reindexSpotlight, T::periodicScripts, T::thinSnapshots}) EXPECT_FALSE(bare.runs(task));
    EXPECT_EQ(bare.missing(T::reindexSpotlight),
              "Rebuild Search Index is not offered because no search indexer is installed (looked for Tracker's "
              "tracker3 and Baloo's balooctl).");
    EXPECT_EQ(bare.missing(T::periodicScripts),
              "Run Maintenance Scripts is not offered because run-parts or the daily, weekly and monthly script "
              "folders are missing.");
}

TEST(MaintenanceItems, AdministratorTasksAreBoundedPrivilegedCommandsNeverSelected) {
    const auto mac = MaintenancePlatform::macOS();
    // These are the tasks with a fixed macOS command. Purgeable space, Mail and thinning have none
    // and are built differently, as the next test shows.
    for (auto task : {T::freeUpRAM, T::flushDNS, T::reindexSpotlight, T::repairPermissions, T::periodicScripts}) {
        SCOPED_TRACE(toRaw(task));
        const auto description = MaintenanceCatalogue::description(task);
        ASSERT_FALSE(description.empty());
        const CleanItem item = MaintenanceCatalogue::item(task, description, mac);
        EXPECT_EQ(item.id, itemID(task));
        EXPECT_EQ(item.name, MaintenanceCatalogue::title(task));
        // The password sentence is added by item(), so a description must not contain it already
        // or it would appear twice.
        EXPECT_EQ(item.detail, description + " Needs your administrator password.");
        // The command is stored already wrapped in the watchdog with the task's own limit; the
        // true marks it as privileged.
        EXPECT_EQ(item.action,
                  ItemAction(ItemActions::Command{
                      MaintenanceCommand::bounded(mac.command(task), MaintenancePlatform::timeLimit(task)), true}));
        EXPECT_EQ(item.tags, (std::set<std::string>{"task", "admin"}));
        EXPECT_TRUE(item.requiresAdmin);
        EXPECT_FALSE(item.selectedByDefault);
        EXPECT_EQ(item.selectionReason, "Needs your administrator password, so it is never selected automatically.");
        EXPECT_TRUE(item.paths.empty());
        EXPECT_EQ(item.size, 0);
        EXPECT_FALSE(item.date);
        EXPECT_FALSE(item.allowedRoot);
        EXPECT_EQ(item.icon, ItemIcon(ItemIcons::Symbol{MaintenanceCatalogue::symbol(task)}));
    }
    const CleanItem purge = MaintenanceCatalogue::item(T::freeUpRAM, "x", mac);
    EXPECT_EQ(purge.name, "Free Up RAM");
    EXPECT_EQ(std::get<ItemActions::Command>(purge.action).arguments,
              (Args{"/bin/sh", "-c", MaintenanceCommand::kWatchdogScript, "--", "180", "/usr/sbin/purge"}));
    // Here the memory purge drops the kernel's caches under the same watchdog.
    const CleanItem here = MaintenanceCatalogue::item(T::freeUpRAM, "x", MaintenancePlatform::live());
    EXPECT_EQ(std::get<ItemActions::Command>(here.action).arguments,
              (Args{"/bin/sh", "-c", MaintenanceCommand::kWatchdogScript, "--", "180", "/usr/sbin/sysctl", "-q", "-w",
                    "vm.drop_caches=3"}));
}

TEST(MaintenanceItems, CustomTasksCarryTheirOwnActionsAndReasons) {
    const auto mac = MaintenancePlatform::macOS();
    // Sizes are written in decimal units: 5,000,000,000 bytes read as 5 GB.
    const CleanItem purgeable = MaintenanceCatalogue::item(
        T::freeUpPurgeableSpace, MaintenanceCatalogue::purgeableDescription(5'000'000'000), mac);
    // The custom action carries the task's raw name as its key, so a renamed task would no longer
    // match code that looks for the old key.
    EXPECT_EQ(purgeable.action, ItemAction(ItemActions::Custom{"freeUpPurgeableSpace"}));
    // A selection reason explains why an item is left unselected, so this one, which starts
    // selected, has none.
    EXPECT_TRUE(purgeable.selectedByDefault);
    EXPECT_FALSE(purgeable.selectionReason);
    EXPECT_FALSE(purgeable.requiresAdmin);
    EXPECT_EQ(purgeable.tags, (std::set<std::string>{"task"}));
    EXPECT_EQ(purgeable.detail, "Releases up to 5 GB of purgeable data, such as old caches and local snapshots.");

    // The fourth argument is the path of Mail's index, which becomes the item's only path.
    const CleanItem mail =
        MaintenanceCatalogue::item(T::speedUpMail, MaintenanceCatalogue::mailDescription(0), mac, "/h/Envelope Index");
    EXPECT_EQ(mail.paths, (std::vector<std::string>{"/h/Envelope Index"}));
    EXPECT_EQ(mail.action, ItemAction(ItemActions::Custom{"speedUpMail"}));
    EXPECT_FALSE(mail.selectedByDefault);
    EXPECT_EQ(mail.selectionReason,
              "Mail has to quit while its index is rebuilt, so this task is never selected automatically.");
    EXPECT_EQ(mail.detail,
              "Rebuilds Mail's message index (0 KB) for faster searching. Mail has to be closed while it runs.");
    // The index size is shown in the detail text alone. The item's own size stays 0, since
    // rebuilding the index is not counted as space to be freed.
    EXPECT_EQ(mail.size, 0);

    // Thinning is the command it is given, run as root: never an action of the module's own.
    const CleanItem snapshots = MaintenanceCatalogue::item(
        T::thinSnapshots, MaintenanceCatalogue::snapshotsDescription(1), mac, std::nullopt, Args{"/bin/true"});
    EXPECT_EQ(snapshots.action,
              ItemAction(ItemActions::Command{MaintenanceCommand::bounded({"/bin/true"}, 600), true}));
    EXPECT_TRUE(snapshots.requiresAdmin);
    EXPECT_EQ(snapshots.detail,
              "1 local snapshot. Removes the snapshots the snapshot tool's own cleanup rules can spare. Needs your "
              "administrator password.");
    // Only a count of exactly one takes the singular; 0 and 3 both read "snapshots".
    EXPECT_EQ(MaintenanceCatalogue::snapshotsDescription(3),
              "3 local snapshots. Removes the snapshots the snapshot tool's own cleanup rules can spare.");
    EXPECT_EQ(MaintenanceCatalogue::snapshotsDescription(0),
              "0 local snapshots. Removes the snapshots the snapshot tool's own cleanup rules can spare.");
}

}  // namespace
}  // namespace sorvanto
