/*
 * Starts a child process with its standard output on a pipe, and uses that to run a message bus
 * private to the test. The bus object writes a configuration, launches the daemon with it and
 * takes the first output line as the address. Construction therefore either ends with a bus that
 * has announced itself or throws.
 */
#include "tests/support/dbus/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace sorvanto::testsupport {

ServiceProcess::ServiceProcess(const std::vector<std::string>& argv) {
    int pipe[2];
    // Close-on-exec keeps both pipe ends out of the child; only the duplicate made on its standard
    // output survives the exec.
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::system_category(), "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    std::vector<char*> args;
    // The pointers borrow the strings in `argv`, which outlive the spawn. The list must end with a
    // null pointer, and `argv` must not be empty because its first element is the program path.
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, argv.front().c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // posix_spawn returns the error number instead of setting errno. The read end is closed by
    // hand because the destructor does not run after a throw here.
    if (rc != 0) {
        ::close(pipe[0]);
        pid_ = -1;
        throw std::system_error(rc, std::system_category(), "cannot start " + argv.front());
    }
    output_ = pipe[0];
}

ServiceProcess::~ServiceProcess() {
    stop();
    if (output_ >= 0) ::close(output_);
}

void ServiceProcess::stop() {
    // Makes a second stop harmless, and keeps kill away from 0 and -1, which address whole groups
    // of processes.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Returns the next line without its newline, or nothing on timeout, end of output or error. Bytes
// after the newline stay buffered: reading "a\nb" returns "a" and keeps "b" for the next call. The
// deadline is fixed once, so interruptions and partial reads do not extend the wait.
std::optional<std::string> ServiceProcess::readLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || output_ < 0) return std::nullopt;
        pollfd p{output_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[512];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        // Zero means that the writing side is closed. An unfinished last line stays in the buffer
        // and is not returned.
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

PrivateBus::PrivateBus() {
    const std::string socket = folder_ / "bus";
    const std::string configuration = folder_ / "bus.conf";
    {
        // Only this user may connect (the daemon's own user, checked by EXTERNAL); everyone
        // connected may own a name and call anything, as the test plays every side.
        std::ofstream out(configuration);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <listen>unix:path="
            << socket
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow own=\"*\"/>\n"
               "    <allow send_destination=\"*\"/>\n"
               "    <allow receive_sender=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        if (!out) throw std::runtime_error("cannot write " + configuration);
    }
    // The block above has closed the stream, so the configuration is complete on disk before the
    // daemon reads it.
    daemon_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + configuration, "--nofork",
                                             "--nopidfile", "--nosyslog", "--print-address=1"});
    const auto line = daemon_->readLine();
    if (!line || line->empty()) throw std::runtime_error("the private message bus did not start");
    address_ = *line;
}

// Stops the daemon and waits for its exit while the other members, such as the folder with its
// socket, still exist.
PrivateBus::~PrivateBus() { daemon_.reset(); }

}  // namespace sorvanto::testsupport
