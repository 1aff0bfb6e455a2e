// A stand-in for a running browser, for tests: started as a desktop entry's Exec names it
// (whatever its arguments), it takes its profile's locks the way the browser does and keeps
// them until it is asked to quit (SIGTERM), when it lets go of them as the browser does on a
// clean quit. What it locks comes from the environment, so that its command line stays the
// entry's own:
//
//   STAND_IN_FIREFOX_PROFILE   a Firefox profile: .parentlock record-locked, `lock` link "<address>:+<pid>"
//   STAND_IN_CHROMIUM_DATA     a Chromium user data folder: `SingletonLock` link "<host>-<pid>"
//   STAND_IN_HOLD              files to hold a shared record lock on, separated by ":"
//   STAND_IN_CHILD             "1": also start a helper process of the same program
//
// When everything is in place it writes "ready <pid>" (and "child <pid>" before it) on its
// standard output; a failure ends it with status 2 and the reason on standard error.

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "browser stand-in: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

std::vector<std::string> split(const char* list) {
    std::vector<std::string> parts;
    if (!list) return parts;
    std::string text = list;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find(':', begin), text.size());
        if (end > begin) parts.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

int lockFile(const std::string& path, short type, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) die("cannot open " + path);
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) != 0) die("cannot lock " + path);
    return fd;
}

}  // namespace

int main() {
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    sigaddset(&quit, SIGINT);
    if (::sigprocmask(SIG_BLOCK, &quit, nullptr) != 0) die("cannot block signals");

    const pid_t self = ::getpid();
    std::vector<std::string> links;
    std::vector<int> held;

    if (const char* profile = std::getenv("STAND_IN_FIREFOX_PROFILE")) {
        held.push_back(lockFile(std::string(profile) + "/.parentlock", F_WRLCK, O_WRONLY | O_CREAT));
        const std::string link = std::string(profile) + "/lock";
        ::unlink(link.c_str());
        if (::symlink(("127.0.1.1:+" + std::to_string(self)).c_str(), link.c_str()) != 0) die("cannot link " + link);
        links.push_back(link);
    }
    if (const char* data = std::getenv("STAND_IN_CHROMIUM_DATA")) {
        char host[HOST_NAME_MAX + 1] = {};
        if (::gethostname(host, sizeof host - 1) != 0) die("cannot read the host name");
        const std::string link = std::string(data) + "/SingletonLock";
        if (::symlink((std::string(host) + "-" + std::to_string(self)).c_str(), link.c_str()) != 0) {
            die("cannot link " + link);
        }
        links.push_back(link);
    }
    for (const auto& path : split(std::getenv("STAND_IN_HOLD"))) held.push_back(lockFile(path, F_RDLCK, O_RDONLY));

    pid_t child = 0;
    if (const char* wanted = std::getenv("STAND_IN_CHILD"); wanted && std::string(wanted) == "1") {
        child = ::fork();
        if (child < 0) die("cannot start a helper");
        if (child == 0) {
            // The helper ends with its browser.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            int signal = 0;
            ::sigwait(&quit, &signal);
            ::_exit(0);
        }
        std::printf("child %d\n", static_cast<int>(child));
    }
    std::printf("ready %d\n", static_cast<int>(self));
    std::fflush(stdout);

    int signal = 0;
    ::sigwait(&quit, &signal);
    for (const auto& link : links) ::unlink(link.c_str());
    for (int fd : held) ::close(fd);
    if (child > 0) ::kill(child, SIGTERM);
    return 0;
}
