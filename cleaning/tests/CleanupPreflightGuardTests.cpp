// The root guard around administrator commands: its exact text, and the script itself run by
// /bin/sh on temporary files and real processes.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "cleaning/CleanupPreflight.h"
#include "cleaning/tests/CleaningTestSupport.h"
#include "model/SafetyGuard.h"
#include "privileged/PrivilegedRunner.h"

using namespace sorvanto;
using CleanupPreflight::Failure;
using sorvanto::testsupport::FakeMac;
using sorvanto::testsupport::optionsFor;
using sorvanto::testsupport::recordedArguments;
using sorvanto::testsupport::recordingCommand;
using sorvanto::testsupport::removalItem;
using sorvanto::testsupport::runArgv;

namespace {

constexpr const char* kPieceOneEnd =
    "    case \"$flags\" in *-*) ;; *) exit 1 ;; esac ;;\n"
    "esac\n";
constexpr const char* kRun = "\nshift 4\n\"$@\"";

std::string failureText(const std::function<void()>& call) {
    try {
        call();
        return "(passes)";
    } catch (const Failure& failure) {
        return failure.what();
    }
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class GuardTest : public ::testing::Test {
protected:
    FakeMac mac;
    PerformOptions options = optionsFor(mac);
    std::string caches = mac.inHome("Library/Caches");
    std::string marker = mac.root() + "/ran";

    CleanupPreflight::Plan captured(const std::string& path) {
        return CleanupPreflight::capture(removalItem({path}), options, false);
    }

    // Runs the guarded marker command for `path` of `plan` with an empty environment, as the
    // administrator prompt starts its shell; the exit status.
    int runGuarded(const CleanupPreflight::Plan& plan, const std::string& path) {
        ::unlink(marker.c_str());
        std::vector<std::string> argv{"/usr/bin/env", "-i"};
        const auto guarded = plan.guardedCommand(recordingCommand(marker, {"ran"}), path);
        argv.insert(argv.end(), guarded.begin(), guarded.end());
        return runArgv(argv).status;
    }

    bool commandRan() const { return recordedArguments(marker).has_value(); }
};

}  // namespace

TEST(GuardScript, PieceBoundariesFollowTheFormat) {
    CleanupPreflight::Plan plain;
    const std::string script = plain.guardScript();
    EXPECT_EQ(script.find("checked_parent=$(cd -P -- \"$2\" 2>/dev/null && /bin/pwd -P && echo .) || exit 1\n"), 0u);
    // Piece 1, an empty line, shift 4 and the quoted "$@" with no newline after it.
    EXPECT_TRUE(endsWith(script, std::string(kPieceOneEnd) + kRun)) << script;
    EXPECT_EQ(script.find("/bin/ps"), std::string::npos);

    CleanupPreflight::Plan blocked;
    blocked.applicationPaths = {"/Applications/A.app", "/Applications/It's.app"};
    const std::string withProcesses = blocked.guardScript();
    EXPECT_NE(withProcesses.find(std::string(kPieceOneEnd) +
                                 "processes=$(LC_ALL=C.UTF-8 /bin/ps -axwwo exe=) || exit 1\n"
                                 "case \"$processes\" in /*|*\"\n\"/*) ;; *) exit 1 ;; esac\n"
                                 "for blocked in '/Applications/A.app' '/Applications/It'\\''s.app'; do\n"
                                 "while IFS= read -r executable; do\n"
                                 "    case \"$executable\" in \"$blocked\"|\"$blocked\"/*) exit 1 ;; esac\n"
                                 "done <<__SORVANTO_PROCESSES__\n"
                                 "$processes\n"
                                 "__SORVANTO_PROCESSES__\n"
                                 "done\nshift 4\n\"$@\""),
              std::string::npos)
        << withProcesses;

    CleanupPreflight::Plan gradle;
    gradle.checksGradle = true;
    EXPECT_TRUE(endsWith(gradle.guardScript(),
                         std::string(kPieceOneEnd) +
                             "\ncommands=$(/bin/ps -axwwo args=) || exit 1\n"
                             "[ -n \"$commands\" ] || exit 1\n"
                             "gradle_prefix='org.gradle.launcher.'\n"
                             "case \"$commands\" in *\"${gradle_prefix}daemon.bootstrap.GradleDaemon\"*|"
                             "*\"${gradle_prefix}GradleMain\"*) exit 1 ;; esac\n" +
                             kRun));
    // The guard's own command line never holds a Gradle class name whole.
    EXPECT_EQ(gradle.guardScript().find("org.gradle.launcher.GradleMain"), std::string::npos);
    EXPECT_EQ(gradle.guardScript().find("org.gradle.launcher.daemon"), std::string::npos);

    blocked.checksGradle = true;
    EXPECT_NE(blocked.guardScript().find("__SORVANTO_PROCESSES__\ndone\ncommands=$(/bin/ps"), std::string::npos);
}

TEST_F(GuardTest, GuardedCommandCarriesTheEntryAndTheCommandUnchanged) {
    const std::string folder = mac.folder(caches + "/com.example.layout");
    const std::string linked = mac.symlink(folder, mac.inHome("Library/linked"));
    const std::string file = mac.file(folder + "/f", "x");
    const std::string viaLink = linked + "/f";
    const auto plan = captured(viaLink);
    struct stat info {};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);

    const std::vector<std::string> command{"/bin/rm", "-rf", viaLink};
    const auto guarded = plan.guardedCommand(command, viaLink);
    ASSERT_EQ(guarded.size(), 11u);
    EXPECT_EQ(guarded[0], "/bin/sh");
    EXPECT_EQ(guarded[1], "-c");
    EXPECT_EQ(guarded[2], plan.guardScript());
    EXPECT_EQ(guarded[3], "--");
    EXPECT_EQ(guarded[4], SafetyGuard::normalize(viaLink));                   // $1: canonical path
    EXPECT_EQ(guarded[5], mac.inHome("Library/linked"));                       // $2: parent as named
    EXPECT_EQ(guarded[6], SafetyGuard::resolveFully(folder));                  // $3: canonical parent
    EXPECT_EQ(guarded[7], std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":32768");
    EXPECT_EQ(std::vector<std::string>(guarded.begin() + 8, guarded.end()), command);
}

TEST_F(GuardTest, NothingIsGuardedThatWasNotCapturedWithAnIdentity) {
    const std::string file = mac.file(caches + "/com.example.refuse/f", "x");
    const std::string missing = caches + "/com.example.refuse/missing";
    auto item = removalItem({file, missing});
    const auto plan = CleanupPreflight::capture(item, options, false);
    const std::string changed = "The file location changed. Scan again before cleaning: ";
    EXPECT_EQ(failureText([&] { (void)plan.guardedCommand({"/bin/true"}, missing); }), changed + missing);
    EXPECT_EQ(failureText([&] { (void)plan.guardedCommand({}, file); }), changed + file);
    EXPECT_EQ(failureText([&] { (void)plan.guardedCommand({"/bin/true"}, file + "/"); }), changed + file + "/");
    EXPECT_EQ(failureText([&] { (void)plan.guardedCommand({"/bin/true"}, file); }), "(passes)");
}

TEST_F(GuardTest, HostileNamesReachTheCommandExactly) {
    const std::string folder = mac.folder(caches + "/com.example.hostile/we'ird \"dir\"\n-x $(id)\n");
    const std::string file = mac.file(folder + "/-rf it's\nname `x` *", "x");
    const auto plan = captured(file);
    const std::vector<std::string> arguments{file, "-n", "", " spaced ", "$(touch pwned)", "'", "\"", "a\nb", "*",
                                             "--", "\\", "end\n"};
    const std::string output = mac.root() + "/args";
    EXPECT_EQ(runArgv(plan.guardedCommand(recordingCommand(output, arguments), file)).status, 0);
    EXPECT_EQ(recordedArguments(output), arguments);
    struct stat info {};
    EXPECT_NE(::lstat((mac.root() + "/pwned").c_str(), &info), 0);

    // The same through the administrator batch, which quotes every element once more.
    ::unlink(output.c_str());
    const auto outcome = PrivilegedRunner::run({plan.guardedCommand(recordingCommand(output, arguments), file)}, false,
                                               PrivilegedRunner::executeWithoutPrompt);
    EXPECT_TRUE(outcome.failedCommands.empty());
    EXPECT_EQ(recordedArguments(output), arguments);
}

TEST_F(GuardTest, ChangesAfterTheChecksStopTheCommand) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> change;
        int status;
    };
    const bool canLock = static_cast<bool>(mac.lock(mac.file(caches + "/lock-probe", "x")));
    const Case cases[] = {
        {"nothing changed", [](const std::string&) {}, 0},
        {"replaced by another file of the same name",
         [](const std::string& path) {
             std::ofstream(path + ".new") << "y";
             ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
         },
         1},
        {"replaced by a folder",
         [](const std::string& path) {
             ASSERT_EQ(::unlink(path.c_str()), 0);
             ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
         },
         1},
        {"removed", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }, 1},
        {"parent replaced by a link to an identical folder",
         [&](const std::string& path) {
             const std::string parent = path.substr(0, path.rfind('/'));
             ASSERT_EQ(std::rename(parent.c_str(), (parent + "-real").c_str()), 0);
             mac.symlink(parent + "-real", parent);
         },
         1},
        {"locked", [&](const std::string& path) { ASSERT_TRUE(mac.lock(path)); }, canLock ? 1 : -2},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.status == -2) {
            std::printf("note: files cannot be locked here; \"%s\" not run\n", c.name);
            continue;
        }
        const std::string path = mac.file(caches + "/com.example.change" + std::to_string(index++) + "/item", "x");
        const auto plan = captured(path);
        c.change(path);
        EXPECT_EQ(runGuarded(plan, path), c.status);
        EXPECT_EQ(commandRan(), c.status == 0);
    }
}

TEST_F(GuardTest, AFolderAndALinkAreGuardedByTheirOwnIdentity) {
    const std::string folder = mac.folder(caches + "/com.example.kinds/folder");
    mac.file(folder + "/inner", "x");
    const std::string link = mac.symlink("/nonexistent/target", caches + "/com.example.kinds/link");
    EXPECT_EQ(runGuarded(captured(folder), folder), 0);
    EXPECT_EQ(runGuarded(captured(link), link), 0);

    // A link swapped for a file of the same name.
    const auto plan = captured(link);
    ASSERT_EQ(::unlink(link.c_str()), 0);
    mac.file(link, "x");
    EXPECT_EQ(runGuarded(plan, link), 1);
}

TEST_F(GuardTest, TheCommandsOwnExitStatusIsTheGuards) {
    const std::string path = mac.file(caches + "/com.example.status/item", "x");
    const auto plan = captured(path);
    EXPECT_EQ(runArgv(plan.guardedCommand({"/bin/sh", "-c", "exit 2"}, path)).status, 2);
    EXPECT_EQ(runArgv(plan.guardedCommand({"/bin/sh", "-c", "exit 0"}, path)).status, 0);
}

TEST_F(GuardTest, ProcessesRunningFromABlockedBundleStopTheCommand) {
    const std::string apps = mac.folder(mac.system("/Applications"));
    const std::string path = mac.file(caches + "/com.example.blocked/item", "x");
    auto plan = captured(path);
    plan.applicationPaths = {SafetyGuard::resolveFully(apps + "/Blocked.app")};

    // Nothing runs from the bundle yet.
    EXPECT_EQ(runGuarded(plan, path), 0);

    struct Case {
        const char* name;
        std::string executable;
        int status;
    };
    const Case cases[] = {
        {"its main executable", apps + "/Blocked.app/Contents/MacOS/Blocked", 1},
        {"a helper in a nested bundle", apps + "/Blocked.app/Contents/Frameworks/H.app/Contents/MacOS/H", 1},
        {"another bundle whose path only begins the same", apps + "/Blocked.app2/Contents/MacOS/Other", 0},
        {"a bundle beside it", apps + "/Blocked/Contents/MacOS/Other", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sorvanto::testsupport::SleepingProcess process(c.executable);
        EXPECT_EQ(runGuarded(plan, path), c.status);
        EXPECT_EQ(commandRan(), c.status == 0);
    }
}

TEST_F(GuardTest, BundlesWithNamesBeyondAsciiAreComparedAsTheyAre) {
    const std::string apps = mac.folder(mac.system("/Applications"));
    const std::string path = mac.file(caches + "/com.example.cafe/item", "x");
    auto plan = captured(path);
    plan.applicationPaths = {SafetyGuard::resolveFully(apps + "/Café Ünïcødé 東京.app")};
    EXPECT_EQ(runGuarded(plan, path), 0);
    sorvanto::testsupport::SleepingProcess process(apps + "/Café Ünïcødé 東京.app/Contents/MacOS/Café");
    EXPECT_EQ(runGuarded(plan, path), 1);
    EXPECT_FALSE(commandRan());
}

TEST_F(GuardTest, ABlockedPathTheProcessListingCannotShowIsRefusedBeforeAnythingRuns) {
    const std::string path = mac.file(caches + "/com.example.unlisted/item", "x");
    auto plan = captured(path);
    const std::string unreadable = "The selected files could not be checked safely: Running process state";
    for (const std::string& application : {std::string("/Applications/New\nLine.app"), std::string("/Applications/Tab\t.app"),
                                           std::string("/Applications/Bad\xff.app"), std::string("/Applications/\xc2\x9b.app")}) {
        plan.applicationPaths = {application};
        EXPECT_EQ(failureText([&] { (void)plan.guardedCommand({"/bin/true"}, path); }), unreadable)
            << ::testing::PrintToString(application);
    }
    EXPECT_TRUE(CleanupPreflight::detail::isListedVerbatim("/Applications/Café 東京 it's.app"));
}

TEST_F(GuardTest, RunningGradleStopsAGradleItemOnly) {
    const std::string path = mac.file(caches + "/com.example.gradle/item", "x");
    auto plan = captured(path);
    plan.checksGradle = true;
    EXPECT_EQ(runGuarded(plan, path), 0);
    for (const char* className :
         {"org.gradle.launcher.GradleMain", "org.gradle.launcher.daemon.bootstrap.GradleDaemon"}) {
        SCOPED_TRACE(className);
        sorvanto::testsupport::BackgroundProcess gradle({"/bin/sh", "-c", "sleep 600; :", className});
        EXPECT_EQ(runGuarded(plan, path), 1);
        plan.checksGradle = false;
        EXPECT_EQ(runGuarded(plan, path), 0);
        plan.checksGradle = true;
    }
}

// Each tool the guard calls, replaced inside a private mount namespace by one that cannot be
// run or that answers nonsense: the guard must refuse, and the command must not run.
TEST_F(GuardTest, AMissingOrConfusedToolStopsTheCommand) {
    if (runArgv({"/usr/bin/unshare", "-m", "--", "/bin/true"}).status != 0) {
        GTEST_SKIP() << "no private mount namespace can be made here, so tools cannot be replaced";
    }
    const std::string path = mac.file(caches + "/com.example.tools/item", "x");
    auto plan = captured(path);
    const std::string folder = mac.folder(mac.root() + "/fake-tools");
    const auto tool = [&](const std::string& name, const std::string& body) {
        return mac.file(folder + "/" + name, "#!/bin/sh\n" + body + "\n", 0755);
    };
    struct Case {
        const char* name;
        std::string replaced;
        std::string replacement;
        bool processes;
        bool gradle;
        int status;
    };
    const Case cases[] = {
        {"the real stat (the harness itself)", "/usr/bin/stat", "/usr/bin/stat", true, true, 0},
        {"pwd cannot run", "/bin/pwd", "/dev/null", false, false, 1},
        {"stat cannot run", "/usr/bin/stat", "/dev/null", false, false, 1},
        {"stat prints a mode that is not hex", "/usr/bin/stat", tool("stat-bad", "echo 1:2:zz"), false, false, 1},
        {"stat prints nothing", "/usr/bin/stat", tool("stat-empty", "exit 0"), false, false, 1},
        {"stat fails", "/usr/bin/stat", tool("stat-fail", "exit 3"), false, false, 1},
        {"lsattr cannot run", "/usr/bin/lsattr", "/dev/null", false, false, 1},
        {"lsattr prints a word", "/usr/bin/lsattr", tool("lsattr-word", "echo garbage \"$3\""), false, false, 1},
        {"lsattr prints nothing", "/usr/bin/lsattr", tool("lsattr-empty", "exit 0"), false, false, 1},
        {"ps cannot run", "/bin/ps", "/dev/null", true, false, 1},
        {"ps lists no executable path", "/bin/ps", tool("ps-dash", "echo -; echo -"), true, false, 1},
        {"ps prints nothing", "/bin/ps", tool("ps-empty", "exit 0"), true, false, 1},
        {"ps prints no command lines", "/bin/ps", tool("ps-args-empty", "exit 0"), false, true, 1},
        {"ps fails for command lines", "/bin/ps", tool("ps-args-fail", "echo /bin/x; exit 1"), false, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plan.applicationPaths = c.processes ? std::vector<std::string>{"/nonexistent/Blocked.app"}
                                            : std::vector<std::string>{};
        plan.checksGradle = c.gradle;
        ::unlink(marker.c_str());
        std::vector<std::string> argv{"/usr/bin/unshare", "-m", "--", "/bin/sh", "-c",
                                      "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh",
                                      c.replacement, c.replaced};
        const auto guarded = plan.guardedCommand(recordingCommand(marker, {"ran"}), path);
        argv.insert(argv.end(), guarded.begin(), guarded.end());
        EXPECT_EQ(runArgv(argv).status, c.status);
        EXPECT_EQ(commandRan(), c.status == 0);
    }
}

TEST_F(GuardTest, TheAdministratorBatchReportsARefusedGuardAsAFailedCommand) {
    const std::string kept = mac.file(caches + "/com.example.batch/kept", "x");
    const std::string removed = mac.file(caches + "/com.example.batch/removed", "x");
    auto item = removalItem({kept, removed});
    const auto plan = CleanupPreflight::capture(item, options, false);
    std::ofstream(kept + ".new") << "swapped";
    ASSERT_EQ(std::rename((kept + ".new").c_str(), kept.c_str()), 0);

    const auto outcome = PrivilegedRunner::run(
        {plan.guardedCommand({"/bin/rm", "-rf", kept}, kept), plan.guardedCommand({"/bin/rm", "-rf", removed}, removed)},
        false, PrivilegedRunner::executeWithoutPrompt);
    EXPECT_EQ(outcome.failedCommands, std::set<int>{0});
    struct stat info {};
    EXPECT_EQ(::lstat(kept.c_str(), &info), 0);     // the swapped file is untouched
    EXPECT_NE(::lstat(removed.c_str(), &info), 0);  // the unchanged one went
}
