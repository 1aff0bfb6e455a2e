#include "platform/CommandRunner.h"
#include "platform/Descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stop_token>
#include <utility>

#include <fmt/format.h>

#include "platform/UserHome.h"
#include "platform/Utf8.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::CommandRunner {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kKillDelay = std::chrono::milliseconds(500);

using platform::Descriptor;

struct Pipe {
    Descriptor read, write;
};

std::optional<Pipe> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    Pipe pipe{Descriptor(fds[0]), Descriptor(fds[1])};
    ::fcntl(pipe.read.get(), F_SETFL, ::fcntl(pipe.read.get(), F_GETFL) | O_NONBLOCK);
    return pipe;
}

// Reads what is waiting, without blocking. Returns false at end of data.
bool drain(int fd, std::string& data) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
}

// The child's standard input: a connected socket rather than a pipe, so that writing to a child
// that has stopped reading fails with EPIPE instead of raising SIGPIPE in the application.
std::optional<Pipe> makeInput() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
    Pipe pipe{Descriptor(fds[1]), Descriptor(fds[0])};
    ::shutdown(pipe.read.get(), SHUT_WR);
    ::shutdown(pipe.write.get(), SHUT_RD);
    return pipe;
}

// Writes what the child takes without blocking. Returns false once everything is written or the
// child no longer reads.
bool feed(int fd, const std::string& data, std::size_t& written) {
    while (written < data.size()) {
        const ssize_t n = ::send(fd, data.data() + written, data.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    return false;
}

Result launchFailure(const std::string& description) { return Result{-1, repairUtf8(description)}; }

Result runChild(const std::string& executable, const std::vector<std::string>& arguments,
                const std::optional<std::string>& input, double timeout, bool exactOutput);

}  // namespace

Result run(const std::string& executable, const std::vector<std::string>& arguments, double timeout) {
    return runChild(executable, arguments, std::nullopt, timeout, false);
}

Result runExact(const std::string& executable, const std::vector<std::string>& arguments, double timeout) {
    return runChild(executable, arguments, std::nullopt, timeout, true);
}

Result runWithInput(const std::string& executable, const std::vector<std::string>& arguments,
                    const std::optional<std::string>& input, double timeout) {
    return runChild(executable, arguments, input, timeout, false);
}

namespace {

Result runChild(const std::string& executable, const std::vector<std::string>& arguments,
                const std::optional<std::string>& input, double timeout, bool exactOutput) {
    const std::stop_token stop = concurrency::currentTask().stop;
    if (stop.stop_requested()) return launchFailure(concurrency::CancellationError().what());

    // Cancellation wakes the waiting loop through this descriptor.
    Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    auto out = makePipe();
    auto err = makePipe();
    auto in = input ? makeInput() : std::optional<Pipe>(Pipe{});
    if (!wake || !out || !err || !in) {
        return launchFailure(fmt::format("Could not run {}: {}", executable, std::strerror(errno)));
    }
    std::stop_callback onCancel(stop, [fd = wake.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
    });

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) posix_spawn_file_actions_adddup2(&actions, in->read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // nothing of ours leaks into the child
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The tool runs for the user, on the home the application works on.
    platform::ChildEnvironment environment;
    pid_t pid = -1;
    const int spawnError = stop.stop_requested() ? ECANCELED
                                                 : ::posix_spawn(&pid, executable.c_str(), &actions, &attributes,
                                                                 argv.data(), environment.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    out->write.reset();
    err->write.reset();
    in->read.reset();
    if (spawnError == ECANCELED) return launchFailure(concurrency::CancellationError().what());
    if (spawnError != 0)
        return launchFailure(fmt::format("Could not run {}: {}", executable, std::strerror(spawnError)));

    Descriptor exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    std::string stdoutData, stderrData;
    bool stdoutOpen = true, stderrOpen = true, childRunning = true;
    std::size_t inputWritten = 0;
    // Everything is written, or the child stopped reading: its input ends here.
    auto feedInput = [&] {
        if (in->write && !feed(in->write.get(), *input, inputWritten)) in->write.reset();
    };
    if (input) feedInput();
    const auto start = Clock::now();
    const auto limit =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(timeout, 0.0)));
    std::optional<Clock::time_point> killAt;
    int waitStatus = 0;

    auto requestStop = [&] {
        if (!killAt) {
            ::kill(pid, SIGTERM);
            killAt = Clock::now() + kKillDelay;
        }
    };

    while (childRunning) {
        const auto now = Clock::now();
        if (now >= limit) requestStop();
        if (killAt && now >= *killAt) {
            ::kill(pid, SIGKILL);
            killAt = Clock::time_point::max();  // sent once
        }
        const auto next = killAt ? *killAt : limit;
        int timeoutMs = -1;
        if (next != Clock::time_point::max()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            timeoutMs = static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
        }
        // Without a process descriptor the child's state is polled instead.
        if (!exited) timeoutMs = timeoutMs < 0 ? 50 : std::min(timeoutMs, 50);

        pollfd fds[5] = {
            {stdoutOpen ? out->read.get() : -1, POLLIN, 0},
            {stderrOpen ? err->read.get() : -1, POLLIN, 0},
            {wake.get(), POLLIN, 0},
            {exited ? exited.get() : -1, POLLIN, 0},
            {in->write ? in->write.get() : -1, POLLOUT, 0},
        };
        if (::poll(fds, 5, timeoutMs) < 0 && errno != EINTR) break;

        if (fds[4].revents) feedInput();
        if (fds[0].revents) stdoutOpen = drain(out->read.get(), stdoutData);
        if (fds[1].revents) stderrOpen = drain(err->read.get(), stderrData);
        if (fds[2].revents) requestStop();
        if (fds[3].revents || !exited) {
            const pid_t reaped = ::waitpid(pid, &waitStatus, WNOHANG);
            if (reaped == pid || (reaped < 0 && errno == ECHILD)) childRunning = false;
        }
    }
    if (childRunning) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &waitStatus, 0);
    }
    // A last non-blocking read: a grandchild that keeps the pipe open must not hold us up.
    if (stdoutOpen) drain(out->read.get(), stdoutData);
    if (stderrOpen) drain(err->read.get(), stderrData);

    Result result;
    result.status = WIFEXITED(waitStatus)     ? WEXITSTATUS(waitStatus)
                    : WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus)
                                              : -1;
    std::string& output = stdoutData.empty() && result.status != 0 ? stderrData : stdoutData;
    result.output = exactOutput ? std::move(output) : repairUtf8(output);
    return result;
}

}  // namespace

}  // namespace sorvanto::CommandRunner
