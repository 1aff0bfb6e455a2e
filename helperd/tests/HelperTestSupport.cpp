/*
 * Builds real surroundings for the daemon's tests: folder trees, file flags, mounts, sockets,
 * child processes and a private message bus. Most setup errors throw with the errno text, while
 * things a machine may not permit, such as mounts or flags, come back as an empty or false result
 * so that a test can skip. A Child's standard error is gathered by a thread of its own into a log
 * shared under a lock, and its standard output is read only when a caller asks. AuthorityService
 * runs two such children, the bus first and the service on top of it, and stops them in reverse.
 */
#include "helperd/tests/HelperTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/CodeIdentity.h"
#include "platform/FileFlags.h"

namespace sorvanto::HelperDaemon::fixtures {

namespace fs = std::filesystem;

namespace {

// Reads errno when called, so it must directly follow the call that failed.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Rounds up, so 0.4 ms left becomes 1 and poll doesn't spin on a timeout of 0 before the deadline.
// A passed deadline becomes 0, because a negative timeout would make poll wait for ever.
int remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

// Waits until `fd` is readable or the deadline passes.
bool readable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining(deadline));
        // A signal restarts the wait with the time that is left, so signals can't stretch the
        // limit.
        if (ready < 0 && errno == EINTR) continue;
        // Also true when the other end has closed; the caller's read then reports the end of the
        // stream.
        return ready > 0;
    }
}

void clearFlags(const std::string& path) {
    // O_NONBLOCK keeps a named pipe without a writer from blocking the open. A path that can't be
    // opened is left as it is.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    const auto flags = FileFlags::read(path);
    if (flags && *flags) FileFlags::write(fd, 0);
    ::close(fd);
}

// Writes a decimal number into `out` without any library call (safe after fork).
void writeNumber(char* out, long value) {
    // Digits come out last first: 4071 is stored as 1, 7, 0, 4 and then copied backwards. 24
    // places are enough for a 64-bit number, and the do loop gives "0" for zero. The value must
    // not be negative.
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0) *out++ = digits[--n];
    *out = '\0';
}

}  // namespace

// The macro is supplied by the build.
std::string testRoot() { return HELPERD_TEST_ROOT; }
std::string systemRoot() { return testRoot() + "/system"; }

std::string makeTemporaryFolder(const std::string& prefix, mode_t mode) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // Replaces the X's in pattern itself, so pattern holds the real name afterwards. The folder is
    // created with mode 0700, hence the separate chmod.
    if (!::mkdtemp(pattern.data())) fail("mkdtemp");
    ::chmod(pattern.c_str(), mode);
    return pattern;
}

void makeDirectories(const std::string& path, mode_t mode) {
    // Folders that already exist are no error. Only the last folder gets the requested mode;
    // parents made on the way keep the default.
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
}

void writeFile(const std::string& path, std::size_t bytes, char fill, mode_t mode) {
    // The mode counts only for a new file and is reduced by the umask. A symbolic link as the last
    // part of the path is refused, not followed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) fail("create " + path);
    const std::string content(bytes, fill);
    // One write must take the whole content; a shorter count is treated as a failure.
    if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) fail("write " + path);
    ::close(fd);
}

std::string readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open " + path);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

bool exists(const std::string& path) {
    struct stat info {};
    // Looks at the entry itself, so a symbolic link exists even when its target doesn't.
    return ::lstat(path.c_str(), &info) == 0;
}

std::int64_t allocatedBytes(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) fail("lstat " + path);
    // st_blocks counts units of 512 bytes whatever the file system's block size: 16 blocks are
    // 8192 bytes.
    return static_cast<std::int64_t>(info.st_blocks) * 512;
}

void removeTree(const std::string& path) {
    // Makes a second call, or one for a folder that never came to be, harmless.
    if (!exists(path)) return;
    std::error_code error;
    // A first pass clears the flags, because an immutable file can't be deleted even by root. An
    // error ends this pass quietly; if something then can't be deleted, remove_all throws.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_symlink()) clearFlags(it->path().string());
    }
    // The walk visits only what is inside the folder, so the folder's own flags are cleared
    // separately.
    clearFlags(path);
    fs::remove_all(path);
}

bool setFlags(const std::string& path, std::uint32_t flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // False tells the caller that the flags could not be set, which a test can use to leave a case
    // out.
    if (fd < 0) return false;
    const bool done = FileFlags::write(fd, flags);
    ::close(fd);
    return done;
}

std::string sha256Of(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open " + path);
    auto digest = platform::CodeIdentity::sha256(fd);
    ::close(fd);
    if (!digest) throw std::runtime_error("cannot hash " + path);
    return *digest;
}

std::size_t countFiles(const std::string& path) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
        // is_directory follows links, so the second check is what counts a link to a folder as a
        // file. The walk doesn't enter such a link.
        if (!entry.is_directory() || entry.is_symlink()) ++count;
    }
    return count;
}

std::optional<Mount> Mount::tmpfs(const std::string& target, std::string& why) {
    // Needs the right to mount, so a refusal is handed back as text for the skip message.
    if (::mount("helperd-test", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") != 0) {
        why = std::string("this machine does not let the tests mount a tmpfs: ") + std::strerror(errno);
        return std::nullopt;
    }
    return Mount(target);
}

std::optional<Mount> Mount::bind(const std::string& source, const std::string& target, std::string& why) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        why = std::string("this machine does not let the tests make a bind mount: ") + std::strerror(errno);
        return std::nullopt;
    }
    return Mount(target);
}

Mount::~Mount() {
    // Detaching at once works even while a file on the mount is still open. An empty target means
    // there is nothing to unmount.
    if (!target_.empty()) ::umount2(target_.c_str(), MNT_DETACH);
}

Child Child::spawn(const std::vector<std::string>& argv, const Options& options) {
    // Without an input pipe both ends stay -1, so closeInput later has nothing to close.
    int output[2], errors[2], input[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other children, where a stray copy of a write end
    // would delay the end of the stream. The copies made by dup2 don't carry the flag and survive
    // the exec.
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) fail("pipe");
    if (options.inputPipe && ::pipe2(input, O_CLOEXEC) != 0) fail("pipe");
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    // Everything the child needs is made before the fork; after it, only calls that are safe
    // in a child of a threaded process.
    std::vector<std::string> environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    if (options.errorsAreJournal) {
        struct stat pipe {};
        if (::fstat(errors[1], &pipe) != 0) fail("fstat");
        // Device and inode of the error pipe, as in JOURNAL_STREAM=14:52310, by which a program
        // can tell that its standard error is the journal.
        environment.push_back("JOURNAL_STREAM=" + std::to_string(pipe.st_dev) + ":" + std::to_string(pipe.st_ino));
    }
    // The child's own number is known only after the fork, so envp points at this buffer and the
    // child fills in the digits in its copy. The prefix takes 11 of the 32 characters.
    char listenPid[32] = "LISTEN_PID=";
    std::vector<char*> envp;
    // These pointers lead into the strings of environment, so nothing may be added to that vector
    // from here on.
    for (auto& entry : environment) envp.push_back(entry.data());
    std::string listenFds = "LISTEN_FDS=1";
    if (options.listeningSocket >= 0) {
        envp.push_back(listenFds.data());
        envp.push_back(listenPid);
    }
    envp.push_back(nullptr);
    std::vector<std::string> arguments = argv;
    std::vector<char*> args;
    for (auto& argument : arguments) args.push_back(argument.data());
    args.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        ::dup2(options.inputPipe ? input[0] : null, STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(errors[1], STDERR_FILENO);
        // Socket activation passes its first descriptor as number 3. If the socket already has
        // that number there is no dup2 to drop its close-on-exec flag, so it is cleared
        // explicitly. Everything from 4 up is then closed, or from 3 up when there is no socket.
        if (options.listeningSocket >= 0) {
            if (options.listeningSocket != 3) ::dup2(options.listeningSocket, 3);
            ::fcntl(3, F_SETFD, 0);
            writeNumber(listenPid + std::strlen("LISTEN_PID="), static_cast<long>(::getpid()));
            ::syscall(SYS_close_range, 4U, ~0U, 0U);
        } else {
            ::syscall(SYS_close_range, 3U, ~0U, 0U);
        }
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(null);
    ::close(output[1]);
    ::close(errors[1]);
    // With the parent's copies of the child's ends closed, reading output or errors reaches the
    // end once the last process writing there is gone.
    if (options.inputPipe) ::close(input[0]);

    Child child;
    child.pid_ = pid;
    // Becomes readable when the child exits, which lets waitExit wait with a limit. If the call
    // fails it is -1, and waitExit then waits without one.
    child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    child.output_ = output[0];
    child.errors_ = errors[0];
    child.input_ = input[1];
    // Kept on the heap and captured by pointer, so the thread's log stays at the same address when
    // the Child is moved.
    child.errorLog_ = std::make_unique<ErrorLog>();
    // Reads all the time, so a child that writes a lot of errors never blocks on a full pipe.
    child.errorReader_ = std::thread([log = child.errorLog_.get(), fd = errors[0]] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard lock(log->lock);
            if (n <= 0) {
                // A last line without a line feed still counts as a line.
                if (!log->partial.empty()) log->lines.push_back(log->partial);
                log->ended = true;
                log->changed.notify_all();
                return;
            }
            log->partial.append(buffer, static_cast<std::size_t>(n));
            std::size_t newline;
            // One read may hold several lines or part of one: "ab\ncd" adds "ab" and leaves "cd"
            // for the next read.
            while ((newline = log->partial.find('\n')) != std::string::npos) {
                log->lines.push_back(log->partial.substr(0, newline));
                log->partial.erase(0, newline + 1);
            }
            log->changed.notify_all();
        }
    });
    return child;
}

// The source is left with -1 everywhere, so its destructor neither signals the process nor closes
// descriptors that now belong to the new object.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      output_(std::exchange(other.output_, -1)),
      input_(std::exchange(other.input_, -1)),
      errors_(std::exchange(other.errors_, -1)),
      outputBuffer_(std::move(other.outputBuffer_)),
      reaped_(other.reaped_),
      status_(other.status_),
      errorLog_(std::move(other.errorLog_)),
      errorReader_(std::move(other.errorReader_)) {}

Child::~Child() {
    // A child that still runs is asked to end and given 30 seconds.
    if (pid_ > 0 && !reaped_) {
        terminate();
        waitExit(30s);
    }
    closeInput();
    // Joined before errors_ is closed, since the thread still reads from that descriptor. The
    // thread ends when the child's side of the pipe is closed.
    if (errorReader_.joinable()) errorReader_.join();
    for (int fd : {pidfd_, output_, errors_}) {
        if (fd >= 0) ::close(fd);
    }
}

std::optional<std::string> Child::readLine(std::chrono::milliseconds limit) {
    // One deadline for the whole call, however many reads a line takes.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Lines that came with an earlier read are returned first, without touching the pipe.
        const auto newline = outputBuffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = outputBuffer_.substr(0, newline);
            outputBuffer_.erase(0, newline + 1);
            return line;
        }
        if (!readable(output_, deadline)) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Empty on a timeout, an error or the end of the stream alike. An unfinished line stays in
        // the buffer, where readRest finds it.
        if (n <= 0) return std::nullopt;
        outputBuffer_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string Child::readRest(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (!readable(output_, deadline)) break;
        char buffer[4096];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        outputBuffer_.append(buffer, static_cast<std::size_t>(n));
    }
    // Includes what readLine had left over, and empties the buffer.
    return std::exchange(outputBuffer_, std::string());
}

void Child::closeInput() {
    if (input_ >= 0) ::close(input_);
    // Makes a second call harmless, including the one from the destructor.
    input_ = -1;
}

std::optional<int> Child::waitExit(std::chrono::milliseconds limit) {
    // A process can be reaped only once, so the status is remembered for later calls.
    if (reaped_) return status_;
    // On a timeout the child is not reaped, and the call can be repeated.
    if (pidfd_ >= 0 && !readable(pidfd_, std::chrono::steady_clock::now() + limit)) return std::nullopt;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    reaped_ = true;
    // An exit with 3 gives 3, a death by signal gives -1, and 127 is what spawn's child returns
    // when the program could not be executed.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
}

std::optional<std::string> Child::waitForErrorLine(const std::function<bool(const std::string&)>& matches,
                                                   std::chrono::milliseconds limit) {
    std::unique_lock lock(errorLog_->lock);
    std::optional<std::string> found;
    // The search starts from the first line each time, so lines from before the call match too. It
    // runs with the lock held, so matches must not call errorLines. If the stream ends without a
    // match, the wait stops early and found stays empty.
    errorLog_->changed.wait_for(lock, limit, [&] {
        for (const auto& line : errorLog_->lines) {
            if (matches(line)) {
                found = line;
                return true;
            }
        }
        return errorLog_->ended;
    });
    return found;
}

std::vector<std::string> Child::errorLines() {
    std::lock_guard lock(errorLog_->lock);
    return errorLog_->lines;
}

std::string Child::errorText() {
    // Waits until the child's error stream has ended, so the text is complete. After the first
    // call there is nothing left to join.
    if (errorReader_.joinable()) errorReader_.join();
    std::string text;
    for (const auto& line : errorLines()) text += line + "\n";
    return text;
}

void Child::terminate() {
    // Once reaped, the number may belong to another process, so no signal is sent. This doesn't
    // wait for the exit.
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGTERM);
}

int bindListeningSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its closing nul, which the copy below includes.
    if (fd < 0 || path.size() >= sizeof address.sun_path) fail("socket " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Leaves the socket with mode 0666, so any user may connect. The umask belongs to the whole
    // process, so it is put back right after the bind, before the result is looked at.
    const mode_t mask = ::umask(0111);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(mask);
    // As the socket unit sets it (PassCredentials=yes): connections made before a daemon takes
    // the socket carry their senders' credentials too.
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0) fail("SO_PASSCRED " + path);
    if (bound != 0 || ::listen(fd, SOMAXCONN) != 0) fail("listen " + path);
    return fd;
}

// Asks the kernel over netlink about this one socket, found by its inode number. Any failure on
// the way gives an empty result, not 0.
std::optional<std::size_t> queuedConnections(int listeningFD) {
    struct stat own {};
    if (::fstat(listeningFD, &own) != 0) return std::nullopt;
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_UNIX;
    query.request.udiag_ino = static_cast<__u32>(own.st_ino);
    query.request.udiag_show = UDIAG_SHOW_RQLEN;
    // All ones means that no cookie is given, so the inode number alone selects the socket.
    query.request.udiag_cookie[0] = query.request.udiag_cookie[1] = ~0U;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    alignas(nlmsghdr) char buffer[8192];
    ssize_t length = -1;
    if (::sendto(diag, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof query) {
        length = ::recv(diag, buffer, sizeof buffer, 0);
    }
    ::close(diag);
    auto* header = reinterpret_cast<nlmsghdr*>(buffer);
    // An error reply has another message type and is turned away here.
    if (length <= 0 || !NLMSG_OK(header, static_cast<unsigned>(length)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
        return std::nullopt;
    }
    const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
    // What remains for attributes after the two fixed parts of 16 bytes each: a reply of 52 bytes
    // leaves 20.
    int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
    for (auto* attribute = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
        if (attribute->rta_type == UNIX_DIAG_RQLEN && RTA_PAYLOAD(attribute) >= sizeof(unix_diag_rqlen)) {
            unix_diag_rqlen queue{};
            std::memcpy(&queue, RTA_DATA(attribute), sizeof queue);
            // For a listening socket this is the number of connections waiting to be accepted.
            return queue.udiag_rqueue;
        }
    }
    return std::nullopt;
}

AuthorityService::AuthorityService(std::string socketPath, std::string program, const std::string& mode)
    : socketPath_(std::move(socketPath)), program_(std::move(program)) {
    // The path must contain a slash: the part before it becomes a folder for root alone, which
    // also holds the bus's configuration.
    const auto slash = socketPath_.rfind('/');
    const std::string folder = socketPath_.substr(0, slash);
    makeDirectories(folder, 0700);
    ::unlink(socketPath_.c_str());
    // A bus for root alone, like the system bus to the daemon: anyone connected may own a name
    // and call anything (the stand-in service and the daemon are the only ones there).
    const std::string configuration = folder + "/bus.conf";
    const std::string text =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <listen>unix:path=" +
        socketPath_ +
        "</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow user=\"root\"/>\n"
        "    <allow own=\"*\"/>\n"
        "    <allow send_destination=\"*\"/>\n"
        "    <allow receive_sender=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n";
    const int fd = ::open(configuration.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        fail("write " + configuration);
    ::close(fd);
    bus_.emplace(Child::spawn({"/usr/bin/dbus-daemon", "--config-file=" + configuration, "--nofork", "--nopidfile",
                               "--nosyslog", "--print-address=1"},
                              {}));
    // The bus prints its address once it is listening, so this line is the sign that the service
    // can connect.
    if (!bus_->readLine()) {
        throw std::runtime_error("the private message bus did not start: " + bus_->errorText());
    }
    setMode(mode);
}

AuthorityService::~AuthorityService() {
    // The service goes first, while its bus is still there, and the socket file is removed once
    // the bus has ended.
    stop();
    bus_.reset();
    ::unlink(socketPath_.c_str());
}

void AuthorityService::stop() {
    if (!service_) return;
    service_->terminate();
    service_->waitExit();
    service_.reset();
}

void AuthorityService::setMode(const std::string& mode) {
    // The name is free again once the old service's connection is gone, which its exit ensures.
    stop();
    service_.emplace(Child::spawn({program_, address(), mode}, {}));
    // A timeout or an early exit gives an empty result, which also differs from "ready" and so
    // counts as a failed start.
    if (service_->readLine() != "ready") {
        throw std::runtime_error("the stand-in authorisation service did not start: " + service_->errorText());
    }
}

std::optional<Json> AuthorityService::nextQuestion(std::chrono::milliseconds limit) {
    if (!service_) return std::nullopt;
    const auto line = service_->readLine(limit);
    if (!line) return std::nullopt;
    // Parsing without exceptions: a line that isn't JSON gives a discarded value, while an empty
    // result means that no line came or no service is running.
    return Json::parse(*line, nullptr, false);
}

}  // namespace sorvanto::HelperDaemon::fixtures
