#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "model/AppActionError.h"
#include "model/AppActionNotes.h"
#include "modules/applications/updates/AppUpdates.h"
#include "platform/Uuid.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/CommandRunner.h"
#include "privileged/PrivilegedAtomicMover.h"
#include "platform/ShellQuote.h"
#include "platform/RootOnlyFolders.h"
#include "tests/support/FakeMac.h"
#include "tests/support/ScriptAttack.h"
#include "tests/support/TreeFingerprint.h"

namespace sorvanto {
namespace {

namespace fs = std::filesystem;
using AppActions::ActionError;
using testsupport::TemporaryFolder;

std::string contentOf(const std::string& bundle) {
    std::ifstream in(bundle + "/Contents/version");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void makeBundle(const std::string& path, const std::string& version) {
    fs::create_directories(path + "/Contents");
    std::ofstream(path + "/Contents/version") << version;
}

class AppUpdateInstall : public ::testing::Test {
protected:
    TemporaryFolder root{"install"};
    // A folder name with the characters a script must survive.
    std::string apps = root / "App's $HOME \"folder\"\nnext";
    std::string temporary = root / "tmp";
    std::string identifier = platform::Uuid::make();
    AppActions::PreparedUpdate update;
    std::vector<std::string> trashed;
    std::vector<std::string> recorded;
    std::vector<std::vector<std::string>> administratorCommands;
    bool trashFails = false;
    std::optional<std::error_code> recordFails;

    void SetUp() override {
        fs::create_directories(temporary);
        update.itemName = "Tool";
        update.candidatePath = temporary + "/candidate/Tool.app";
        update.stagingIdentifier = identifier;
        update.installedSignature.codeDigest = "aa";
        update.candidateDigest = "cc";
        update.options.home = root / "home";
        makeBundle(update.candidatePath, "new");
        placeIn(apps);
    }

    // Puts the installed and the staged application into `folder` and captures the plan of the
    // installed one.
    void placeIn(const std::string& folder) {
        apps = folder;
        fs::create_directories(apps);
        update.itemID = "update:" + apps + "/Tool.app";
        update.appPath = apps + "/Tool.app";
        update.stagedPath = apps + "/.Tool.app.sorvanto-new-" + identifier;
        update.backupPath = apps + "/.Tool.app.sorvanto-backup-" + identifier;
        makeBundle(update.appPath, "old");
        makeBundle(update.stagedPath, "new");
        CleanItem item;
        item.id = update.itemID;
        item.paths = {update.appPath};
        update.removalPlan = CleanupPreflight::capture(item, update.options, false);
        AppActionNotes::take(update.itemID);
    }

    // A stand-in for the signing tool the swap calls as root: every bundle checks out, with the
    // digest of the installed version for "old" and the candidate's for anything else.
    std::string fakeCodesign() {
        const std::string tool = root / "codesign";
        std::ofstream(tool) << "#!/bin/sh\n"
                               "[ \"$1\" = -d ] || exit 0\n"
                               "shift 2\n"
                               "if [ \"$(cat \"$1/Contents/version\")\" = old ]; then echo CDHash=aa >&2;"
                               " else echo CDHash=cc >&2; fi\n";
        fs::permissions(tool, fs::perms::owner_all);
        return tool;
    }

    // The administrator runs the swap for real (no prompt), with the signing tool replaced by
    // the stand-in; `beforeRun` acts between the wrap and the run.
    std::function<PrivilegedRunner::Outcome(const std::vector<std::string>&)> realAdministrator(
        std::function<void()> beforeRun = {}) {
        const std::string tool = fakeCodesign();
        return [this, tool, beforeRun](const std::vector<std::string>& command) {
            administratorCommands.push_back(command);
            std::vector<std::string> patched = command;
            const std::string installed = PrivilegedAtomicMover::codesignToolPath();
            for (auto& element : patched) {
                for (auto at = element.find(installed); at != std::string::npos; at = element.find(installed, at))
                    element.replace(at, installed.size(), tool);
            }
            if (beforeRun) beforeRun();
            return PrivilegedRunner::run({patched}, false, PrivilegedRunner::executeWithoutPrompt);
        };
    }

    AppActions::InstallRuntime runtime() {
        AppActions::InstallRuntime r = AppActions::InstallRuntime::live();
        r.trash = [this](const std::string& path, const std::string&) {
            if (trashFails) throw std::system_error(EXDEV, std::generic_category(), path);
            trashed.push_back(path);
            fs::remove_all(path);
        };
        r.record = [this](const std::string&, const std::string& backup, const CodeSignatureInfo&, bool afterSuccess,
                          const std::string&) {
            if (recordFails) throw std::system_error(*recordFails, "Update Recovery");
            recorded.push_back((afterSuccess ? "retained:" : "review:") + backup);
        };
        // The fixture's folders stand for ones the user cannot change (the attack tests use the
        // attacker's own view instead).
        r.closedToOthers = [](const std::string&) { return true; };
        r.runAdministrator = [this](const std::vector<std::string>& command) {
            administratorCommands.push_back(command);
            PrivilegedRunner::Outcome outcome;
            outcome.failedCommands = {0};
            return outcome;
        };
        r.relaunch = [](const std::string&) { return true; };
        return r;
    }

    ActionError failure(const AppActions::InstallRuntime& r) {
        try {
            AppActions::installPrepared(update, r);
        } catch (const ActionError& error) {
            return error;
        }
        ADD_FAILURE() << "the installation succeeded";
        return ActionError::downloadFailed();
    }
};

TEST_F(AppUpdateInstall, SwapsInProcessAndTrashesThePreviousVersion) {
    EXPECT_EQ(AppActions::installPrepared(update, runtime()), 0);
    EXPECT_EQ(contentOf(update.appPath), "new");
    EXPECT_FALSE(fs::exists(update.stagedPath));
    EXPECT_EQ(trashed, std::vector<std::string>{update.backupPath});
    EXPECT_TRUE(recorded.empty());
    EXPECT_TRUE(administratorCommands.empty());
    EXPECT_TRUE(AppActionNotes::take(update.itemID).empty()) << "no note for an application that was not running";
}

TEST_F(AppUpdateInstall, APreviousVersionThatCannotBeTrashedIsRecordedAndTheUpdateStands) {
    trashFails = true;
    EXPECT_EQ(AppActions::installPrepared(update, runtime()), 0);
    EXPECT_EQ(contentOf(update.appPath), "new");
    EXPECT_EQ(contentOf(update.backupPath), "old");
    EXPECT_EQ(recorded, std::vector<std::string>{"retained:" + update.backupPath});
}

TEST_F(AppUpdateInstall, AFailingRecoveryWriteAfterTheSwapNeverPromptsForAnAdministrator) {
    trashFails = true;
    recordFails = std::make_error_code(std::errc::permission_denied);
    const ActionError error = failure(runtime());
    EXPECT_TRUE(administratorCommands.empty()) << "the swap stood: no administrator route";
    EXPECT_EQ(error.errorDescription().find("The update could not be installed."), std::string::npos);
    EXPECT_NE(error.errorDescription().find("Permission denied"), std::string::npos);
    EXPECT_NE(error.errorDescription().find("The previous application is retained at " + update.backupPath + "."),
              std::string::npos);
    EXPECT_EQ(contentOf(update.appPath), "new");
    EXPECT_EQ(contentOf(update.backupPath), "old");
}

TEST_F(AppUpdateInstall, AFailedCheckAfterTheSwapRollsBack) {
    AppActions::InstallRuntime r = runtime();
    r.verifySwapped = [](const std::string&) { throw ActionError::signatureMismatch(); };
    update.hasHelpers = true;
    const ActionError error = failure(r);
    EXPECT_EQ(error.errorDescription(),
              "The update isn't signed by the same developer, so it was not installed. Some application helpers may be "
              "stopped. Reopen the application to restart them.");
    EXPECT_EQ(contentOf(update.appPath), "old");
    EXPECT_EQ(contentOf(update.stagedPath), "new");
    EXPECT_FALSE(fs::exists(update.backupPath));
    EXPECT_TRUE(administratorCommands.empty());
}

TEST_F(AppUpdateInstall, APermissionErrorOfTheSwapOrAFailedStagingCopyTakesTheAdministratorRoute) {
    placeIn(root / "App's $HOME \"folder\" `x`");
    AppActions::InstallRuntime r = runtime();
    r.verifySwapped = [](const std::string& path) {
        throw std::system_error(std::make_error_code(std::errc::operation_not_permitted), path);
    };
    EXPECT_EQ(failure(r).errorDescription(), "The update could not be installed.");
    ASSERT_EQ(administratorCommands.size(), 1u);
    EXPECT_EQ(contentOf(update.appPath), "old");

    administratorCommands.clear();
    update.stagingCopyStatus = 1;
    fs::remove_all(update.stagedPath);
    EXPECT_EQ(failure(runtime()).errorDescription(), "The update could not be installed.");
    ASSERT_EQ(administratorCommands.size(), 1u);
    const auto& command = administratorCommands[0];
    // The swap runs inside the plan's guard, which proves the application's folder and the
    // candidate's before root acts; the paths reach root only as positional parameters.
    ASSERT_EQ(command.size(), 23u);
    EXPECT_EQ(command[2], update.removalPlan.guardScript(true));
    EXPECT_EQ(command[4], "Tool.app");
    EXPECT_EQ(command[8], temporary + "/candidate");
    const std::vector<std::string> swap(command.begin() + 11, command.end());
    EXPECT_EQ(swap[0], "/bin/sh");
    EXPECT_EQ(swap[3], "--");
    EXPECT_EQ(swap[4], "./Tool.app");
    EXPECT_EQ(swap[5], ".Tool.app.sorvanto-new-" + identifier);
    EXPECT_EQ(swap[6], ".Tool.app.sorvanto-backup-" + identifier);
    EXPECT_EQ(swap[7], "/proc/self/fd/3/Tool.app");
    EXPECT_EQ(swap[8], "aa");
    EXPECT_EQ(swap[2].find(apps), std::string::npos);
    EXPECT_EQ(swap[2].find(identifier), std::string::npos);
}

// The administrator swap run for real as root through its guard, with paths full of quotes,
// dollars and spaces.
TEST_F(AppUpdateInstall, TheGuardedAdministratorSwapReplacesTheApplicationInItsProvedFolder) {
    placeIn(root / "App's $HOME \"folder\" `x`");
    update.stagingCopyStatus = 1;
    fs::remove_all(update.stagedPath);
    AppActions::InstallRuntime r = runtime();
    r.runAdministrator = realAdministrator();
    EXPECT_EQ(AppActions::installPrepared(update, r), 0);
    EXPECT_EQ(contentOf(update.appPath), "new");
    EXPECT_EQ(trashed, std::vector<std::string>{update.backupPath});
    EXPECT_FALSE(fs::exists(update.stagedPath));
    EXPECT_EQ(contentOf(update.candidatePath), "new");
}

// After an administrator swap the user's Trash may refuse the previous version (the user cannot
// write the folder): root then removes it, once the bundles at both names prove to be the new
// and the previous version in a folder nobody else may change; otherwise it stays, recorded.
TEST_F(AppUpdateInstall, APreviousVersionTheTrashRefusesAfterAnAdministratorSwapIsRemovedAsRoot) {
    struct Case {
        const char* name;
        std::function<void()> meddle;  // between the swap and the removal
        bool removed;
    };
    const std::vector<Case> cases = {
        {"as swapped", [] {}, true},
        {"folder others may write", [this] { fs::permissions(apps, fs::perms::group_write, fs::perm_options::add); },
         false},
        {"previous version replaced",
         [this] {
             fs::remove_all(update.backupPath);
             makeBundle(update.backupPath, "bystander");
         },
         false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        placeIn(root / (std::string("apps ") + item.name));
        update.stagingCopyStatus = 1;
        fs::remove_all(update.stagedPath);
        administratorCommands.clear();
        recorded.clear();
        trashFails = true;
        AppActions::InstallRuntime r = runtime();
        const auto swapAsRoot = realAdministrator();
        r.runAdministrator = [&](const std::vector<std::string>& command) {
            if (administratorCommands.size() == 1) item.meddle();
            return swapAsRoot(command);
        };
        EXPECT_EQ(AppActions::installPrepared(update, r), 0);
        EXPECT_EQ(contentOf(update.appPath), "new");
        EXPECT_EQ(administratorCommands.size(), 2u);
        EXPECT_EQ(fs::exists(update.backupPath), !item.removed);
        EXPECT_EQ(recorded, item.removed ? std::vector<std::string>{}
                                         : std::vector<std::string>{"retained:" + update.backupPath});
        fs::permissions(apps, fs::perms::group_write, fs::perm_options::remove);
    }
}

// A link planted between the wrap and the run, in place of the application's folder or of the
// candidate's: the guard refuses as root before the swap acts, and nothing anywhere changes.
TEST_F(AppUpdateInstall, APlantedLinkAboveTheApplicationOrTheCandidateIsRefusedAsRoot) {
    placeIn(root / "apps/App's $HOME folder");
    const std::string elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    makeBundle(elsewhere + "/Tool.app", "bystander");
    makeBundle(elsewhere + "/candidate/Tool.app", "planted");
    update.stagingCopyStatus = 1;
    fs::remove_all(update.stagedPath);

    struct Plant {
        const char* name;
        std::string folder;  // replaced by a link to `target`
        std::string target;
    };
    const std::vector<Plant> plants = {
        {"application's folder", apps, elsewhere},
        {"candidate's folder", temporary + "/candidate", elsewhere + "/candidate"},
    };
    for (const auto& plant : plants) {
        SCOPED_TRACE(plant.name);
        administratorCommands.clear();
        const std::string moved = plant.folder + ".moved";
        AppActions::InstallRuntime r = runtime();
        r.runAdministrator = realAdministrator([&] {
            fs::rename(plant.folder, moved);
            fs::create_directory_symlink(plant.target, plant.folder);
        });
        const auto before = testsupport::treeFingerprint(root.path());
        EXPECT_EQ(failure(r).errorDescription(), "The update could not be installed.");
        ASSERT_EQ(administratorCommands.size(), 1u);
        fs::remove(plant.folder);
        fs::rename(moved, plant.folder);
        EXPECT_EQ(testsupport::treeFingerprint(root.path()), before);
        EXPECT_EQ(contentOf(update.appPath), "old");
        EXPECT_EQ(contentOf(elsewhere + "/Tool.app"), "bystander");
        EXPECT_TRUE(recorded.empty());
    }

    // Unplanted, the same run goes through.
    AppActions::InstallRuntime r = runtime();
    r.runAdministrator = realAdministrator();
    EXPECT_EQ(AppActions::installPrepared(update, r), 0);
    EXPECT_EQ(contentOf(update.appPath), "new");
}

// The attack that let a process of the user make root overwrite any file: the application's
// folder is the user's, and right before root copies the candidate to the staged name the user
// plants a link there to a folder of its own whose files are links to the canary. Root must not
// run at all in such a folder; in a closed one the same attack changes nothing and the update
// goes through.
TEST_F(AppUpdateInstall, AFolderOfTheUserNeverGetsTheAdministratorSwap) {
    placeIn(root / "apps");
    const std::string keep = root / "root-only";
    fs::create_directories(keep);
    fs::permissions(keep, fs::perms::owner_all);
    const auto canary = testsupport::Canary::make(keep);
    const std::string decoy = root / "decoy";
    fs::create_directories(decoy + "/Tool.app/Contents");
    fs::create_symlink(canary.path, decoy + "/Tool.app/Contents/version");
    update.stagingCopyStatus = 1;
    fs::remove_all(update.stagedPath);
    testsupport::openPathToAttacker(apps);
    for (const std::string& folder : {apps, temporary, decoy}) testsupport::giveToAttacker(folder, true);

    const std::string attack = testsupport::swapForLink(update.stagedPath, decoy);
    AppActions::InstallRuntime r = runtime();
    r.closedToOthers = [](const std::string& folder) { return platform::RootOnlyFolders::closedFromFolderUp(folder); };
    const std::string tool = fakeCodesign();
    std::vector<std::string> steps;
    r.runAdministrator = [&](const std::vector<std::string>& command) {
        administratorCommands.push_back(command);
        std::vector<std::string> patched = command;
        const std::string installed = PrivilegedAtomicMover::codesignToolPath();
        for (auto& element : patched) {
            for (auto at = element.find(installed); at != std::string::npos; at = element.find(installed, at))
                element.replace(at, installed.size(), tool);
        }
        const auto run = testsupport::runHooked(patched, 0, attack, "/bin/cp*");
        steps = run.steps;
        PrivilegedRunner::Outcome outcome;
        if (run.status != 0) outcome.failedCommands = {0};
        return outcome;
    };
    const ActionError refused = failure(r);
    EXPECT_NE(refused.errorDescription().find("can be changed without administrator rights"), std::string::npos)
        << refused.errorDescription();
    EXPECT_TRUE(administratorCommands.empty()) << "root ran in a folder of the user";
    EXPECT_EQ(canary.change(), "");
    EXPECT_EQ(contentOf(update.appPath), "old");

    // The folder closed to the user: root swaps, and the link cannot be planted.
    if (::geteuid() != 0) GTEST_SKIP() << "closing a folder to the user needs root; CI runs the tests as root";
    ASSERT_EQ(::chown(apps.c_str(), 0, 0), 0);
    EXPECT_EQ(AppActions::installPrepared(update, r), 0);
    EXPECT_EQ(administratorCommands.size(), 1u);
    EXPECT_FALSE(steps.empty());
    EXPECT_EQ(canary.change(), "");
    EXPECT_EQ(contentOf(update.appPath), "new");
    EXPECT_FALSE(fs::exists(update.stagedPath + ".aside"));
}

// The guard compares the application with the process listing, which cannot show a new line:
// the swap is refused before any prompt.
TEST_F(AppUpdateInstall, AnApplicationPathTheProcessListingCannotShowIsRefusedBeforeAnyPrompt) {
    update.stagingCopyStatus = 1;
    fs::remove_all(update.stagedPath);
    const ActionError error = failure(runtime());
    EXPECT_TRUE(administratorCommands.empty());
    EXPECT_NE(error.errorDescription().find("Running process state"), std::string::npos) << error.errorDescription();
    EXPECT_EQ(contentOf(update.appPath), "old");
}

TEST_F(AppUpdateInstall, ASuccessfulAdministratorSwapDisposesOfThePreviousVersion) {
    placeIn(root / "App's $HOME \"folder\"");
    AppActions::InstallRuntime r = runtime();
    r.runAdministrator = [this](const std::vector<std::string>& command) {
        administratorCommands.push_back(command);
        fs::rename(update.appPath, update.backupPath);
        makeBundle(update.appPath, "new");
        return PrivilegedRunner::Outcome{};
    };
    update.stagingCopyStatus = 1;
    update.appWasRunning = true;
    EXPECT_EQ(AppActions::installPrepared(update, r), 0);
    EXPECT_EQ(trashed, std::vector<std::string>{update.backupPath});
    EXPECT_EQ(AppActionNotes::take(update.itemID), std::vector<std::string>{"Reopened Tool after its update."});

    // Refused relaunch: the note asks the user to open it.
    makeBundle(update.appPath + ".tmp", "x");
    fs::remove_all(update.appPath + ".tmp");
    r.relaunch = [](const std::string&) { return false; };
    EXPECT_EQ(AppActions::installPrepared(update, r), 0);
    EXPECT_EQ(AppActionNotes::take(update.itemID),
              std::vector<std::string>{"Tool was updated. Open it again to continue where you left off."});
}

TEST_F(AppUpdateInstall, ACancelledRunThatChangedNothingStaysAPlainCancellation) {
    AppActions::InstallRuntime r = runtime();
    r.finalChecks = [] { throw concurrency::CancellationError(); };
    EXPECT_THROW(AppActions::installPrepared(update, r), concurrency::CancellationError);
    update.hasHelpers = true;
    EXPECT_THROW(AppActions::installPrepared(update, r), ActionError);
}

TEST_F(AppUpdateInstall, TheReplacementScriptSwapsPathsWithQuotesDollarsAndNewLines) {
    const std::string script = AppActions::replacementScript(update.appPath, update.stagedPath, update.backupPath);
    const auto result = CommandRunner::run("/bin/sh", {"-c", script}, 30);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(contentOf(update.appPath), "new");
    EXPECT_EQ(contentOf(update.backupPath), "old");
    // An existing backup refuses the swap before any move.
    makeBundle(update.stagedPath, "newer");
    EXPECT_NE(CommandRunner::run("/bin/sh", {"-c", script}, 30).status, 0);
    EXPECT_EQ(contentOf(update.appPath), "new");
    EXPECT_EQ(contentOf(update.stagedPath), "newer");
}

TEST_F(AppUpdateInstall, ReplaceStagedAppNamesThePreviousVersionWhenTheRollbackFails) {
    try {
        AppActions::replaceStagedApp(update.appPath, update.stagedPath, update.backupPath, [this](const std::string&) {
            // Something takes the staged name and keeps the application's name busy.
            makeBundle(update.stagedPath, "intruder");
            throw ActionError::signatureMismatch();
        });
        FAIL() << "the swap succeeded";
    } catch (const ActionError& error) {
        EXPECT_EQ(error.errorDescription(),
                  "The update isn't signed by the same developer, so it was not installed. Previous application: " +
                      update.backupPath);
    }
    EXPECT_EQ(contentOf(update.backupPath), "old");
}

// A run killed at each step that changes the file system, then the next start-up: the old or the
// new application is in place, no working folder and no staged copy is left.
TEST_F(AppUpdateInstall, AKilledRunLosesNothingAfterTheStartUpSweep) {
    placeIn(root / "App's $HOME \"folder\"");
    for (const char* killAt : {"swap", "verify", "trash", "record", "administrator"}) {
        fs::remove_all(apps);
        fs::remove_all(update.backupPath);
        fs::create_directories(apps);
        makeBundle(update.appPath, "old");
        makeBundle(update.stagedPath, "new");
        update.stagingCopyStatus = std::string(killAt) == "administrator" ? 1 : 0;

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The run's working folder, its lock held until the kill.
            const AppActions::UpdateWorkingFolder working(temporary);
            AppActions::InstallRuntime r = runtime();
            trashFails = std::string(killAt) == "record";
            const std::string target = killAt;
            r.step = [target](const char* step) {
                if (target == step) ::raise(SIGKILL);
            };
            r.verifySwapped = [target](const std::string&) {
                if (target == "verify") ::raise(SIGKILL);  // between the swap and its proof
            };
            try {
                AppActions::installPrepared(update, r);
            } catch (...) {
            }
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << killAt;

        AppActions::sweepUpdateLeftovers(temporary, {apps});
        const std::string version = contentOf(update.appPath);
        EXPECT_TRUE(version == "old" || version == "new") << killAt;
        EXPECT_FALSE(fs::exists(update.stagedPath)) << killAt;
        for (const auto& entry : fs::directory_iterator(temporary))
            EXPECT_NE(entry.path().filename().string().rfind("SorvantoUpdate-", 0), 0u) << killAt;
        // Whatever version is not in place is still beside it.
        if (version == "new" && std::string(killAt) != "administrator") {
            EXPECT_EQ(contentOf(update.backupPath), "old") << killAt;
        }
    }
}

TEST_F(AppUpdateInstall, TheSweepRestoresAPreviousVersionWhoseApplicationIsMissing) {
    // Killed between the two moves: the application's name is free, both versions are beside it.
    fs::rename(update.appPath, update.backupPath);
    // A folder whose run is gone: its lock file is held by nobody.
    const std::string abandoned = temporary + "/SorvantoUpdate-" + platform::Uuid::make();
    fs::create_directories(abandoned);
    std::ofstream(abandoned + "/owner.lock") << "";
    // A folder from before runs locked theirs.
    const std::string unlocked = temporary + "/SorvantoUpdate-" + platform::Uuid::make();
    fs::create_directories(unlocked + "/extracted");
    const std::string notOurs = temporary + "/SorvantoUpdate-notes";
    fs::create_directories(notOurs);
    AppActions::sweepUpdateLeftovers(temporary, {apps});
    EXPECT_EQ(contentOf(update.appPath), "old");
    EXPECT_FALSE(fs::exists(update.backupPath));
    EXPECT_FALSE(fs::exists(update.stagedPath));
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_FALSE(fs::exists(unlocked));
    EXPECT_TRUE(fs::exists(notOurs)) << "only the run's own folders are swept";
}

// Another instance's run holds its working folder's lock: the sweep leaves the folder alone
// until that process is gone.
TEST_F(AppUpdateInstall, TheSweepLeavesTheWorkingFolderOfALiveRunOfAnotherProcess) {
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(toParent[0]);
        ::close(toChild[1]);
        {
            const AppActions::UpdateWorkingFolder working(temporary);
            std::ofstream(working.path() + "/download") << "half a download";
            const std::string path = working.path() + "\n";
            if (::write(toParent[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) ::_exit(2);
            char byte = 0;
            (void)::read(toChild[0], &byte, 1);  // until the parent lets go
        }
        ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    std::string folder;
    char byte = 0;
    while (::read(toParent[0], &byte, 1) == 1 && byte != '\n') folder += byte;
    ::close(toParent[0]);
    ASSERT_EQ(fs::path(folder).parent_path().string(), temporary);

    AppActions::sweepUpdateLeftovers(temporary, {apps});
    EXPECT_TRUE(fs::exists(folder + "/download")) << "a live run's folder was swept";

    // The other process is killed: its lock goes with it, and the next sweep takes the folder.
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(toChild[1]);
    ASSERT_TRUE(fs::exists(folder));
    AppActions::sweepUpdateLeftovers(temporary, {apps});
    EXPECT_FALSE(fs::exists(folder));
}

// The start-up form sweeps on a thread of its own, so the caller does not wait for it.
TEST_F(AppUpdateInstall, TheStartUpSweepRunsOffTheCallingThread) {
    fs::rename(update.appPath, update.backupPath);
    const std::string abandoned = temporary + "/SorvantoUpdate-" + platform::Uuid::make();
    fs::create_directories(abandoned);
    // Shared with the sweep's thread, which may still be leaving set_value when the wait ends.
    auto swept = std::make_shared<std::promise<std::thread::id>>();
    auto sweptOn = swept->get_future();
    AppActions::sweepUpdateLeftoversInBackground(temporary, {apps},
                                                 [swept] { swept->set_value(std::this_thread::get_id()); });
    EXPECT_NE(sweptOn.get(), std::this_thread::get_id());
    EXPECT_EQ(contentOf(update.appPath), "old");
    EXPECT_FALSE(fs::exists(abandoned));
}

}  // namespace
}  // namespace sorvanto
