/*
 * Runs work in other processes and prepares the files they share. The three runners follow one
 * path: start a child, collect its output or wait out its limit, then reap it with a waitpid that
 * is retried when a signal interrupts it, so no zombie stays behind. The crontab lock and the
 * readable copies are resources tied to objects: a constructor that fails undoes its own work
 * before it throws, because its destructor will not run. sharedReadableCopy keeps such copies in a
 * table guarded by a mutex until normal process exit.
 */
#include "tests/support/Subprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace sorvanto::testsupport {

ToolResult runTool(const std::vector<std::string>& argv) {
    ToolResult result;
    if (argv.empty()) return result;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made on the child's standard output does not carry O_CLOEXEC, so it survives the
    // exec while both original pipe ends close. The parent must also close its write end, or the
    // read below would wait for an end of file that cannot come.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return result;
    }
    char buffer[65536];
    // The pipe is drained before waitpid: a tool that writes more than the pipe holds would
    // otherwise block while this process waits for its exit.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

int runUnprivileged(int (*work)(void* context), void* context) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::geteuid() == 0) {
            // Groups go first and the user last, since a process that has given up root may no
            // longer change its groups. Setting the saved ids as well leaves no way back to root.
            // Status 125 reports that this step failed, and 123 that `work` threw.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0) {
                ::_exit(125);
            }
        }
        int status = 124;
        try {
            status = work(context);
        } catch (...) {
            status = 123;
        }
        ::_exit(status);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool returnsWithin(int (*work)(void* context), void* context, int limitMilliseconds) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        try {
            work(context);
        } catch (const std::exception&) {
            // A refusal is an answer: only not returning is the fault looked for.
        }
        ::_exit(0);
    }
    // A pidfd turns readable when the child ends, which gives poll a wait with a limit. If it
    // cannot be opened, `ready` stays -1, so the child is killed and the answer is false. A wait
    // interrupted by a signal starts again with the full limit.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd ended{pidfd, POLLIN, 0};
    int ready = -1;
    while (pidfd >= 0 && (ready = ::poll(&ended, 1, limitMilliseconds)) < 0 && errno == EINTR) {
    }
    if (ready != 1) ::kill(pid, SIGKILL);
    if (pidfd >= 0) ::close(pidfd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ready == 1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

NobodyCrontabLock::NobodyCrontabLock() {
    fd_ = ::open("/tmp/sorvanto-crontab-of-nobody.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) throw std::runtime_error(std::string("NobodyCrontabLock: open: ") + std::strerror(errno));
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // Saved because close may change errno before the message is built.
        const int error = errno;
        ::close(fd_);
        throw std::runtime_error(std::string("NobodyCrontabLock: flock: ") + std::strerror(error));
    }
}

// Closing the descriptor drops the lock; the lock file itself stays in place for the next holder.
NobodyCrontabLock::~NobodyCrontabLock() { ::close(fd_); }

namespace {

// Reads errno for its message, so a caller that refuses something without a failed system call
// sets errno first, as the constructor below does with EINVAL.
[[noreturn]] void copyFailed(const std::string& what, const std::string& path) {
    throw std::runtime_error("ReadableCopy: " + what + " " + path + ": " + std::strerror(errno));
}

// The temporary folder when every user can pass through it all the way from "/", else /tmp
// (a TMPDIR inside a private home would hide the copy again).
std::string sharedTemporaryFolder() {
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error || !temporary.is_absolute()) return "/tmp";
    std::filesystem::path walked;
    // Checks each prefix in turn: for /home/u/tmp it looks at /, /home, /home/u and /home/u/tmp,
    // and one folder without o+x is enough to fall back to /tmp.
    for (const auto& part : temporary) {
        walked /= part;
        struct stat info {};
        if (::stat(walked.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & S_IXOTH) == 0)
            return "/tmp";
    }
    return temporary.string();
}

void copyBytes(const std::string& from, const std::string& to, mode_t mode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) copyFailed("cannot open", from);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        ::close(in);
        copyFailed("cannot create", to);
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(in);
            ::close(out);
            copyFailed("cannot read", from);
        }
        // write may take fewer bytes than asked, so the rest is offered again from `done`.
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                ::close(in);
                ::close(out);
                copyFailed("cannot write", to);
            }
            done += written;
        }
    }
    ::close(in);
    // Set after writing: a program must not be started while it is still open for writing.
    if (::fchmod(out, mode) != 0 || ::close(out) != 0) copyFailed("cannot finish", to);
}

}  // namespace

ReadableCopy::ReadableCopy(const std::string& original, std::string_view name) {
    struct stat info {};
    if (::stat(original.c_str(), &info) != 0) copyFailed("cannot find", original);
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        copyFailed("not a regular file:", original);
    }
    std::string relative(name.empty() ? std::filesystem::path(original).filename().string() : std::string(name));
    // The name is joined to the folder below, so one that could lead out of it is refused. The
    // test is for two dots anywhere, which also turns down "a..b".
    if (relative.empty() || relative.front() == '/' || relative.find("..") != std::string::npos) {
        errno = EINVAL;
        copyFailed("bad name for the copy of", original);
    }

    std::string pattern = sharedTemporaryFolder() + "/sorvanto-shared-XXXXXX";
    if (!::mkdtemp(pattern.data())) copyFailed("cannot create a folder for", original);
    folder_ = pattern;
    owner_ = ::getpid();
    try {
        if (::chmod(folder_.c_str(), 0755) != 0) copyFailed("cannot open up", folder_);
        std::string parent = folder_;
        // Makes the folders of the name from the outside in: "scripts/install" has its slash at 7,
        // so <folder>/scripts is made. The chmod is needed because the umask may have taken bits
        // from mkdir's mode.
        for (std::size_t slash = relative.find('/'); slash != std::string::npos;
             slash = relative.find('/', slash + 1)) {
            parent = folder_ + "/" + relative.substr(0, slash);
            if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) copyFailed("cannot create", parent);
            if (::chmod(parent.c_str(), 0755) != 0) copyFailed("cannot open up", parent);
        }
        path_ = folder_ + "/" + relative;
        copyBytes(original, path_, (info.st_mode & 0111) != 0 ? 0755 : 0644);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw;
    }
}

ReadableCopy::~ReadableCopy() {
    if (::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string sharedReadableCopy(const std::string& original, std::string_view name) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::unique_ptr<ReadableCopy>> copies;
    std::lock_guard lock(mutex);
    // A new key gets an empty pointer. If making the copy throws, the pointer stays empty and the
    // next call tries again.
    auto& copy = copies[{original, std::string(name)}];
    if (!copy) copy = std::make_unique<ReadableCopy>(original, name);
    return copy->path();
}

}  // namespace sorvanto::testsupport
