// The root guard around administrator commands: its exact text, and the script itself run by
// /bin/sh on temporary files and real processes.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "cleaning/CleanupPreflight.h"
#include "cleaning/tests/CleaningTestSupport.h"
#include "model/SafetyGuard.h"
#include "platform/ShellQuote.h"
#include "privileged/PrivilegedRunner.h"
#include "tests/support/TreeFingerprint.h"

using namespace sorvanto;
using CleanupPreflight::Failure;
using sorvanto::testsupport::entryExists;
using sorvanto::testsupport::FakeMac;
using sorvanto::testsupport::optionsFor;
using sorvanto::testsupport::recordedArguments;
using sorvanto::testsupport::recordingCommand;
using sorvanto::testsupport::removalItem;
using sorvanto::testsupport::runArgv;
using sorvanto::testsupport::treeFingerprint;

namespace {

constexpr const char* kRun = "shift 4\n\"$@\"";

std::string failureText(const std::function<void()>& call) {
    try {
        call();
        return "(passes)";
    } catch (const Failure& failure) {
        return failure.what();
    }
}

// Mounts and private mount namespaces need root. CI runs the tests as root, so there a test that
// needs them must run; only a developer's unprivileged run may skip it.
bool mayRunWithoutRoot() { return ::geteuid() != 0 && std::getenv("CI") == nullptr; }

// A mount made for one test and undone when it goes (lazily, so that nothing holds it).
class Mount {
public:
    Mount(const std::string& source, const std::string& target, const char* type, unsigned long flags)
        : target_(target), mounted_(::mount(source.c_str(), target.c_str(), type, flags, nullptr) == 0) {}
    ~Mount() {
        if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    explicit operator bool() const { return mounted_; }

private:
    std::string target_;
    bool mounted_;
};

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

TEST(GuardScript, PiecesComeInTheirOrderWithThePathChecksLast) {
    CleanupPreflight::Plan plain;
    const std::string script = plain.guardScript();
    EXPECT_EQ(
        script.find("identify() {\n    described=$(/usr/bin/stat -c '%d:%i:%f:%W:%.9W:%.9Z' -- \"$1\") || return 1\n"),
        0u);
    // The identity function, then the item's folder entered once and checked, the item checked
    // there, and the command.
    EXPECT_TRUE(endsWith(script,
                         "}\n"
                         "cd -P -- \"$2\" 2>/dev/null || exit 1\n"
                         "checked_parent=$(/bin/pwd -P && echo .) || exit 1\n"
                         "checked_parent=${checked_parent%??}\n"
                         "[ \"$checked_parent\" = \"$3\" ] || exit 1\n"
                         "identify . || exit 1\n"
                         "parent_device=$id_device\n"
                         "identify \"./$1\" || exit 1\n"
                         "[ \"$identity\" = \"$4\" ] || exit 1\n"
                         "[ \"$id_device\" = \"$parent_device\" ] || exit 1\n"
                         "case \"$id_kind\" in 32768|16384)\n"
                         "    /usr/bin/mountpoint -q -- \"./$1\"\n"
                         "    [ \"$?\" -eq 32 ] || exit 1\n"
                         "    flags=$(/usr/bin/lsattr -d -- \"./$1\" 2>/dev/null) || exit 1\n"
                         "    flags=${flags%% *}\n"
                         "    case \"$flags\" in ''|*[!A-Za-z-]*|*i*) exit 1 ;; esac\n"
                         "    case \"$flags\" in *-*) ;; *) exit 1 ;; esac ;;\n"
                         "esac\n" +
                             std::string(kRun)))
        << script;
    EXPECT_EQ(script.find("/bin/ps"), std::string::npos);
    EXPECT_EQ(script.find("$5"), std::string::npos);

    CleanupPreflight::Plan blocked;
    blocked.applicationPaths = {"/Applications/A.app", "/Applications/It's.app"};
    const std::string withProcesses = blocked.guardScript();
    EXPECT_NE(withProcesses.find("}\n"
                                 "processes=$(LC_ALL=C.UTF-8 /bin/ps -axwwo exe=) || exit 1\n"
                                 "case \"$processes\" in /*|*\"\n\"/*) ;; *) exit 1 ;; esac\n"
                                 "for blocked in '/Applications/A.app' '/Applications/It'\\''s.app'; do\n"
                                 "while IFS= read -r executable; do\n"
                                 "    case \"$executable\" in \"$blocked\"|\"$blocked\"/*) exit 1 ;; esac\n"
                                 "done <<__SORVANTO_PROCESSES__\n"
                                 "$processes\n"
                                 "__SORVANTO_PROCESSES__\n"
                                 "done\n"
                                 "cd -P -- \"$2\""),
              std::string::npos)
        << withProcesses;

    CleanupPreflight::Plan gradle;
    gradle.checksGradle = true;
    EXPECT_NE(gradle.guardScript().find("}\n"
                                        "commands=$(/bin/ps -axwwo args=) || exit 1\n"
                                        "[ -n \"$commands\" ] || exit 1\n"
                                        "gradle_prefix='org.gradle.launcher.'\n"
                                        "case \"$commands\" in *\"${gradle_prefix}daemon.bootstrap.GradleDaemon\"*|"
                                        "*\"${gradle_prefix}GradleMain\"*) exit 1 ;; esac\n"
                                        "cd -P -- \"$2\""),
              std::string::npos);
    // The guard's own command line never holds a Gradle class name whole.
    EXPECT_EQ(gradle.guardScript().find("org.gradle.launcher.GradleMain"), std::string::npos);
    EXPECT_EQ(gradle.guardScript().find("org.gradle.launcher.daemon"), std::string::npos);

    blocked.checksGradle = true;
    EXPECT_NE(blocked.guardScript().find("__SORVANTO_PROCESSES__\ndone\ncommands=$(/bin/ps"), std::string::npos);

    // A destination folder is entered, checked and held open before the item's folder.
    const std::string withDestination = blocked.guardScript(true);
    EXPECT_NE(withDestination.find("esac\n"
                                   "cd -P -- \"$5\" 2>/dev/null || exit 1\n"
                                   "checked_destination=$(/bin/pwd -P && echo .) || exit 1\n"
                                   "checked_destination=${checked_destination%??}\n"
                                   "[ \"$checked_destination\" = \"$6\" ] || exit 1\n"
                                   "identify . || exit 1\n"
                                   "[ \"$identity\" = \"$7\" ] || exit 1\n"
                                   "exec 3<. || exit 1\n"
                                   "identify /proc/self/fd/3/. || exit 1\n"
                                   "[ \"$identity\" = \"$7\" ] || exit 1\n"
                                   "cd -P -- \"$2\""),
              std::string::npos)
        << withDestination;
    EXPECT_TRUE(endsWith(withDestination, "esac\nshift 7\n\"$@\""));
}

TEST_F(GuardTest, GuardedCommandCarriesTheEntryAndHandsTheCommandTheCheckedItem) {
    const std::string folder = mac.folder(caches + "/com.example.layout");
    const std::string linked = mac.symlink(folder, mac.inHome("Library/linked"));
    const std::string file = mac.file(folder + "/f", "x");
    const std::string viaLink = linked + "/f";
    const auto plan = captured(viaLink);
    const auto identity = CleanupPreflight::detail::identityAt(file);
    ASSERT_TRUE(identity);

    // The item in each of its spellings, something below it, and words that only look alike.
    const std::vector<std::string> command{"/bin/rm",          "-rf",         viaLink, SafetyGuard::normalize(viaLink),
                                           viaLink + "/below", viaLink + "x", "f",     folder};
    const auto guarded = plan.guardedCommand(command, viaLink);
    ASSERT_EQ(guarded.size(), 16u);
    EXPECT_EQ(guarded[0], "/bin/sh");
    EXPECT_EQ(guarded[1], "-c");
    EXPECT_EQ(guarded[2], plan.guardScript());
    EXPECT_EQ(guarded[3], "--");
    EXPECT_EQ(guarded[4], "f");                                // $1: the name in its folder
    EXPECT_EQ(guarded[5], mac.inHome("Library/linked"));       // $2: folder as named
    EXPECT_EQ(guarded[6], SafetyGuard::resolveFully(folder));  // $3: canonical folder
    EXPECT_EQ(guarded[7], identity->shellValue());             // $4
    EXPECT_EQ(std::vector<std::string>(guarded.begin() + 8, guarded.end()),
              (std::vector<std::string>{"/bin/rm", "-rf", "./f", "./f", "./f/below", viaLink + "x", "f", folder}));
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
    const std::vector<std::string> arguments{file,   "-n", "",   " spaced ", "$(touch pwned)", "'", "\"",
                                             "a\nb", "*",  "--", "\\",       "end\n"};
    const std::string output = mac.root() + "/args";
    // The item itself reaches the command as its name in the checked folder.
    auto expected = arguments;
    expected.front() = "./" + file.substr(file.rfind('/') + 1);
    EXPECT_EQ(runArgv(plan.guardedCommand(recordingCommand(output, arguments), file)).status, 0);
    EXPECT_EQ(recordedArguments(output), expected);
    struct stat info {};
    EXPECT_NE(::lstat((mac.root() + "/pwned").c_str(), &info), 0);

    // The same through the administrator batch, which quotes every element once more.
    ::unlink(output.c_str());
    const auto outcome = PrivilegedRunner::run({plan.guardedCommand(recordingCommand(output, arguments), file)}, false,
                                               PrivilegedRunner::executeWithoutPrompt);
    EXPECT_TRUE(outcome.failedCommands.empty());
    EXPECT_EQ(recordedArguments(output), expected);
}

TEST_F(GuardTest, ChangesAfterTheChecksStopTheCommand) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> change;
        int status;
    };
    const auto lockProbe = mac.lock(mac.file(caches + "/lock-probe", "x"));
    const bool canLock = static_cast<bool>(lockProbe);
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
    std::string notRun;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.status == -2) {
            notRun += std::string(notRun.empty() ? "" : ", ") + "\"" + c.name + "\"";
            continue;
        }
        const std::string path = mac.file(caches + "/com.example.change" + std::to_string(index++) + "/item", "x");
        const auto plan = captured(path);
        c.change(path);
        EXPECT_EQ(runGuarded(plan, path), c.status);
        EXPECT_EQ(commandRan(), c.status == 0);
    }
    // The other rows ran; the test still reads as skipped (a failure under CI=true).
    if (!notRun.empty())
        GTEST_SKIP() << "files cannot be locked here (" << lockProbe.reason << "); not run: " << notRun;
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
    for (const std::string& application :
         {std::string("/Applications/New\nLine.app"), std::string("/Applications/Tab\t.app"),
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
        if (mayRunWithoutRoot()) GTEST_SKIP() << "no private mount namespace without root; CI runs the tests as root";
        FAIL() << "no private mount namespace can be made, so tools cannot be replaced";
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
        {"stat prints a field too many", "/usr/bin/stat", tool("stat-long", "echo 1:2:81a4:0:0.0:1.0:7"), false, false,
         1},
        {"stat prints a birth time that is not a number", "/usr/bin/stat",
         tool("stat-birth", "echo 1:2:81a4:1.5:1.5:1.0"), false, false, 1},
        {"mountpoint cannot run", "/usr/bin/mountpoint", "/dev/null", false, false, 1},
        {"mountpoint cannot tell", "/usr/bin/mountpoint", tool("mountpoint-fail", "exit 1"), false, false, 1},
        {"mountpoint finds a mount", "/usr/bin/mountpoint", tool("mountpoint-yes", "exit 0"), false, false, 1},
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
        plan.applicationPaths =
            c.processes ? std::vector<std::string>{"/nonexistent/Blocked.app"} : std::vector<std::string>{};
        plan.checksGradle = c.gradle;
        ::unlink(marker.c_str());
        std::vector<std::string> argv{"/usr/bin/unshare",
                                      "-m",
                                      "--",
                                      "/bin/sh",
                                      "-c",
                                      "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
                                      "sh",
                                      c.replacement,
                                      c.replaced};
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

    const auto outcome = PrivilegedRunner::run({plan.guardedCommand({"/bin/rm", "-rf", kept}, kept),
                                                plan.guardedCommand({"/bin/rm", "-rf", removed}, removed)},
                                               false, PrivilegedRunner::executeWithoutPrompt);
    EXPECT_EQ(outcome.failedCommands, std::set<int>{0});
    struct stat info {};
    EXPECT_EQ(::lstat(kept.c_str(), &info), 0);     // the swapped file is untouched
    EXPECT_NE(::lstat(removed.c_str(), &info), 0);  // the unchanged one went
}

// The attack the guard exists for: between the guard's checks and the removal, the user swaps the
// item's folder for a link to another tree that holds an entry of the same name. Root must act
// on the checked place only (or refuse), and the tree behind the link must stay as it was. The
// swap is made by a stand-in for the process listing (the slowest step of the guard, in a private
// mount namespace) and by the wrapped command itself just before it removes.
class LinkSwapTest : public GuardTest {
protected:
    // A tree the user cannot remove, holding an entry named like the item.
    std::string canaryTree(const std::string& name) {
        const std::string canary = mac.folder(mac.inHome("Documents/" + name));
        mac.file(canary + "/victim/precious", "precious contents");
        mac.file(canary + "/victim/nested/deeper", "deeper contents");
        return canary;
    }
    // Shell text that moves `parent` aside and puts a link to `canary` in its place, once.
    static std::string swapScript(const std::string& parent, const std::string& canary) {
        return "[ -L " + shellQuote(parent) + " ] || { /bin/mv -- " + shellQuote(parent) + " " +
               shellQuote(parent + "-real") + " && /bin/ln -s -- " + shellQuote(canary) + " " + shellQuote(parent) +
               "; }\n";
    }
};

TEST_F(LinkSwapTest, SwappedByTheCommandBeforeItRemoves) {
    const std::string canary = canaryTree("canary-command");
    const auto canaryBefore = treeFingerprint(canary);
    const std::string parent = caches + "/com.example.swap-command";
    mac.file(parent + "/victim/cache", "x");
    const std::string victim = parent + "/victim";
    const auto plan = captured(victim);
    const std::vector<std::string> command{"/bin/sh", "-c", swapScript(parent, canary) + "exec /bin/rm -rf -- \"$1\"",
                                           "sh", victim};
    const auto outcome =
        PrivilegedRunner::run({plan.guardedCommand(command, victim)}, false, PrivilegedRunner::executeWithoutPrompt);
    EXPECT_TRUE(outcome.failedCommands.empty());
    EXPECT_EQ(treeFingerprint(canary), canaryBefore);
    // It acted on the folder it checked, which now lies at the renamed place.
    EXPECT_TRUE(entryExists(parent + "-real"));
    EXPECT_FALSE(entryExists(parent + "-real/victim"));
}

TEST_F(LinkSwapTest, SwappedWhileTheGuardListsProcesses) {
    if (runArgv({"/usr/bin/unshare", "-m", "--", "/bin/true"}).status != 0) {
        if (mayRunWithoutRoot()) GTEST_SKIP() << "no private mount namespace without root; CI runs the tests as root";
        FAIL() << "no private mount namespace can be made";
    }
    const std::string canary = canaryTree("canary-listing");
    const auto canaryBefore = treeFingerprint(canary);
    const std::string parent = caches + "/com.example.swap-listing";
    mac.file(parent + "/victim/cache", "x");
    const std::string victim = parent + "/victim";
    for (const bool gradle : {false, true}) {
        SCOPED_TRACE(gradle ? "Gradle listing" : "executable listing");
        if (gradle) {
            // Put things back as they were for the second run.
            ASSERT_EQ(::unlink(parent.c_str()), 0);
            ASSERT_EQ(std::rename((parent + "-real").c_str(), parent.c_str()), 0);
        }
        auto plan = captured(victim);
        if (gradle) {
            plan.checksGradle = true;
        } else {
            plan.applicationPaths = {"/nonexistent/Blocked.app"};
        }
        const std::string listing = mac.file(
            mac.root() + "/swapping-ps", "#!/bin/sh\n" + swapScript(parent, canary) + "echo /usr/sbin/init\n", 0755);
        std::vector<std::string> argv{"/usr/bin/unshare",
                                      "-m",
                                      "--",
                                      "/bin/sh",
                                      "-c",
                                      "mount --bind \"$1\" /bin/ps && shift && exec \"$@\"",
                                      "sh",
                                      listing};
        const auto guarded = plan.guardedCommand({"/bin/rm", "-rf", victim}, victim);
        argv.insert(argv.end(), guarded.begin(), guarded.end());
        EXPECT_EQ(runArgv(argv).status, 1);  // the folder is checked after the listing: refused
        EXPECT_EQ(treeFingerprint(canary), canaryBefore);
        EXPECT_TRUE(entryExists(parent + "-real/victim/cache"));
    }
}

// A command with a destination folder (a move) writes into the folder the guard checked, even
// when a folder above it is swapped for a link just before the move; and a destination that is
// not where it was checked is refused.
TEST_F(LinkSwapTest, ADestinationFolderIsCheckedAndHeld) {
    const std::string canary = canaryTree("canary-destination");
    const auto canaryBefore = treeFingerprint(canary);
    const std::string item = mac.file(caches + "/com.example.move/item", "moved");
    const std::string above = mac.folder(mac.inHome("Keep/above"));
    const std::string destination = mac.folder(above + "/victim");
    auto plan = captured(item);

    const std::vector<std::string> command{
        "/bin/sh", "-c", swapScript(above, canary) + "exec /bin/mv -n -- \"$1\" \"$2\"",
        "sh",      item, destination + "/item"};
    const auto guarded = plan.guardedCommand(command, item, destination);
    EXPECT_EQ(std::vector<std::string>(guarded.end() - 2, guarded.end()),
              (std::vector<std::string>{"./item", "/proc/self/fd/3/item"}));
    EXPECT_EQ(runArgv(guarded).status, 0);
    EXPECT_EQ(treeFingerprint(canary), canaryBefore);
    EXPECT_EQ(sorvanto::testsupport::fileContents(above + "-real/victim/item"), "moved");
    EXPECT_FALSE(entryExists(item));

    // Checked where it is now: a destination that moved away after the guard was built, or that
    // is not a folder, is refused.
    const std::string second = mac.file(caches + "/com.example.move/second", "x");
    plan = captured(second);
    const std::string moving = mac.folder(mac.inHome("Keep/moving"));
    const auto toMoving = plan.guardedCommand({"/bin/mv", "-n", second, moving}, second, moving);
    ASSERT_EQ(std::rename(moving.c_str(), (moving + "-elsewhere").c_str()), 0);
    ASSERT_EQ(::mkdir(moving.c_str(), 0755), 0);  // a new folder of the same name
    EXPECT_EQ(runArgv(toMoving).status, 1);
    EXPECT_TRUE(entryExists(second));
    EXPECT_EQ(failureText([&] {
                  (void)plan.guardedCommand({"/bin/mv", second, item}, second, item);
              }),
              "The file location changed. Scan again before cleaning: " + item);
}

// A file deleted and made again at the same place often gets the same inode number (the file
// system hands out the number it just freed): it is still another file, and neither the
// re-validation nor the guard may take it for the captured one.
TEST_F(GuardTest, AFileRecreatedWithTheSameInodeIsAnotherFile) {
    const std::string changed = "The file location changed. Scan again before cleaning: ";
    const std::string path = mac.file(caches + "/com.example.reborn/item", "x");
    const auto plan = captured(path);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    bool reused = false;
    for (int attempt = 0; attempt < 8 && !reused; ++attempt) {
        ASSERT_EQ(::unlink(path.c_str()), 0);
        std::ofstream(path) << "x";
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        reused = after.st_ino == before.st_ino && after.st_dev == before.st_dev;
    }
    if (reused) {
        EXPECT_EQ(failureText([&] { plan.revalidate(path, options, true); }), changed + path);
        EXPECT_EQ(runGuarded(plan, path), 1);
        EXPECT_FALSE(commandRan());
    } else {
        std::printf("note: this file system did not reuse the inode; only the recorded times are compared here\n");
    }

    // The same with the recorded time moved by one nanosecond: device, inode and type alone
    // match, and that is not enough.
    const std::string other = mac.file(caches + "/com.example.reborn/other", "x");
    auto shifted = captured(other);
    ASSERT_TRUE(shifted.entries[0].identity);
    shifted.entries[0].identity->nanoseconds = (shifted.entries[0].identity->nanoseconds + 1) % 1000000000;
    EXPECT_EQ(failureText([&] { shifted.revalidate(other, options, true); }), changed + other);
    EXPECT_EQ(runGuarded(shifted, other), 1);
    EXPECT_FALSE(commandRan());
    EXPECT_EQ(runGuarded(captured(other), other), 0);
}

// Removing the root of a mounted volume would empty the volume. A folder with another file
// system mounted on it (a separate volume, or a bind mount of a folder elsewhere) is refused by
// the preflight and, should it become one after the checks, by the guard as root.
TEST_F(GuardTest, AMountRootIsNeverRemoved) {
    if (mayRunWithoutRoot()) GTEST_SKIP() << "mounting needs root; CI runs the tests as root";
    struct Case {
        const char* name;
        bool bind;
    };
    for (const Case c : {Case{"a separate file system", false}, Case{"a bind mount of a folder", true}}) {
        SCOPED_TRACE(c.name);
        const std::string volume =
            mac.folder(caches + "/com.example.mounted-" + (c.bind ? "bind" : "tmpfs") + "/volume");
        const std::string source = mac.folder(mac.root() + "/bind-source");
        Mount mount(c.bind ? source : "tmpfs", volume, c.bind ? nullptr : "tmpfs", c.bind ? MS_BIND : 0);
        ASSERT_TRUE(mount) << "cannot mount on " << volume;
        mac.file(volume + "/precious", "on the volume");
        mac.file(volume + "/nested/deeper", "deeper");
        const auto volumeBefore = treeFingerprint(volume);

        // Refused at capture, by the safety guard or by the preflight's own check.
        EXPECT_ANY_THROW((void)captured(volume));

        // As if the capture had taken the mounted folder for an ordinary one.
        CleanupPreflight::Plan plan;
        plan.entries.push_back({volume, SafetyGuard::normalize(volume), std::nullopt,
                                CleanupPreflight::detail::identityAt(volume), false});
        const auto outcome = PrivilegedRunner::run({plan.guardedCommand({"/bin/rm", "-rf", volume}, volume)}, false,
                                                   PrivilegedRunner::executeWithoutPrompt);
        EXPECT_EQ(outcome.failedCommands, std::set<int>{0});
        EXPECT_EQ(treeFingerprint(volume), volumeBefore);
    }
}
