#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "model/AppActionError.h"
#include "model/AppActionNotes.h"
#include "modules/applications/updates/AppUpdates.h"
#include "platform/Uuid.h"
#include "platform/concurrency/TaskContext.h"
#include "privileged/CommandRunner.h"
#include "tests/support/FakeMac.h"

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
        fs::create_directories(apps);
        fs::create_directories(temporary);
        update.itemID = "update:" + apps + "/Tool.app";
        update.itemName = "Tool";
        update.appPath = apps + "/Tool.app";
        update.candidatePath = temporary + "/candidate/Tool.app";
        update.stagedPath = apps + "/.Tool.app.sorvanto-new-" + identifier;
        update.backupPath = apps + "/.Tool.app.sorvanto-backup-" + identifier;
        update.stagingIdentifier = identifier;
        update.installedSignature.codeDigest = "aa";
        update.options.home = root / "home";
        makeBundle(update.appPath, "old");
        makeBundle(update.stagedPath, "new");
        makeBundle(update.candidatePath, "new");
        AppActionNotes::take(update.itemID);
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
    // The paths reach root only as positional parameters, never inside the script text.
    ASSERT_EQ(command.size(), 13u);
    EXPECT_EQ(command[0], "/bin/sh");
    EXPECT_EQ(command[3], "--");
    EXPECT_EQ(command[4], fs::canonical(apps).string());
    EXPECT_EQ(command[5], "Tool.app");
    EXPECT_EQ(command[6], ".Tool.app.sorvanto-new-" + identifier);
    EXPECT_EQ(command[7], ".Tool.app.sorvanto-backup-" + identifier);
    EXPECT_EQ(command[8], update.candidatePath);
    EXPECT_EQ(command[9], "aa");
    EXPECT_EQ(command[2].find(apps), std::string::npos);
    EXPECT_EQ(command[2].find(identifier), std::string::npos);
}

TEST_F(AppUpdateInstall, ASuccessfulAdministratorSwapDisposesOfThePreviousVersion) {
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
            AppActions::makeUpdateWorkingFolder(temporary);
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
    const std::string unrelated = AppActions::makeUpdateWorkingFolder(temporary);
    const std::string notOurs = temporary + "/SorvantoUpdate-notes";
    fs::create_directories(notOurs);
    AppActions::sweepUpdateLeftovers(temporary, {apps});
    EXPECT_EQ(contentOf(update.appPath), "old");
    EXPECT_FALSE(fs::exists(update.backupPath));
    EXPECT_FALSE(fs::exists(update.stagedPath));
    EXPECT_FALSE(fs::exists(unrelated));
    EXPECT_TRUE(fs::exists(notOurs)) << "only the run's own folders are swept";
}

}  // namespace
}  // namespace sorvanto
