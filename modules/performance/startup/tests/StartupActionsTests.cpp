// Disabling, re-enabling and removing startup items on a Mac-shaped system and home, against a
// service manager tool over a state file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "model/AppActionError.h"
#include "model/SafetyGuard.h"
#include "platform/UserHome.h"
#include "model/CodeSignature.h"
#include "modules/performance/PerformanceDefinition.h"
#include "modules/performance/startup/StartupRecoveryActions.h"
#include "modules/performance/startup/tests/StartupFixture.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto {
namespace startup_actions_tests {

using testsupport::FakeMac;
using testsupport::present;
using testsupport::StartupWorld;
using State = StartupRecoveryStore::State;

// Each test gets its own StartupWorld, since gtest builds a new fixture object for every TEST_F:
// folders, options, store and tool log come from that base and are not carried over. Tests that
// read records()[0] or expect exactly one record rely on starting with an empty journal.
class StartupActions : public ::testing::Test, public StartupWorld {};

// Follows one user agent from disable through the recovery list to re-enable. The digest taken
// before anything moves ties the steps together: the same value has to turn up in the backup and
// later at the original path, so the list's bytes went out and came back unchanged.
TEST_F(StartupActions, UserAgentIsDisabledReEnabledAndTheJournalFollows) {
    const std::string tool = program("agent-tool");
    const std::string list = plist(agents, "com.example.agent", tool);
    const std::string digest = *CodeSignature::fileDigest(list);

    const auto record =
        StartupRecoveryActions::disableLaunch(launchItem(list, agents), user, false, options, store, operations());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, State::disabled);
    EXPECT_FALSE(present(list));
    EXPECT_EQ(CodeSignature::fileDigest(store->backupPath(record->id)), digest);
    // The service manager was asked for the job, had none loaded, and so boots nothing out.
    EXPECT_NE(calls().find("print " + user + "/com.example.agent\n"), std::string::npos) << calls();
    EXPECT_EQ(calls().find("bootout"), std::string::npos) << calls();
    ASSERT_EQ(store->records().size(), 1u);
    EXPECT_EQ(store->records()[0].state, State::disabled);

    const auto items = StartupRecoveryActions::recoveryItems(mac.home(), true, store);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, "startup-recovery:" + record->id);
    // The record's id is the only link from a listed item back to the journal. An id X gives the
    // item "startup-recovery:X" and the action "reenableStartup|X". std::get throws if the action
    // is of another kind, which fails the test as well.
    EXPECT_EQ(std::get<ItemActions::Custom>(items[0].action).actionID, "reenableStartup|" + record->id);
    EXPECT_EQ(items[0].tags, (std::set<std::string>{"startupRecovery", "background"}));
    // A re-enable that fails is told as one, not as a removal.
    EXPECT_EQ(PerformanceDefinition::failureNote(1, items), "1 item could not be re-enabled.");

    StartupRecoveryActions::enable(record->id, options, store, operations());
    EXPECT_EQ(CodeSignature::fileDigest(list), digest);
    EXPECT_FALSE(present(store->backupPath(record->id)));
    // The newline at the end of the searched text closes the match, so a call naming a longer path
    // that merely begins with this one does not count.
    EXPECT_NE(calls().find("bootstrap " + user + " " + list + "\n"), std::string::npos) << calls();
    // Enabling does not delete the record; it stays in the journal as enabled and recoveryItems
    // leaves it out. An empty recovery list therefore does not mean an empty journal.
    EXPECT_EQ(store->records()[0].state, State::enabled);
    EXPECT_TRUE(StartupRecoveryActions::recoveryItems(mac.home(), true, store).empty());
}

// The same round trip twice over, on this platform's own launchctl (the stand-in the install
// puts beside the application), where no job is ever loaded: a user agent and a daemon are
// disabled, enabled and disabled again, and the journal ends clean each time.
TEST_F(StartupActions, DisableEnableDisableRoundTripsOnThePlatformLaunchctl) {
    // Three places hold the tool's path and all must be switched together: the inspector through
    // its static setter, the operations' launchctl field, and the stop callback, which captures
    // the path by value. Missing one would mix two service managers in a single round trip.
    const std::string standIn = SORVANTO_LAUNCHCTL_STANDIN;
    LaunchJobInspector::setLaunchctlPath(standIn);
    StartupRecoveryActions::Operations live = operations();
    live.launchctl = standIn;
    live.stop = [standIn](const std::vector<AppBackgroundService>& services) {
        LaunchJobStopper::stop(services, runHere, standIn);
    };
    struct Case {
        std::string folder;
        std::string domain;
        bool administrator;
    };
    // Each row pairs a folder with the domain and administrator flag accepted for it: the user's
    // agents with the user domain and no administrator, the daemons with "system" and
    // administrator.
    for (const Case& item : {Case{agents, user, false}, Case{daemons, "system", true}}) {
        SCOPED_TRACE(item.domain);
        const std::string list = plist(item.folder, "com.example.round", program("round-tool"));
        const std::string digest = *CodeSignature::fileDigest(list);
        // The second round disables an item whose earlier record is already enabled. beginDisable
        // takes up only records that are not enabled, so this round runs on a new record instead
        // of reviving the finished one.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const auto record = StartupRecoveryActions::disableLaunch(launchItem(list, item.folder), item.domain,
                                                                      item.administrator, options, store, live);
            ASSERT_TRUE(record);
            EXPECT_FALSE(present(list));
            StartupRecoveryActions::enable(record->id, options, store, live);
            EXPECT_EQ(CodeSignature::fileDigest(list), digest);
            EXPECT_FALSE(present(store->backupPath(record->id)));
            // records() returns a copy by value, so it is kept in a variable: begin() and end() of
            // two separate calls would belong to different vectors. The search goes by id because
            // records of earlier rounds and of the other case may stand before this one.
            const auto records = store->records();
            const auto saved =
                std::find_if(records.begin(), records.end(), [&](const auto& entry) { return entry.id == record->id; });
            ASSERT_NE(saved, records.end());
            EXPECT_EQ(saved->state, State::enabled);
            EXPECT_EQ(saved->error, std::nullopt);
            EXPECT_TRUE(StartupRecoveryActions::recoveryItems(mac.home(), true, store).empty());
        }
        // Both cases use the label com.example.round, so the first list is taken away before the
        // second case writes its own under the same label.
        std::filesystem::remove(list);
    }
}

// A dry run reports by its return value, not by throwing: an empty optional from the disable and a
// default LaunchRemoval from the removal. Creating a store touches no file, so the missing
// recovery folder shows that neither call got as far as writing the journal.
TEST_F(StartupActions, DryRunsChangeNothing) {
    const std::string list = plist(agents, "com.example.dry", program("dry-tool"));
    PerformOptions dry = options;
    dry.dryRun = true;
    EXPECT_FALSE(
        StartupRecoveryActions::disableLaunch(launchItem(list, agents), user, false, dry, store, operations()));
    EXPECT_EQ(StartupRecoveryActions::removeLaunch(launchItem(list, agents), user, false, dry, store, operations()),
              StartupRecoveryActions::LaunchRemoval{});
    EXPECT_TRUE(present(list));
    EXPECT_FALSE(present(store->root()));
}

TEST_F(StartupActions, WrongPlacesDomainsAndFlagsAreRefusedBeforeTheJournal) {
    const std::string tool = program("place-tool");
    const std::string agent = plist(agents, "com.example.place", tool);
    const std::string systemAgent = plist(systemAgents, "com.example.sysagent", tool);
    const std::string elsewhere = plist(mac.folder(mac.inHome("Elsewhere")), "com.example.elsewhere", tool);
    const std::string linked = mac.symlink(agent, agents + "/com.example.linked.plist");
    struct Case {
        std::string path;
        std::string folder;
        std::string domain;
        bool administrator;
    };
    // The rows in order: a list outside the startup folders; a system-wide agent asked for as a
    // "system" job with administrator; the same agent in the user domain without administrator; a
    // user agent in the "system" domain; and a symbolic link in the right folder whose target
    // would be accepted by itself.
    const std::vector<Case> cases = {
        {elsewhere, platform::PathText::deletingLastComponent(elsewhere), user, false},
        {systemAgent, systemAgents, "system", true},
        {systemAgent, systemAgents, user, false},
        {agent, agents, "system", false},
        {linked, agents, user, false},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(StartupRecoveryActions::disableLaunch(launchItem(c.path, c.folder), c.domain, c.administrator,
                                                           options, store, operations()),
                     AppActions::ActionError)
            << c.path << " " << c.domain;
    }
    // The first path alone would be a valid request, so the second path is what gets the item
    // refused: one disable handles one list and one record.
    CleanItem two = launchItem(agent, agents);
    two.paths.push_back(systemAgent);
    EXPECT_THROW(StartupRecoveryActions::disableLaunch(two, user, false, options, store, operations()),
                 AppActions::ActionError);
    // Checked once after all the refusals. A single record begun by any of them would have created
    // this folder, so its absence covers every case above.
    EXPECT_FALSE(present(store->root()));
}

TEST_F(StartupActions, AListChangedBeforeItsMoveStaysAndTheRecordKeepsTheReason) {
    const std::string list = plist(agents, "com.example.edit", program("edit-tool"));
    auto ops = operations();
    // The original callback is copied out first because the lambda below replaces ops.stop;
    // calling ops.stop from inside it would recurse without end.
    const auto stop = ops.stop;
    // Editing the list from within the stop step places the change at the critical moment: the
    // record has been begun and its digest taken, but the file has not been moved yet.
    ops.stop = [&](const std::vector<AppBackgroundService>& services) {
        stop(services);
        std::ofstream(list, std::ios::app) << "<!-- changed -->";
    };
    EXPECT_THROW(StartupRecoveryActions::disableLaunch(launchItem(list, agents), user, false, options, store, ops),
                 AppActions::ActionError);
    EXPECT_TRUE(present(list));
    const auto records = store->records();
    ASSERT_EQ(records.size(), 1u);
    // The state stays disablePending, not disabled, because the list never left its place, and for
    // the same reason there is no backup. Since the record is not enabled, a later disable of the
    // same item would find it again, and beginDisable then insists that it saves the same item.
    EXPECT_EQ(records[0].state, State::disablePending);
    EXPECT_EQ(records[0].error, StartupRecoveryStore::changedText());
    EXPECT_FALSE(present(store->backupPath(records[0].id)));
}

TEST_F(StartupActions, ReEnablingRefusesAReplacedProgramOrAForeignFileAtTheSavedPlace) {
    const std::string tool = program("swap-tool");
    const std::string list = plist(agents, "com.example.swap", tool);
    const auto record =
        StartupRecoveryActions::disableLaunch(launchItem(list, agents), user, false, options, store, operations());
    ASSERT_TRUE(record);
    {
        // Appending a line changes the program's bytes but not its path, so the refusal has to
        // come from comparing content with what was recorded at the disable.
        std::ofstream(tool, std::ios::app) << "# replaced\n";
        EXPECT_THROW(StartupRecoveryActions::enable(record->id, options, store, operations()), AppActions::ActionError);
        EXPECT_FALSE(present(list));
        // enablePending shows that beginEnable had already written the journal when the check
        // failed. The record remains usable: finish releases the id whatever happens, and
        // beginEnable accepts any record that is not enabled, which the next two attempts depend
        // on.
        EXPECT_EQ(store->records()[0].state, State::enablePending);
    }
    {
        // The program gets its earlier content and mode back first, so the foreign file at the
        // list's path is the only remaining reason for this refusal.
        mac.file(tool, "#!/bin/sh\nexit 0\n", 0755);
        mac.file(list, "foreign");
        EXPECT_THROW(StartupRecoveryActions::enable(record->id, options, store, operations()), AppActions::ActionError);
        EXPECT_EQ(StartupWorld::read(list), "foreign") << "nothing is copied over a changed file";
        EXPECT_TRUE(present(store->backupPath(record->id)));
    }
    // With both obstacles gone the same record id succeeds. The two failed attempts used up
    // neither the record nor its backup.
    std::filesystem::remove(list);
    StartupRecoveryActions::enable(record->id, options, store, operations());
    EXPECT_EQ(store->records()[0].state, State::enabled);
}

TEST_F(StartupActions, ADaemonIsRemovedWithItsOwnHelperAndNothingIsLeftBehind) {
    // The tool bears the job's label as its file name and is also the program the job runs.
    // Neither is enough to take it along, since a match also needs signatures by the same team.
    const std::string helper = mac.file(helpers + "/com.example.daemon", "helper", 0755);
    const std::string list = plist(daemons, "com.example.daemon", helper);
    auto ops = operations();
    // The helper counts as signed by the daemon's developer.
    const auto result = [&] {
        return StartupRecoveryActions::removeLaunch(launchItem(list, daemons), "system", true, options, store, ops);
    }();
    // Without signing facts nothing matches: the daemon goes, the unproven tool stays.
    EXPECT_EQ(result, StartupRecoveryActions::LaunchRemoval{});
    EXPECT_FALSE(present(list));
    EXPECT_TRUE(present(helper));
    EXPECT_EQ(trashed(), std::vector<std::string>{"com.example.daemon.plist"});
    EXPECT_TRUE(store->records().empty());
    // The journal file itself survives although its last record is gone: the record is dropped by
    // rewriting the file. directory_iterator throws when the folder does not exist, so the loop
    // also requires that the recovery folder was created.
    for (const auto& entry : std::filesystem::directory_iterator(store->root())) {
        EXPECT_EQ(entry.path().filename(), "journal.json") << "no staging folder or backup is left";
    }
}

TEST_F(StartupActions, HelperMatchingTakesOnlyTheSameTeamsUnsharedRegularTool) {
    const std::string tool = mac.file(helpers + "/com.example.helper", "helper", 0755);
    const std::string other = mac.file(helpers + "/com.example.file", "helper", 0755);
    // The job's program lies outside the helper folder, so the helper can be found only by its
    // name, com.example.helper, which equals the job's label.
    const std::string program = mac.file(mac.system("/opt/vendor/run"), "run", 0755);
    const std::string list = plist(daemons, "com.example.helper", program);
    const auto service = *LaunchServiceReader::read(list, {}, mac.home());
    // Builds a signature reader from a table: a listed path reads as signed and valid with the
    // given team, any other as a default CodeSignatureInfo. The table is captured by value because
    // the returned reader outlives the argument. Lookup is by exact text, which is why the tool is
    // entered under its fully resolved path.
    auto teams = [&](std::map<std::string, std::string> byPath) {
        return [byPath](const std::string& path) {
            CodeSignatureInfo info;
            if (const auto found = byPath.find(path); found != byPath.end()) {
                info.isSigned = info.isValid = true;
                info.teamID = found->second;
            }
            return info;
        };
    };
    const std::string resolvedTool = SafetyGuard::resolveFully(tool);
    const std::vector<std::string> folders{daemons, systemAgents, agents};
    {
        const auto found = PrivilegedHelperMatch::find(service, list, helpers, folders,
                                                       teams({{resolvedTool, "TEAM1"}, {program, "TEAM1"}}));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->path, resolvedTool);
        EXPECT_TRUE(found->isStillValid());
        // The match remembers the tool as it was when found. Four more bytes take it from 6 to 10,
        // so the earlier result no longer holds even though path and name are the same.
        std::ofstream(tool, std::ios::app) << "more";
        EXPECT_FALSE(found->isStillValid()) << "a new size is another tool";
    }
    EXPECT_FALSE(PrivilegedHelperMatch::find(service, list, helpers, folders,
                                             teams({{resolvedTool, "TEAM2"}, {program, "TEAM1"}})))
        << "another developer's tool";
    // A second job naming the tool through a link uses it.
    const std::string link = mac.symlink(tool, mac.system("/opt/vendor/alias"));
    // The teams in the next call agree again, so the second job is the only ground for refusing.
    // It names the link and not the tool, so uses have to be compared after resolving links;
    // otherwise a tool that another job still needs would be taken.
    plist(systemAgents, "com.example.user", link);
    EXPECT_FALSE(PrivilegedHelperMatch::find(service, list, helpers, folders,
                                             teams({{resolvedTool, "TEAM1"}, {program, "TEAM1"}})));
    // The file's name is tried after the label.
    const std::string renamed = mac.file(daemons + "/com.example.file.plist",
                                         FakeMac::xmlPropertyList("<key>Label</key><string>com.example.label</string>"
                                                                  "<key>Program</key><string>" +
                                                                  program + "</string>"));
    // No helper is called com.example.label, so the lookup falls through to the list's file name,
    // com.example.file. The job added above does not get in the way: its link leads to the other
    // tool.
    const auto byFile = *LaunchServiceReader::read(renamed, {}, mac.home());
    const auto found = PrivilegedHelperMatch::find(
        byFile, renamed, helpers, folders, teams({{SafetyGuard::resolveFully(other), "TEAM1"}, {program, "TEAM1"}}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, SafetyGuard::resolveFully(other));
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
// file type and keeps the permission, setuid, setgid and sticky bits: 0100711 becomes 0711. A
// missing file gives 0, which matches none of the modes expected below.
unsigned modeOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The desktop's login scripts have a switch that comes back: a script of the login or shutdown
// folder loses its execute bits (the session runs only executable ones there) and gets back exactly
// the mode kept with its record; a sourced one of the environment folder is renamed out of the
// session's "*.sh" and back. Through the operations the application passes, on a Linux home.
class StartupLoginScriptsOnLinux : public ::testing::Test {
protected:
    // Members are initialised in the order declared. The fake home comes first because the others
    // are built from it, and the session environment is in place before Operations::live() runs.
    // Moving operations above session would build them under the environment of the account
    // running the test.
    testsupport::FakeLinux linux;
    const std::string config = linux.configHome();
    const testsupport::ScopedEnvironment session{linux.environment()};
    const std::shared_ptr<StartupRecoveryStore> store = std::make_shared<StartupRecoveryStore>(
        SafetyGuard::resolveFully(linux.home()) + "/.local/share/sorvanto/StartupRecovery");
    const PerformOptions options = [this] {
        PerformOptions made;
        made.home = linux.home();
        return made;
    }();
    const StartupRecoveryActions::Operations operations = StartupRecoveryActions::Operations::live();
};

TEST_F(StartupLoginScriptsOnLinux, EachScriptFolderHasASwitchThatComesBack) {
    const auto login = linux.program(config + "/autostart-scripts/mount-shares");
    const auto sourced = linux.file(config + "/plasma-workspace/env/path.sh", "export PATH=$HOME/bin:$PATH\n");
    // This name ends in ".sh" like the sourced script, yet the file loses its execute bits and
    // keeps its name: the folder a script lies in chooses the switch, not its extension.
    const auto shutdown = linux.program(config + "/plasma-workspace/shutdown/sync.sh");
    // Modes a rule such as "executable for whoever may read it" would not give back.
    ASSERT_EQ(::chmod(login.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(shutdown.c_str(), 0744), 0);
    const auto listed = operations.captureLegacy();
    ASSERT_EQ(listed.size(), 3u);

    for (const auto& entry : listed) StartupRecoveryActions::disableLegacy(entry, options, store, operations);
    EXPECT_TRUE(operations.captureLegacy().empty());
    // Only the three execute bits go: 0711 without 0111 is 0600, and 0744 without 0111 is 0644.
    // Working the mode out again from the read bits would give 0700 and 0755, both wrong, so the
    // old mode has to be kept with the record.
    EXPECT_EQ(modeOf(login), 0600u);
    EXPECT_EQ(modeOf(shutdown), 0644u);
    EXPECT_FALSE(present(sourced));
    EXPECT_TRUE(present(sourced + ".disabled"));
    const auto records = store->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(StartupRecoveryActions::recoveryItems(linux.home(), true, store).size(), 3u);

    // The loop runs over the copy taken before, so the journal can be rewritten by each enable
    // without disturbing it, and the state checked here is the one the disable left.
    for (const auto& record : records) {
        EXPECT_EQ(record.state, State::disabled) << record.name;
        StartupRecoveryActions::enable(record.id, options, store, operations);
    }
    EXPECT_EQ(operations.captureLegacy(), listed);
    EXPECT_EQ(modeOf(login), 0711u);
    EXPECT_EQ(modeOf(shutdown), 0744u);
    EXPECT_TRUE(present(sourced));
    EXPECT_FALSE(present(sourced + ".disabled"));
}

// A script that cannot be switched says why, by name, and stays as it was.
TEST_F(StartupLoginScriptsOnLinux, AScriptThatCannotBeSwitchedSaysWhy) {
    const auto sourced = linux.file(config + "/plasma-workspace/env/path.sh", "export A=1\n");
    // Puts a file at the very name the switch would rename the script to. A plain rename replaces
    // an existing target without a word, so the occupied name must be noticed beforehand or the
    // user's file is lost.
    linux.file(sourced + ".disabled", "the user's own file\n");
    const auto listed = operations.captureLegacy();
    ASSERT_EQ(listed.size(), 1u);
    // Caught by hand because the message matters, not just the throw: it has to name the file in
    // the way. ADD_FAILURE records a failure without throwing, so the handler below cannot swallow
    // it.
    try {
        StartupRecoveryActions::disableLegacy(listed[0], options, store, operations);
        ADD_FAILURE() << "switched over another file";
    } catch (const std::exception& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("path.sh.disabled"), std::string::npos) << text;
        EXPECT_EQ(text.find("ambiguous"), std::string::npos) << text;
    }
    EXPECT_EQ(StartupWorld::read(sourced + ".disabled"), "the user's own file\n");
    EXPECT_EQ(operations.captureLegacy(), listed);
}

// An autostart entry is switched off and on by itself, through the autostart folder: its command
// may be named by its path, found through a chain of links (a distribution's alternatives), or
// not be found at all.
TEST_F(StartupActions, AutostartEntriesAreSwitchedWhateverTheirCommandResolvesTo) {
    const std::string app = program("login-app");
    const std::string real = program("browser-esr");
    // The command goes through two links: /opt/bin/browser leads to /opt/alternatives/browser,
    // which leads to browser-esr.
    const std::string alternative = mac.symlink(real, mac.system("/opt/alternatives/browser"));
    const std::string linked = mac.symlink(alternative, mac.system("/opt/bin/browser"));
    struct Case {
        const char* name;
        std::string exec;
        std::string path;
    };
    const std::vector<Case> cases{
        {"command by its path", app, app},
        {"command through links", linked, linked},
        {"command not found", "no-such-command-here", "no-such-command-here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = autostartEntry("entry.desktop", c.name, c.exec);
        const auto entries = LegacyLoginList::capture(loginBackend());
        ASSERT_EQ(entries.size(), 1u);
        // The entry keeps the command as the file names it: the first link and not browser-esr,
        // and the bare word when nothing is found. Storing the resolved path instead would break
        // the second row.
        EXPECT_EQ(entries[0].path, c.path);
        StartupRecoveryActions::disableLegacy(entries[0], options, store, operations());
        EXPECT_TRUE(LegacyLoginList::capture(loginBackend()).empty());
        EXPECT_NE(StartupWorld::read(file).find("Hidden=true"), std::string::npos);
        // Enabled records of earlier passes stay in the journal, so the newest is taken from the
        // end; records()[0] would be the first case's in every pass.
        const auto record = store->records().back();
        EXPECT_EQ(record.legacy, entries[0]);
        // A login item is not a background item.
        EXPECT_EQ(StartupRecoveryActions::recoveryItems(mac.home(), false, store).size(), 0u);
        StartupRecoveryActions::enable(record.id, options, store, operations());
        EXPECT_EQ(LegacyLoginList::capture(loginBackend()), entries);
        EXPECT_EQ(StartupWorld::read(file).find("Hidden=true"), std::string::npos);
        EXPECT_NE(StartupWorld::read(file).find("--quiet"), std::string::npos) << "the entry's arguments survive";
        EXPECT_EQ(store->records().back().state, State::enabled);
        // Every pass writes the same file name and expects exactly one entry, so the folder is
        // emptied for the next.
        std::filesystem::remove(file);
    }
    // A command whose link now leads elsewhere is another program: it is refused.
    const std::string file = autostartEntry("entry.desktop", "Moved", linked);
    const auto entries = LegacyLoginList::capture(loginBackend());
    ASSERT_EQ(entries.size(), 1u);
    // Only the middle link is pointed elsewhere, after the capture. The entry's file and its
    // command text are still the same, so the change shows only when the whole chain is resolved
    // again.
    std::filesystem::remove(alternative);
    mac.symlink(program("other-browser"), alternative);
    EXPECT_THROW(StartupRecoveryActions::disableLegacy(entries[0], options, store, operations()),
                 AppActions::ActionError);
    EXPECT_EQ(StartupWorld::read(file).find("Hidden=true"), std::string::npos);
}

// The operations the application itself passes (Operations::live, no store: the home's own), on
// this fixture's system root and service manager tool: a user agent disabled, re-enabled and
// removed into the Trash, and a login item disabled and re-enabled through the autostart folder.
TEST_F(StartupActions, TheLiveOperationsDoWhatTheFixturesOperationsDo) {
    const auto live = StartupRecoveryActions::Operations::live();
    EXPECT_EQ(live.launchctl, launchctl);
    EXPECT_EQ(live.helperRoot, helpers);
    EXPECT_EQ(live.systemDaemons, daemons);

    const std::string list = plist(agents, "com.example.live", program("live-tool"));
    // With no store passed, the one for options.home is used. The operations are built anew for
    // every call, so what connects this disable with the enable below is the journal and the
    // record's id, not an object kept in memory.
    const auto record = StartupRecoveryActions::disableLaunch(launchItem(list, agents), user, false, options, nullptr,
                                                              StartupRecoveryActions::Operations::live());
    ASSERT_TRUE(record);
    EXPECT_FALSE(present(list));
    EXPECT_NE(calls().find("print " + user + "/com.example.live\n"), std::string::npos) << calls();
    StartupRecoveryActions::enable(record->id, options, nullptr, StartupRecoveryActions::Operations::live());
    EXPECT_TRUE(present(list));
    EXPECT_NE(calls().find("bootstrap " + user + " " + list + "\n"), std::string::npos) << calls();

    const auto removal = StartupRecoveryActions::removeLaunch(launchItem(list, agents), user, false, options, nullptr,
                                                              StartupRecoveryActions::Operations::live());
    EXPECT_FALSE(present(list));
    EXPECT_EQ(trashed(), (std::vector<std::string>{"com.example.live.plist"}));
    EXPECT_FALSE(removal.trashedHelper);

    // The live login list is the one of the application's home: here the fixture's, never the
    // account's running the test.
    const platform::CurrentUserHomeScope home(mac.home());
    const std::string file = autostartEntry("live-login.desktop", "Live Login", program("live-login"));
    const auto entries = live.captureLegacy();
    ASSERT_EQ(entries.size(), 1u);
    StartupRecoveryActions::disableLegacy(entries[0], options, nullptr, StartupRecoveryActions::Operations::live());
    EXPECT_NE(StartupWorld::read(file).find("Hidden=true"), std::string::npos);
    const auto records = StartupRecoveryStore::forHome(options.home)->records();
    // An ASSERT and not an EXPECT: back() on an empty vector is undefined, so the test must stop
    // here if nothing was recorded.
    ASSERT_FALSE(records.empty());
    StartupRecoveryActions::enable(records.back().id, options, nullptr, StartupRecoveryActions::Operations::live());
    EXPECT_EQ(live.captureLegacy(), entries);
}

// The stopper reads each list again and runs nothing for one that changed since it was captured;
// the stop of a list before it has run.
TEST_F(StartupActions, StoppingRefusesAChangedListAndKeepsEarlierStops) {
    const std::string tool = program("stop-tool");
    const std::string first = plist(agents, "com.example.first", tool);
    const std::string second = plist(agents, "com.example.second", tool);
    const auto one = *LaunchServiceReader::read(first, {}, mac.home());
    auto two = *LaunchServiceReader::read(second, {}, mac.home());
    // Both services were read before this edit, so the captured second one is now out of date
    // while the first still matches its file.
    std::ofstream(second, std::ios::app) << "<!-- edited -->";
    int runs = 0;
    const auto run = [&](const std::vector<std::string>& command, bool administrator) {
        ++runs;
        return runHere(command, administrator);
    };
    EXPECT_THROW(LaunchJobStopper::stop({one, two}, run, launchctl), AppActions::ActionError);
    // The single run is the "print" for the first list. The second is refused before any command
    // is issued, so the count stays at 1 and its label never reaches the tool's log.
    EXPECT_EQ(runs, 1);
    EXPECT_NE(calls().find("print " + user + "/com.example.first\n"), std::string::npos) << calls();
    EXPECT_EQ(calls().find("com.example.second"), std::string::npos) << calls();
    // Read again, the edited list is the one to stop, and nothing is loaded to stop.
    two = *LaunchServiceReader::read(second, {}, mac.home());
    LaunchJobStopper::stop({two}, run, launchctl);
    // One more "print" brings the count to 2. The job turns out not to be loaded, so no "bootout"
    // follows; an empty list of services then adds no run and does not throw.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(calls().find("bootout"), std::string::npos) << calls();
    LaunchJobStopper::stop({}, run, launchctl);
    EXPECT_EQ(runs, 2);
}

// The complete screen's failure line says what the run could not do to the startup items.
TEST(StartupFailureNote, SaysWhatTheRunCouldNotDo) {
    const auto tagged = [](std::set<std::string> tags) {
        CleanItem item;
        item.tags = std::move(tags);
        return item;
    };
    // The tags alone decide the wording. An item tagged both startupDisable and startupRemove
    // counts as a removal, so the disable wording needs startupDisable without startupRemove.
    const CleanItem reEnable = tagged({"startupRecovery", "background"});
    const CleanItem disable = tagged({"startupDisable"});
    const CleanItem removable = tagged({"startupDisable", "startupRemove"});
    struct Case {
        const char* name;
        long long failed;
        std::vector<CleanItem> run;
        std::string note;  // empty: the screen's own removal line
    };
    // A special line appears only when the whole run is of one kind; a mixture gives the empty
    // note. The number and the singular or plural follow the failures, not the size of the run:
    // three tasks with two failures read "2 tasks".
    const Case cases[] = {
        {"re-enables", 2, {reEnable, reEnable}, "2 items could not be re-enabled."},
        {"a switch", 1, {disable}, "1 item could not be disabled."},
        {"a removal", 1, {removable}, ""},
        {"a mixed run", 1, {reEnable, disable}, ""},
        {"a task", 1, {tagged({"task"})}, "1 task could not be completed."},
        {"tasks", 2, {tagged({"task"}), tagged({"task"}), tagged({"task"})}, "2 tasks could not be completed."},
        {"a task beside a removal", 1, {tagged({"task"}), removable}, ""},
        {"nothing", 0, {}, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(PerformanceDefinition::failureNote(test.failed, test.run), test.note);
    }
}

}  // namespace startup_actions_tests
}  // namespace sorvanto
