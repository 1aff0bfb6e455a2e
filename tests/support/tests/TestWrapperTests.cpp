// The wrappers CTest runs some test binaries through: a /var/lib/sorvanto-tests of the run's own
// (fresh when the run starts, never seen by another run, gone when it ends) and a machine that
// looks started by systemd. Both need root (a mount namespace).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/FileFlags.h"
#include "tests/support/Subprocess.h"

extern char** environ;

namespace {

using sorvanto::testsupport::runTool;
namespace fs = std::filesystem;

const std::string kWrappers = SORVANTO_TEST_WRAPPERS;
const std::string kShared = "/var/lib/sorvanto-tests";
const std::string kRuns = "/var/lib/sorvanto-test-runs";

// A run of the private-root wrapper that goes on until the test lets it: its program is a shell
// script talking to the test over one socket (its standard input and output), which waits for a
// line from the test wherever it says `read go`.
class LiveRun {
public:
    explicit LiveRun(const std::string& script) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        const std::string wrapper = kWrappers + "/with-private-test-root";
        std::vector<char*> argv = {const_cast<char*>(wrapper.c_str()), const_cast<char*>("/bin/sh"),
                                   const_cast<char*>("-c"), const_cast<char*>(script.c_str()), nullptr};
        if (::posix_spawn(&pid_, wrapper.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        socket_ = ends[0];
    }
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;
    ~LiveRun() { finish(); }

    // The script's next line of output; empty once it has ended or said nothing for a minute.
    std::string line() {
        std::string text;
        char c;
        while (true) {
            pollfd p{socket_, POLLIN, 0};
            if (::poll(&p, 1, 60'000) != 1 || ::read(socket_, &c, 1) != 1) return text;
            if (c == '\n') return text;
            text += c;
        }
    }
    pid_t pid() const { return pid_; }
    // Waits for the wrapper alone (its program may go on); its exit status, -1 for a signal.
    int waitWrapper() {
        int status = -1;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return status;
    }
    void go() { EXPECT_EQ(::send(socket_, "\n", 1, MSG_NOSIGNAL), 1); }
    // The rest of the script's output and the wrapper's exit status (-1: not a normal exit).
    std::pair<std::string, int> finish() {
        std::string rest;
        if (socket_ >= 0) {
            ::shutdown(socket_, SHUT_WR);
            for (std::string l; !(l = line()).empty();) rest += l + "\n";
            ::close(socket_);
            socket_ = -1;
        }
        int status = -1;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
            status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        pid_ = -1;
        return {rest, status};
    }

private:
    pid_t pid_ = -1;
    int socket_ = -1;
};

// The run folder (as seen from outside the runs) whose root holds `name`; empty when none does.
std::string runHolding(const std::string& name) {
    for (const auto& entry : fs::directory_iterator(kRuns)) {
        std::error_code error;
        if (fs::exists(entry.path() / "root" / name, error)) return entry.path().filename().string();
    }
    return {};
}

TEST(TestWrappers, EachRunHasAFreshTestRootOfItsOwnThatGoesWithIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the wrapper binds a folder in a mount namespace";
    const std::string marker = "wrapper-probe-" + std::to_string(::getpid());
    // The shared folder outside any run holds something the run must not see.
    std::filesystem::create_directories("/var/lib/sorvanto-tests");
    const std::string outside = "/var/lib/sorvanto-tests/" + marker + "-outside";
    ASSERT_TRUE(std::filesystem::create_directory(outside));
    const auto run = runTool({kWrappers + "/with-private-test-root", "/bin/sh", "-c",
                              "ls -A /var/lib/sorvanto-tests; mkdir /var/lib/sorvanto-tests/" + marker +
                                  " && stat -c '%U %a' /var/lib/sorvanto-tests"});
    std::filesystem::remove(outside);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.output, "root 755\n") << "the run's folder starts empty, root's, mode 0755";
    EXPECT_FALSE(std::filesystem::exists("/var/lib/sorvanto-tests/" + marker)) << "the run's tree leaked out";
    for (const auto& entry : std::filesystem::directory_iterator(kRuns)) {
        const std::string name = entry.path().filename().string();
        // A run of another test binary may be going on; none of this one's is left.
        EXPECT_FALSE(std::filesystem::exists(entry.path() / "root" / marker)) << name;
    }
    // The program's exit status is the wrapper's.
    EXPECT_EQ(runTool({kWrappers + "/with-private-test-root", "/bin/sh", "-c", "exit 3"}).exitStatus, 3);
}

// Runs that start at the same moment, and one that starts and ends while they go on (looking
// for ended runs as it starts): each keeps its own root, untouched by the others.
TEST(TestWrappers, RunsAtOnceEachKeepTheirOwnRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the wrapper binds a folder in a mount namespace";
    LiveRun first("mkdir /var/lib/sorvanto-tests/first && echo ready && read go && ls -A /var/lib/sorvanto-tests");
    LiveRun second("mkdir /var/lib/sorvanto-tests/second && echo ready && read go && ls -A /var/lib/sorvanto-tests");
    ASSERT_EQ(first.line(), "ready");
    ASSERT_EQ(second.line(), "ready");
    const auto third =
        runTool({kWrappers + "/with-private-test-root", "/bin/sh", "-c", "ls -A /var/lib/sorvanto-tests"});
    EXPECT_EQ(third.exitStatus, 0);
    EXPECT_EQ(third.output, "") << "a run starts on an empty root of its own";
    first.go();
    second.go();
    EXPECT_EQ(first.finish(), (std::pair<std::string, int>{"first\n", 0}));
    EXPECT_EQ(second.finish(), (std::pair<std::string, int>{"second\n", 0}));
}

// The folders of runs that ended without removing them (their wrapper was killed) go when the
// next run starts, locked files and all, with their entries in the shared folder.
TEST(TestWrappers, TheNextRunRemovesTheFoldersOfEndedRuns) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the wrapper binds a folder in a mount namespace";
    struct Case {
        const char* name;
        bool lockFile;   // a run killed before it made its lock file has none
        bool immutable;  // a test left a file locked
    };
    const std::vector<Case> cases = {
        {"plain", true, false}, {"no-lock-file", false, false}, {"locked-file", true, true}};
    fs::create_directories(kShared);
    fs::create_directories(kRuns);
    std::vector<std::string> folders;
    for (const auto& c : cases) {
        const std::string name = "held-ended-" + std::string(c.name) + "-" + std::to_string(::getpid());
        const std::string folder = kRuns + "/" + name;
        fs::create_directories(folder + "/root/sub");
        std::ofstream(folder + "/root/sub/file") << "left";
        if (c.lockFile) std::ofstream(folder + "/lock").flush();
        std::ofstream(kShared + "/." + name).flush();
        if (c.immutable) {
            const int fd = ::open((folder + "/root/sub/file").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_TRUE(sorvanto::FileFlags::write(fd, sorvanto::FileFlags::kUserImmutable)) << std::strerror(errno);
            ::close(fd);
        }
        folders.push_back(name);
    }
    EXPECT_EQ(runTool({kWrappers + "/with-private-test-root", "/bin/true"}).exitStatus, 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_FALSE(fs::exists(kRuns + "/" + folders[i]));
        EXPECT_FALSE(fs::exists(kShared + "/." + folders[i]));
    }
}

// A run is live while anything of it runs: its program goes on after its wrapper was killed (as
// if the wrapper's process id had been reused or lay in another process namespace), and runs
// that start meanwhile leave its root alone. Once it ends, the next run removes its folder.
TEST(TestWrappers, ARunWhoseWrapperDiedKeepsItsRootUntilItEnds) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the wrapper binds a folder in a mount namespace";
    const std::string marker = "orphaned-" + std::to_string(::getpid());
    LiveRun run("mkdir /var/lib/sorvanto-tests/" + marker +
                " && echo ready && read go && test -d /var/lib/sorvanto-tests/" + marker + " && echo kept");
    ASSERT_EQ(run.line(), "ready");
    ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
    EXPECT_EQ(run.waitWrapper(), -1);
    EXPECT_EQ(runTool({kWrappers + "/with-private-test-root", "/bin/true"}).exitStatus, 0);
    EXPECT_NE(runHolding(marker), "") << "a live run's folder was removed";
    run.go();
    EXPECT_EQ(run.finish().first, "kept\n");
    EXPECT_EQ(runTool({kWrappers + "/with-private-test-root", "/bin/true"}).exitStatus, 0);
    EXPECT_EQ(runHolding(marker), "") << "an ended run's folder was left";
}

// Removing the shared folder outside a run (another build's tests tidying up, say: an empty
// folder goes with rmdir) would take away the mount of every run's root with it. While a run goes
// on the shared folder is never empty.
TEST(TestWrappers, ARunKeepsItsRootWhenTheSharedFolderIsRemovedOutside) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the wrapper binds a folder in a mount namespace";
    const std::string marker = "kept-" + std::to_string(::getpid());
    LiveRun run("mkdir /var/lib/sorvanto-tests/" + marker +
                " && echo ready && read go && test -d /var/lib/sorvanto-tests/" + marker + " && echo kept");
    ASSERT_EQ(run.line(), "ready");
    const std::string folder = runHolding(marker);
    EXPECT_TRUE(!folder.empty() && fs::exists(kShared + "/." + folder))
        << "the run keeps no entry in the shared folder";
    const bool removed = ::rmdir(kShared.c_str()) == 0;
    EXPECT_FALSE(removed) << "the shared folder was empty while a run went on";
    if (removed) {
        fs::create_directory(kShared);
        fs::permissions(kShared, fs::perms(0755));
    }
    run.go();
    EXPECT_EQ(run.finish(), (std::pair<std::string, int>{"kept\n", 0}));
}

TEST(TestWrappers, AsIfSystemdBootedShowsTheMarkerOnlyInside) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the wrapper mounts in a mount namespace";
    const bool before = std::filesystem::exists("/run/systemd/system");
    const auto run = runTool({kWrappers + "/as-if-systemd-booted", "/bin/sh", "-c", "test -d /run/systemd/system"});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(std::filesystem::exists("/run/systemd/system"), before) << "the marker leaked out of the namespace";
    EXPECT_EQ(runTool({kWrappers + "/as-if-systemd-booted", "/bin/sh", "-c", "exit 4"}).exitStatus, 4);
}

}  // namespace
