/*
 * Starts programs for the desktop, either waiting for xdg-open's exit status or leaving the child
 * to run on its own. openDetached is startDetached with the opener as the program; open goes
 * through CommandRunner instead and reports failure for any status but 0.
 */
#include "platform/Opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/CommandRunner.h"
#include "platform/Logging.h"
#include "platform/UserHome.h"

namespace sorvanto::platform::Opener {

namespace {
constexpr const char* kOpener = "/usr/bin/xdg-open";
}

bool open(const std::string& target) {
    const auto opened = CommandRunner::run(kOpener, {target}, 10);
    if (opened.status != 0) logging::debug(logging::platform, "the opener did not open {}: {}", target, opened.status);
    return opened.status == 0;
}

bool openDetached(const std::string& target) { return startDetached({kOpener, target}); }

bool startDetached(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // posix_spawnp wants writable, null-terminated strings. The pointers in argv refer into these
    // copies, which must not change or go away before the spawn.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    argv.reserve(copies.size() + 1);
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The program runs for the user, on the home the application works on.
    ChildEnvironment environment;
    pid_t pid = -1;
    // The error number is the return value, not errno.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        logging::debug(logging::platform, "{} could not start: {}", arguments.front(), rc);
        return false;
    }
    // Without a wait the finished child would stay a zombie. The thread captures only the pid, by
    // value, because it outlives this call.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace sorvanto::platform::Opener
