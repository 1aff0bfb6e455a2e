/*
 * Starts real child processes for the tests and builds the bundles, command lines and clean items
 * they work on. Programs start through one spawn helper; a plain command is waited for at once,
 * while the two process classes hold their child and kill and reap it on destruction. A sleeping
 * application takes two steps: the bundle is made without its executable, then a copy of
 * /bin/sleep is placed at that path and run. Recorded arguments travel through a file that one
 * function's shell script writes and another parses.
 */
#include "cleaning/tests/CleaningTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "tests/support/FixtureApplications.h"

extern char** environ;

namespace sorvanto::testsupport {

namespace {

// Runs argv[0] as a path, with no PATH search, so argv must not be empty. The caller has to reap
// the returned pid.
pid_t spawn(const std::vector<std::string>& argv, bool ownGroup = false) {
    std::vector<char*> raw;
    for (const auto& argument : argv) raw.push_back(const_cast<char*>(argument.c_str()));
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child's own pid its group id, which is what lets ~BackgroundProcess
        // signal the group as -pid_.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, raw[0], &actions, &attributes, raw.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv.front());
    return pid;
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) : pid_(spawn(argv, true)) {}

// The negative pid also reaches processes the program started itself, as long as they stayed in
// its group; only the direct child is reaped here.
BackgroundProcess::~BackgroundProcess() {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

SleepingProcess::SleepingProcess(const std::string& executable) {
    const std::string folder = executable.substr(0, executable.rfind('/'));
    struct stat info {};
    const bool placed = ::stat(executable.c_str(), &info) == 0;  // a second process of the same program
    if (!placed && (runArgv({"/bin/mkdir", "-p", folder}).status != 0 ||
                    runArgv({"/bin/cp", "/bin/sleep", executable}).status != 0)) {
        throw std::runtime_error("cannot place an executable at " + executable);
    }
    pid_ = spawn({executable, "600"});
    // Read only once it runs the copy and sleeps: what a listing reads of it is settled then.
    if (!FixtureApp::waitUntilAsleep(pid_)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // A throwing constructor gets no destructor call, hence the kill and reap just before.
        throw std::runtime_error("the process at " + executable + " never slept");
    }
}

SleepingProcess::~SleepingProcess() {
    // Once reaped, the pid may belong to an unrelated process, so it must not be signalled again.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Blocks until the process ends: the signal's number, 0 after a normal exit, -1 when the wait
// fails, as on a second call.
int SleepingProcess::waitForSignal() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

std::string sleepingApp(const FakeMac& mac, const std::string& folder, const std::string& name,
                        const std::string& bundleID, const std::string& extraPlist) {
    AppSpec spec;
    spec.name = name;
    spec.bundleIdentifier = bundleID;
    // SleepingProcess copies /bin/sleep only where no file exists yet; an executable written here
    // would be run instead.
    spec.writeExecutable = false;
    if (!extraPlist.empty()) {
        spec.infoPlist = FakeMac::xmlPropertyList(
            "<key>CFBundleIdentifier</key><string>" + bundleID + "</string><key>CFBundleName</key><string>" + name +
            "</string><key>CFBundleExecutable</key><string>" + name + "</string>" + extraPlist);
    }
    return mac.app(folder, spec);
}

CommandResult runArgv(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return {};
    return {WEXITSTATUS(status)};
}

std::vector<std::string> recordingCommand(const std::string& outputFile, const std::vector<std::string>& arguments) {
    // The shell takes the operand after the script as $0, so the output file stays out of the loop
    // over the arguments. With no arguments the redirection still creates an empty file.
    std::vector<std::string> command{"/bin/sh", "-c", "for a; do printf '%s\\0' \"$a\"; done > \"$0\"", outputFile};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// Nothing when the file cannot be opened, an empty list when it is empty. "a\0\0" gives "a" and
// "": the ends found are 1 and 2, and start stops at 3.
std::optional<std::vector<std::string>> recordedArguments(const std::string& outputFile) {
    std::ifstream in(outputFile, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        // A tail without its NUL is an argument not fully written, and is dropped.
        if (end == std::string::npos) break;
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::string uniqueBundleID(const std::string& base) {
    static std::atomic<int> counter{0};
    // The pid separates test processes running side by side, the counter calls within one: "x" in
    // process 412 gives "x.p412n1", then "x.p412n2".
    return base + ".p" + std::to_string(::getpid()) + "n" + std::to_string(++counter);
}

PerformOptions optionsFor(const FakeMac& mac) {
    PerformOptions options;
    options.home = mac.home();
    return options;
}

CleanItem removalItem(const std::vector<std::string>& paths, const std::string& name) {
    CleanItem item;
    // The name doubles as the id, so items sharing a run need different names to be told apart in
    // its report.
    item.id = name;
    item.name = name;
    item.paths = paths;
    item.action = ItemActions::Remove{DeletionMode::delete_};
    return item;
}

}  // namespace sorvanto::testsupport
