// What root and the journal must never do: copy a saved list that is not what was checked, move
// into a folder reached through a planted link, lose a removed item's record for good, or turn a
// cancelled scan into a recovery problem. And the journal across a process killed at each step.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "modules/performance/startup/LaunchItemsScanner.h"
#include "modules/performance/startup/StartupRecoveryActions.h"
#include "modules/performance/startup/tests/StartupFixture.h"
#include "platform/ShellQuote.h"
#include "platform/Uuid.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/ScriptAttack.h"

namespace sorvanto {
namespace startup_safety_tests {

using testsupport::present;
using testsupport::StartupWorld;
using State = StartupRecoveryStore::State;

bool folderIsEmpty(const std::string& path) { return std::filesystem::is_empty(path); }

class StartupSafety : public ::testing::Test, public StartupWorld {};

// The restore copies into the launch folder only what it verified: a saved list whose content
// differs between the check and the copy (here a file whose bytes depend on who reads it) leaves
// nothing behind, and as root a saved list another user owns is never copied at all.
TEST_F(StartupSafety, RestoreLeavesNothingWhenTheCopyIsNotTheCheckedFile) {
    const std::string tool = program("restore-tool");
    const std::string list = agents + "/com.example.restore.plist";
    StartupRecoveryStore::LaunchRecord record{
        .path = list,
        .canonicalPath = list,
        .label = "com.example.restore",
        .programPath = tool,
        .domain = user,
        .digest = "",
        .administrator = false,
        .programDigest = CodeSignature::fileDigest(tool),
    };
    // What the check before the copy reads of it.
    const std::string changing = "/proc/self/cmdline";
    const auto hashed = CommandRunner::run("/usr/bin/shasum", {"-a", "256", changing}, 10).output;
    record.digest = hashed.substr(0, 64);
    const auto command = StartupRecoveryActions::restoreCommand(record, changing, launchctl, platform::Uuid::make());
    EXPECT_FALSE(runHere(command, false));
    EXPECT_FALSE(present(list)) << "a copy that differs from what was checked must not stay in the launch folder";
    EXPECT_TRUE(folderIsEmpty(agents)) << "no temporary copy is left either";
}

TEST_F(StartupSafety, RestoreAsRootCopiesOnlyARootOwnedSavedList) {
    if (::geteuid() != 0) {
        if (std::getenv("CI") == nullptr) GTEST_SKIP() << "needs root to own files as another user";
        FAIL() << "CI runs as root";
    }
    const std::string tool = program("daemon-tool");
    const std::string list = plist(daemons, "com.example.owned", tool);
    const auto saved = mac.file(mac.system("/saved/com.example.owned.plist"), StartupWorld::read(list), 0644);
    std::filesystem::remove(list);
    ASSERT_EQ(::chown(saved.c_str(), 65534, 65534), 0);
    StartupRecoveryStore::LaunchRecord record{
        .path = list,
        .canonicalPath = list,
        .label = "com.example.owned",
        .programPath = tool,
        .domain = "system",
        .digest = *CodeSignature::fileDigest(saved),
        .administrator = true,
        .programDigest = CodeSignature::fileDigest(tool),
    };
    EXPECT_FALSE(
        runHere(StartupRecoveryActions::restoreCommand(record, saved, launchctl, platform::Uuid::make()), true));
    EXPECT_FALSE(present(list)) << "another user's file would keep its owner in the daemons folder";
    EXPECT_TRUE(folderIsEmpty(daemons));
    ASSERT_EQ(::chown(saved.c_str(), 0, 0), 0);
    // Nor into a launch folder that others may write in.
    ::chmod(daemons.c_str(), 0777);
    EXPECT_FALSE(
        runHere(StartupRecoveryActions::restoreCommand(record, saved, launchctl, platform::Uuid::make()), true));
    EXPECT_TRUE(folderIsEmpty(daemons));
    ::chmod(daemons.c_str(), 0755);
    EXPECT_TRUE(
        runHere(StartupRecoveryActions::restoreCommand(record, saved, launchctl, platform::Uuid::make()), true));
    struct stat status {};
    ASSERT_EQ(::lstat(list.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(CodeSignature::fileDigest(list), record.digest);
}

// A process of the user puts a FIFO where the saved list was, right after the restore's type test:
// root opens the saved list without waiting, so the restore is refused at once instead of waiting
// forever for a writer that never comes, and nothing reaches the launch folder.
TEST_F(StartupSafety, AFifoSwappedInForTheSavedListNeverHoldsTheRestore) {
    const std::string tool = program("daemon-tool");
    const std::string list = plist(daemons, "com.example.held", tool);
    const std::string savedFolder = mac.folder(mac.system("/saved"));
    const auto saved = mac.file(savedFolder + "/com.example.held.plist", StartupWorld::read(list), 0644);
    std::filesystem::remove(list);
    StartupRecoveryStore::LaunchRecord record{
        .path = list,
        .canonicalPath = list,
        .label = "com.example.held",
        .programPath = tool,
        .domain = "system",
        .digest = *CodeSignature::fileDigest(saved),
        .administrator = true,
        .programDigest = CodeSignature::fileDigest(tool),
    };
    const auto argv = StartupRecoveryActions::restoreCommand(record, saved, launchctl, platform::Uuid::make());
    const auto plain = testsupport::runHooked(argv);
    ASSERT_EQ(plain.status, 0) << plain.output;
    EXPECT_EQ(CodeSignature::fileDigest(list), record.digest);
    std::filesystem::remove(list);
    const auto typeTest = std::find(plain.steps.begin(), plain.steps.end(), "[ ! -L \"$2\" ]");
    ASSERT_NE(typeTest, plain.steps.end());
    const int next = static_cast<int>(typeTest - plain.steps.begin()) + 2;

    testsupport::openPathToAttacker(savedFolder);
    testsupport::giveToAttacker(savedFolder);
    const std::string attack = "/bin/mv -T -- " + shellQuote(saved) + " " + shellQuote(saved + ".aside") +
                               " && /usr/bin/mkfifo -m 600 -- " + shellQuote(saved) + "\n";
    const auto attacked = testsupport::runHooked(argv, next, attack);
    EXPECT_EQ(attacked.attackedStep, next);
    EXPECT_EQ(attacked.attackStatus, 0);
    struct stat status {};
    ASSERT_EQ(::lstat(saved.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO was in place before the open";
    EXPECT_NE(attacked.status, 0);
    EXPECT_TRUE(folderIsEmpty(daemons)) << "neither the list nor a temporary copy may be left";
}

// A link planted where the removal's staging folder was: root's move of the helper must not
// follow it.
TEST_F(StartupSafety, HelperMoveRefusesAStagingFolderReplacedByALink) {
    const std::string helper = mac.file(helpers + "/com.example.tool", "tool", 0755);
    const std::string outside = mac.folder(mac.system("/outside"), 0700);
    const std::string root = mac.folder(store->root(), 0700);
    const std::string staging = root + "/" + platform::Uuid::make() + ".removed";
    std::filesystem::create_directory_symlink(outside, staging);
    PrivilegedHelperMatch::Candidate candidate{SafetyGuard::resolveFully(helper), SafetyGuard::resolveFully(helpers),
                                               "TEAM", *PrivilegedHelperMatch::identity(helper)};
    EXPECT_ANY_THROW(StartupRecoveryActions::moveHelperToTrash(candidate, staging, options, operations()));
    EXPECT_TRUE(present(helper));
    EXPECT_TRUE(folderIsEmpty(outside)) << "nothing may land where the link points";
    EXPECT_TRUE(trashed().empty());

    // Root's own check of the folder it moves into: the user's, closed to everyone else.
    std::filesystem::remove(staging);
    mac.folder(staging, 0700);
    const std::string target = staging + "/com.example.tool";
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(staging.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(runHere(StartupRecoveryActions::stagingMoveCommand(helper, target, 0), true));
        ASSERT_EQ(::chown(staging.c_str(), 0, 0), 0);
    }
    ::chmod(staging.c_str(), 0755);
    EXPECT_FALSE(runHere(StartupRecoveryActions::stagingMoveCommand(helper, target, ::getuid()), true));
    ::chmod(staging.c_str(), 0700);
    EXPECT_TRUE(present(helper));

    // The real folder: the tool goes through it to the Trash.
    StartupRecoveryActions::moveHelperToTrash(candidate, staging, options, operations());
    EXPECT_FALSE(present(helper));
    EXPECT_EQ(trashed(), std::vector<std::string>{"com.example.tool"});
}

// The same for the disabling move into the recovery folder, swapped for a link while the job
// was being stopped.
TEST_F(StartupSafety, BackupRefusesARecoveryFolderReplacedByALink) {
    const std::string list = plist(agents, "com.example.swapped", program("swapped-tool"));
    const std::string outside = mac.folder(mac.system("/outside"), 0700);
    auto ops = operations();
    const auto stop = ops.stop;
    ops.stop = [&](const std::vector<AppBackgroundService>& services) {
        stop(services);
        std::filesystem::rename(store->root(), store->root() + ".moved");
        std::filesystem::create_directory_symlink(outside, store->root());
    };
    EXPECT_ANY_THROW(StartupRecoveryActions::disableLaunch(launchItem(list, agents), user, false, options, store, ops));
    EXPECT_TRUE(present(list));
    EXPECT_TRUE(folderIsEmpty(outside));
}

// A removal whose list reached the Trash but whose record could not be forgotten leaves a
// record that the next re-enable clears, instead of one that can never be finished.
TEST_F(StartupSafety, ARemovedItemsRecordThatCouldNotBeForgottenCanBeCleared) {
    const std::string list = plist(agents, "com.example.gone", program("gone-tool"));
    auto ops = operations();
    const auto trash = ops.trash;
    const std::string journal = store->root() + "/journal.json";
    ops.trash = [&](const std::string& path, const std::string& home) {
        trash(path, home);
        ::chmod(journal.c_str(), 0666);
    };
    EXPECT_THROW(StartupRecoveryActions::removeLaunch(launchItem(list, agents), user, false, options, store, ops),
                 AppActions::ActionError);
    ::chmod(journal.c_str(), 0600);
    EXPECT_EQ(trashed(), std::vector<std::string>{"com.example.gone.plist"});
    auto records = store->records();
    ASSERT_EQ(records.size(), 1u);
    const auto items = StartupRecoveryActions::recoveryItems(mac.home(), true, store);
    ASSERT_EQ(items.size(), 1u);

    StartupRecoveryActions::enable(records[0].id, options, store, operations());
    EXPECT_TRUE(store->records().empty());
    EXPECT_FALSE(present(list)) << "clearing the record puts nothing back";
}

TEST_F(StartupSafety, ACancelledScanFailsAsCancelledNotAsARecoveryProblem) {
    std::stop_source stop;
    LaunchItemsScanner scanner(true);
    scanner.captureInventory = [] { return BackgroundItemInventory::Snapshot{}; };
    scanner.captureLegacy = [] { return std::vector<LegacyLoginItems::Entry>{}; };
    scanner.sources = [&](const std::string&) {
        stop.request_stop();
        return std::vector<LaunchSource>{};
    };
    scanner.store = store;
    ScanContext context;
    context.home = mac.home();
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    EXPECT_THROW(scanner.scan(context, [](const ProgressUpdate&) {}), concurrency::CancellationError);
}

// The process is killed at each step of disabling, re-enabling and removing; a new process then
// reads the journal, lists the unfinished item and finishes it.
TEST_F(StartupSafety, TheJournalSurvivesAProcessKilledAtEachStep) {
    const std::string tool = program("kill-tool");
    const std::string list = plist(agents, "com.example.kill", tool);
    const std::string body = StartupWorld::read(list);
    const std::string digest = *CodeSignature::fileDigest(list);

    enum class Step { stop, beforeMove, afterMove, beforeRestore, afterRestore, trash };
    struct Case {
        Step step;
        const char* name;
    };
    const Case cases[] = {{Step::stop, "stopping the job"},          {Step::beforeMove, "before the move"},
                          {Step::afterMove, "after the move"},       {Step::beforeRestore, "before the restore"},
                          {Step::afterRestore, "after the restore"}, {Step::trash, "moving the list to the Trash"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(store->root());
        mac.file(list, body);
        const auto reEnabling = c.step == Step::beforeRestore || c.step == Step::afterRestore;
        if (reEnabling) {
            ASSERT_TRUE(StartupRecoveryActions::disableLaunch(launchItem(list, agents), user, false, options, store,
                                                              operations()));
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A process of its own: its store starts with nothing busy.
            auto own = std::make_shared<StartupRecoveryStore>(store->root());
            auto ops = operations();
            const auto stop = ops.stop;
            const auto run = ops.run;
            ops.stop = [&](const std::vector<AppBackgroundService>& services) {
                if (c.step == Step::stop) ::_exit(0);
                stop(services);
            };
            ops.run = [&](const std::vector<std::string>& command, bool administrator) {
                if (c.step == Step::beforeMove || c.step == Step::beforeRestore) ::_exit(0);
                const bool ran = run(command, administrator);
                if (c.step == Step::afterMove || c.step == Step::afterRestore) ::_exit(0);
                return ran;
            };
            ops.trash = [&](const std::string&, const std::string&) { ::_exit(0); };
            try {
                if (reEnabling) {
                    StartupRecoveryActions::enable(own->records()[0].id, options, own, ops);
                } else if (c.step == Step::trash) {
                    StartupRecoveryActions::removeLaunch(launchItem(list, agents), user, false, options, own, ops);
                } else {
                    StartupRecoveryActions::disableLaunch(launchItem(list, agents), user, false, options, own, ops);
                }
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the child stopped at the step";

        // The next run: a new store over the same folder.
        auto reloaded = std::make_shared<StartupRecoveryStore>(store->root());
        const auto records = reloaded->records();
        ASSERT_EQ(records.size(), 1u);
        // A removal stopped on its way to the Trash has a whole disabled item, its list still in the
        // staging folder; every other step leaves its operation pending.
        const State expected = c.step == Step::trash ? State::disabled
                               : reEnabling          ? State::enablePending
                                                     : State::disablePending;
        EXPECT_EQ(records[0].state, expected);
        const auto items = StartupRecoveryActions::recoveryItems(mac.home(), true, reloaded);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_NE(items[0].detail->find(c.step == Step::trash ? "Disabled by Sorvanto" : "did not finish"),
                  std::string::npos);

        // Re-enabling finishes it: the list is back where it was, handed to the service manager,
        // and the record done.
        std::filesystem::remove(launchd + "/calls");
        StartupRecoveryActions::enable(records[0].id, options, reloaded, operations());
        EXPECT_EQ(CodeSignature::fileDigest(list), digest);
        EXPECT_NE(calls().find("bootstrap " + user + " " + list + "\n"), std::string::npos) << calls();
        EXPECT_EQ(reloaded->records()[0].state, State::enabled);
        EXPECT_TRUE(StartupRecoveryActions::recoveryItems(mac.home(), true, reloaded).empty());
        for (const auto& entry : std::filesystem::directory_iterator(store->root())) {
            EXPECT_EQ(entry.path().filename(), "journal.json") << "no backup or staging folder is left";
        }
    }
}

}  // namespace startup_safety_tests
}  // namespace sorvanto
