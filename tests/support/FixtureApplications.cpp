/*
 * Builds a minimal application bundle on disk and runs copies of the sleep program from it as
 * child processes of the test. A launch spawns the copied executable, records its pid and then
 * polls the kernel's /proc view until the child is blocked in its sleep call. The recorded pids
 * tie the methods together: waiting for an instance's end takes its pid off the list, and the
 * destructor kills and reaps what is left on it.
 */
#include "tests/support/FixtureApplications.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace sorvanto::testsupport {

FixtureApp::FixtureApp(const TemporaryFolder& folder, const std::string& name, const std::string& plistBody)
    : bundle_(folder / ("Applications/" + name + ".app")) {
    std::filesystem::create_directories(bundle_ + "/Contents/MacOS");
    std::ofstream(bundle_ + "/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << plistBody
        << "</dict></plist>\n";
    executable_ = bundle_ + "/Contents/MacOS/" + name;
    // A second fixture with the same folder and name reuses the executable, since copy_file throws
    // when the target already exists.
    if (!std::filesystem::exists(executable_)) std::filesystem::copy_file("/bin/sleep", executable_);
}

FixtureApp::~FixtureApp() {
    for (pid_t pid : pids_) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

pid_t FixtureApp::launch() {
    std::string path = executable_;
    std::string seconds = "600";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    // Recorded before the wait, so an instance that never reaches its sleep is still killed by the
    // destructor.
    pids_.push_back(pid);
    return waitUntilAsleep(pid) ? pid : -1;
}

bool FixtureApp::waitUntilAsleep(pid_t pid) {
    const std::string file = "/proc/" + std::to_string(pid) + "/syscall";
    // However long a loaded or stalled machine takes to get it there, within a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // The number of the system call it is blocked in, or "running".
        std::ifstream in(file);
        std::string first;
        if (!(in >> first)) return false;
        if (first == std::to_string(SYS_clock_nanosleep) || first == std::to_string(SYS_nanosleep)) return true;
        std::this_thread::yield();
    }
    return false;
}

int FixtureApp::waitForEnd(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // Once reaped, the pid may be given to another process, so the destructor must not signal it.
    std::erase(pids_, pid);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

bool FixtureApp::isRunning(pid_t pid) const {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

std::string fixturePlist(const std::string& identifier, const std::string& name, const std::string& extra) {
    std::string body;
    if (!identifier.empty()) body += "<key>CFBundleIdentifier</key><string>" + identifier + "</string>";
    if (!name.empty()) body += "<key>CFBundleName</key><string>" + name + "</string>";
    return body + extra;
}

}  // namespace sorvanto::testsupport
