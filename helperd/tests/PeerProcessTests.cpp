// What the daemon learns about the process at the other end of a connection: the process that
// connected (by the socket's own record, or by pid with its start time), whether it is still
// that process, and whether it holds the connection only until an exec.

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "helperd/PeerProcess.h"
#include "helperd/tests/HelperTestSupport.h"

using namespace sorvanto::HelperDaemon;
using namespace sorvanto::HelperDaemon::fixtures;

namespace {

// How the connecting child keeps its connection.
enum class Keep { closedOnExec, keptAcrossExec, passedToItsChild, alsoACopyKeptAcrossExec };

// A child process that connects to the socket at `path`, keeps the connection as `keep` says,
// and waits until end() (or the destructor).
class Connector {
public:
    // Returns only once the child is connected and has arranged its descriptors: the child sends a
    // byte after both, and an earlier failure makes it exit without one, so the constructor
    // throws.
    Connector(const std::string& path, Keep keep) {
        // ready carries that one byte to the parent. control never carries data: closing its write
        // end is the signal to exit.
        int ready[2], control[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // Filled in before the fork, so that the child has no string work left to do.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe in the child of a threaded process.
            ::close(ready[0]);
            ::close(control[1]);
            // Close-on-exec is set as the socket is created; only keptAcrossExec leaves it off.
            const int type = SOCK_SEQPACKET | (keep == Keep::keptAcrossExec ? 0 : SOCK_CLOEXEC);
            const int fd = ::socket(AF_UNIX, type, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
            // dup() does not carry over the close-on-exec flag, so an exec would close the
            // original and leave the copy open.
            if (keep == Keep::alsoACopyKeptAcrossExec && ::dup(fd) < 0) ::_exit(1);
            if (keep == Keep::passedToItsChild) {
                // The grandchild inherits the connection and the connecting child then closes its
                // own copy, so the connection stays open in a process other than the one that made
                // it.
                if (::fork() == 0) {
                    char byte;
                    while (::read(control[0], &byte, 1) > 0) {
                    }
                    ::_exit(0);
                }
                ::close(fd);
            }
            // Sent last, so that a test never looks at the child before the copy, or the fork and
            // close, above is done.
            const char byte = 'r';
            if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
            char in;
            // Ends only when no write end of control is open. The child closed its own above;
            // otherwise it would keep itself waiting.
            while (::read(control[0], &in, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(control[0]);
        control_ = control[1];
        char byte = 0;
        // The parent's write end of ready is closed by now, so a child that exits early gives 0
        // here instead of leaving the parent blocked.
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!started) throw std::runtime_error("the connecting child did not start");
    }
    ~Connector() { end(); }

    pid_t pid() const { return pid_; }
    // Lets the child (and its own child) exit, and reaps it.
    void end() {
        // control_ doubles as the mark that the child is already reaped: after a test has called
        // end(), the destructor does nothing.
        if (control_ < 0) return;
        ::close(control_);
        control_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
    int control_ = -1;
};

// The pid a process descriptor names ("Pid:" of its fdinfo).
long pidNamedBy(int pidfd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
    std::string line;
    while (std::getline(info, line)) {
        // For "Pid:" followed by a tab and 1234, substr(4) leaves the tab and the number, and stol
        // skips the tab.
        if (line.rfind("Pid:", 0) == 0) return std::stol(line.substr(4));
    }
    return -1;
}

class Peer : public testing::Test {
protected:
    void SetUp() override {
        folder = makeTemporaryFolder("helperd-peer");
        socket = folder + "/peer.sock";
        listening = bindListeningSocket(socket);
    }
    void TearDown() override {
        ::close(listening);
        removeTree(folder);
    }
    // The kernel queues connections on a listening socket, so a Connector can finish connecting
    // before this is called. That lets a test create the child first and accept afterwards on one
    // thread.
    int acceptOne() { return ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC); }

    std::string folder, socket;
    int listening = -1;
};

TEST_F(Peer, IsTheProcessThatConnectedByTheSocketOrByPidAndStart) {
    Connector connector(socket, Keep::closedOnExec);
    const int connection = acceptOne();
    ASSERT_GE(connection, 0);
    const auto start = processStartTime(connector.pid());
    ASSERT_TRUE(start);
    // If this process's own start time cannot be read, UINT64_MAX makes the comparison fail
    // instead of pass. Equal times are accepted, since both may start within one unit of the
    // clock.
    EXPECT_GE(*start, processStartTime(::getpid()).value_or(UINT64_MAX)) << "it started after this process";

    for (const auto handle : {PeerProcess::Handle::socketFirst, PeerProcess::Handle::byPid}) {
        SCOPED_TRACE(handle == PeerProcess::Handle::byPid ? "by pid" : "by the socket");
        const auto peer = PeerProcess::of(connection, handle);
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->pid(), connector.pid());
        EXPECT_EQ(peer->uid(), ::geteuid());
        EXPECT_EQ(peer->gid(), ::getegid());
        EXPECT_EQ(peer->startTime(), *start);
        EXPECT_EQ(pidNamedBy(peer->pidfd()), connector.pid());
        // Only byPid has a fixed answer; for socketFirst the test accepts a descriptor from either
        // source.
        if (handle == PeerProcess::Handle::byPid) {
            EXPECT_FALSE(peer->pidfdFromSocket());
        }
        EXPECT_TRUE(peer->isUnchanged());
    }

    const auto peer = PeerProcess::of(connection);
    ASSERT_TRUE(peer);
    // The peer was taken while the process still ran. end() also reaps the child, so not even a
    // zombie is left under its pid.
    connector.end();
    EXPECT_FALSE(peer->isUnchanged()) << "the process that connected is gone";
    // The accepted descriptor is still open here, yet with the process gone neither handle yields
    // a peer.
    EXPECT_FALSE(PeerProcess::of(connection, PeerProcess::Handle::socketFirst));
    EXPECT_FALSE(PeerProcess::of(connection, PeerProcess::Handle::byPid));
    ::close(connection);
}

// One copy that would survive an exec, or one held by another process, is enough to turn the
// answer to false.
TEST_F(Peer, HoldsTheConnectionOnlyUntilAnExecWhenItsEveryCopyIsClosedOnExec) {
    struct Case {
        const char* what;
        Keep keep;
        bool holds;
    };
    const Case cases[] = {
        {"closed on exec, as the application opens it", Keep::closedOnExec, true},
        {"kept open across an exec", Keep::keptAcrossExec, false},
        {"passed on to a child and closed", Keep::passedToItsChild, false},
        {"a second copy kept open across an exec", Keep::alsoACopyKeptAcrossExec, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Scoped to the loop body, so each child has ended before the next one connects and
        // acceptOne() gets this case's connection.
        Connector connector(socket, c.keep);
        const int connection = acceptOne();
        ASSERT_GE(connection, 0);
        const auto peer = PeerProcess::of(connection);
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->holdsConnectionOnlyUntilExec(connection), c.holds);
        ::close(connection);
    }
}

// /proc/PID/stat gives the process name in parentheses ahead of the numeric fields. The second
// name holds a ")" followed by what looks like a state and three numbers, so parsing from the
// first ")" would read the wrong fields. At 12 characters it fits the kernel's limit of 15 and is
// not cut.
TEST(ProcessStartTime, IsReadPastAProcessNameThatLooksLikeFields) {
    int ready[2], control[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(control, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(control[1]);
        char byte = 0;
        ::prctl(PR_SET_NAME, "plain", 0, 0, 0);
        // The first byte says that the plain name is set. The child then waits for the go-ahead,
        // so the parent reads the start time once before the name changes.
        if (::write(ready[1], "1", 1) != 1 || ::read(control[0], &byte, 1) != 1) ::_exit(1);
        ::prctl(PR_SET_NAME, ") S 1 2 3 (x", 0, 0, 0);
        if (::write(ready[1], "2", 1) != 1) ::_exit(1);
        while (::read(control[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const auto plain = processStartTime(child);
    ASSERT_EQ(::write(control[1], "g", 1), 1);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const auto odd = processStartTime(child);
    ::close(control[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(control[0]);
    ::close(ready[0]);
    ::close(ready[1]);

    ASSERT_TRUE(plain);
    // A new name does not change when the process started, so a difference here means that the
    // name was taken for fields.
    EXPECT_EQ(odd, plain);
    EXPECT_FALSE(processStartTime(child)) << "a reaped process has none";
}

}  // namespace
