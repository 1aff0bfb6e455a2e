// An intruder for the helper daemon's process tests: a program that is not the application
// connects to the daemon's socket and then makes the application's program stand behind its
// connection, by exec, so that a check of the connecting pid's executable would find the
// application. Every mode asks for the removal of PATH and prints, in some order, "waiting"
// (from the application's program, once it runs) and "sent"; then the process left holding the
// connection prints the outcome: "reply" and the reply, or "closed".
//
//   helperd_test_intruder MODE SOCKET APPLICATION PATH
//
//   exec-after-fork       connects, forks; the child sends; the connecting process execs the
//                         application, the connection closed on exec
//   exec-keeping          the same, the connection kept open across the exec
//   send-then-exec        connects and sends, forks a child that keeps the connection, then
//                         execs the application (closed on exec)
//   send-then-exec-keeping the same, kept open across the exec
//   child-execs           connects, forks; the child execs the application; the connecting
//                         process sends
//
// The application's program is run as "APPLICATION wait" and waits until standard input ends.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "privileged/SystemHelperWire.h"

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] auto written = ::write(STDOUT_FILENO, text.data(), text.size());
}

int connectTo(const std::string& socket, bool closeOnExec) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | (closeOnExec ? SOCK_CLOEXEC : 0), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || socket.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

bool sendRemoval(int fd, const std::string& path) {
    const auto packet = sorvanto::SystemHelperWire::encode(sorvanto::SystemHelperWire::RemoveRequest{path});
    return ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size());
}

// Waits for the daemon's answer on `fd` and prints it.
void report(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0) {
    }
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    say(n > 0 ? "reply " + std::string(buffer, static_cast<std::size_t>(n)) : "closed");
}

[[noreturn]] void becomeApplication(const std::string& application) {
    ::execl(application.c_str(), application.c_str(), "wait", static_cast<char*>(nullptr));
    ::_exit(127);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const std::string mode = argv[1], socket = argv[2], application = argv[3], path = argv[4];
    const bool keeping = mode == "exec-keeping" || mode == "send-then-exec-keeping";
    const int fd = connectTo(socket, !keeping);
    if (fd < 0) return 1;

    if (mode == "exec-after-fork" || mode == "exec-keeping") {
        if (::fork() == 0) {
            if (!sendRemoval(fd, path)) ::_exit(1);
            say("sent");
            report(fd);
            ::_exit(0);
        }
        becomeApplication(application);
    }
    if (mode == "send-then-exec" || mode == "send-then-exec-keeping") {
        if (!sendRemoval(fd, path)) return 1;
        say("sent");
        if (::fork() == 0) {
            report(fd);
            ::_exit(0);
        }
        becomeApplication(application);
    }
    if (mode == "child-execs") {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fd);
            becomeApplication(application);
        }
        if (!sendRemoval(fd, path)) return 1;
        say("sent");
        report(fd);
        int status = 0;
        ::waitpid(child, &status, 0);
        return 0;
    }
    return 2;
}
