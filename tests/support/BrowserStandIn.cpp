/*
 * Starts a helper program as a child process, hands it its orders through STAND_IN_ environment
 * variables and holds the constructor back until the child prints its ready line on a pipe. From
 * then on the object owns the child. reaped_ records that waitpid has collected it, and
 * waitForExit and the destructor both look at it first, because a collected pid may be given to
 * another process. The static functions prepare the program file and the command line that go into
 * Options.
 */
#include "tests/support/BrowserStandIn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/DesktopEntry.h"

extern char** environ;

namespace sorvanto::testsupport {

namespace {

// Reads lines from the pipe until "ready <pid>" arrives, the pipe closes or the limit passes.
std::string readUntilReady(int fd, std::chrono::seconds limit) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // back() is reached only once "ready " was found, so the text is not empty there. Waiting for
    // the closing newline keeps a pid that arrives in two reads from being cut short.
    while (text.find("ready ") == std::string::npos || text.back() != '\n') {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace

BrowserStandIn::BrowserStandIn(const Options& options) {
    if (options.argv.empty() || options.argv.front().empty() || options.argv.front().front() != '/') {
        throw std::invalid_argument("the stand-in starts from an absolute program path");
    }
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        // Inherited STAND_IN_ variables are dropped so that only the options decide what the child
        // is told.
        if (entry.rfind("STAND_IN_", 0) != 0) environment.push_back(entry);
    }
    if (options.firefoxProfile) environment.push_back("STAND_IN_FIREFOX_PROFILE=" + *options.firefoxProfile);
    if (options.chromiumUserData) environment.push_back("STAND_IN_CHROMIUM_DATA=" + *options.chromiumUserData);
    if (!options.heldFiles.empty()) {
        std::string list;
        for (const auto& file : options.heldFiles) list += (list.empty() ? "" : ":") + file;
        environment.push_back("STAND_IN_HOLD=" + list);
    }
    if (options.helperChild) environment.push_back("STAND_IN_CHILD=1");

    int pipe[2];
    // Close-on-exec drops both pipe ends in the child; the copy that dup2 puts on stdout does not
    // carry the flag and stays open.
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : options.argv) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, options.argv.front().c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent must drop its own write end too, or the read below would see no end of file when
    // the child dies early.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (rc != 0) {
        ::close(pipe[0]);
        pid_ = -1;
        throw std::runtime_error("cannot start " + options.argv.front() + ": " + std::strerror(rc));
    }
    const std::string said = readUntilReady(pipe[0], std::chrono::seconds(10));
    ::close(pipe[0]);
    // No destructor runs for a constructor that throws, so the child is killed and collected here.
    if (said.find("ready ") == std::string::npos) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
        throw std::runtime_error("the browser stand-in did not come up: " + said);
    }
    if (const auto at = said.find("child "); at != std::string::npos) {
        // Skips the six characters of "child "; stol stops at the first non-digit, so "child 4321"
        // followed by a newline gives 4321.
        child_ = static_cast<pid_t>(std::stol(said.substr(at + 6)));
    }
}

BrowserStandIn::~BrowserStandIn() {
    // The check on pid_ matters: kill with -1 would signal every process the user may signal.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool BrowserStandIn::waitForExit(std::chrono::seconds limit) {
    if (reaped_) return true;
    // A pidfd turns readable when the process ends, which gives a wait with a time limit that
    // waitpid lacks. Polling does not collect the child, so waitpid still has to follow.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (process < 0) return false;
    pollfd wait{process, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&wait, 1, static_cast<int>(std::chrono::milliseconds(limit).count()));
    } while (ready < 0 && errno == EINTR);
    ::close(process);
    if (ready <= 0) return false;
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
    return true;
}

std::string BrowserStandIn::program() { return SORVANTO_BROWSER_STAND_IN; }

std::string BrowserStandIn::installAt(const std::string& path) {
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(program(), path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms(0755));
    return path;
}

std::vector<std::string> BrowserStandIn::commandOf(const std::string& desktopEntryPath, const std::string& searchPath) {
    const auto entry = platform::DesktopEntry::read(desktopEntryPath);
    if (!entry) throw std::runtime_error("cannot read " + desktopEntryPath);
    auto arguments = platform::DesktopEntry::execArguments(entry->exec);
    if (!arguments || arguments->empty()) throw std::runtime_error("no command in " + desktopEntryPath);
    const auto program = platform::DesktopEntry::findProgram(arguments->front(), searchPath);
    if (!program) throw std::runtime_error("program not found: " + arguments->front());
    // The constructor refuses a bare name, so the name from Exec gives way to the program found.
    arguments->front() = *program;
    return *arguments;
}

}  // namespace sorvanto::testsupport
