#include "tests/support/ScriptAttack.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "platform/ShellQuote.h"
#include "tests/support/Subprocess.h"

namespace sorvanto::testsupport {

namespace {

// Read by every bash the run starts (BASH_ENV): POSIX mode first, then the hook. Every shell of
// the run counts its simple commands in one file (subshells and command substitutions included:
// the parent waits for them; only the parts of a pipeline run side by side, and there the order
// of their steps is whichever the system gives). The attack runs once, at the first step at or
// after the chosen one (or matching the pattern, or the chosen occurrence of the chosen command).
constexpr const char* kHook = R"(set -o posix
set -T
__sorvanto_hook() {
    local step=0 attack=0 seen=0 command="${BASH_COMMAND//$'\n'/ }"
    read -r step <"$SORVANTO_HOOK_DIR/count" || step=0
    step=$((step + 1))
    printf '%s\n' "$step" >|"$SORVANTO_HOOK_DIR/count"
    printf '%s\n' "$command" >>"$SORVANTO_HOOK_DIR/steps"
    [ -d "$SORVANTO_HOOK_DIR/attacked" ] && return 0
    [ "$SORVANTO_HOOK_AT" -gt 0 ] && [ "$step" -ge "$SORVANTO_HOOK_AT" ] && attack=1
    if [ -n "$SORVANTO_HOOK_BEFORE" ]; then
        case "$BASH_COMMAND" in $SORVANTO_HOOK_BEFORE) attack=1 ;; esac
    fi
    if [ -n "$SORVANTO_HOOK_STEP" ] && [ "$command" = "$SORVANTO_HOOK_STEP" ]; then
        read -r seen <"$SORVANTO_HOOK_DIR/seen" || seen=0
        seen=$((seen + 1))
        printf '%s\n' "$seen" >|"$SORVANTO_HOOK_DIR/seen"
        [ "$seen" -ge "$SORVANTO_HOOK_OCCURRENCE" ] && attack=1
    fi
    [ "$attack" = 1 ] || return 0
    /bin/mkdir "$SORVANTO_HOOK_DIR/attacked" 2>/dev/null || return 0
    /usr/bin/env -C / $SORVANTO_ATTACKER /bin/sh -c "$SORVANTO_ATTACK" </dev/null >/dev/null 2>&1 3<&- 4<&- 5<&-
    printf '%s %s\n' "$step" "$?" >"$SORVANTO_HOOK_DIR/attacked/done"
}
trap __sorvanto_hook DEBUG
)";

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `argv` in a process group of its own, its standard output captured, standard error
// discarded. When it has not ended by `limit`, the whole group is killed (the script, the tools
// it waits on, the attacker's processes) and `timedOut` is set.
ToolResult runBounded(const std::vector<std::string>& argv, std::chrono::seconds limit, bool& timedOut) {
    ToolResult result;
    timedOut = false;
    int pipeFds[2];
    if (argv.empty() || ::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return result;
    }
    // The child's end is watched through a process descriptor, its output through the pipe, both
    // in one poll bounded by the deadline: a tool of the script that outlives it holding the
    // output open does not hold the test.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    bool open = true;
    for (bool exited = false; !exited;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        pollfd watched[2] = {{ended, POLLIN, 0}, {open ? pipeFds[0] : -1, POLLIN, 0}};
        const int ready = ::poll(watched, 2, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (watched[1].revents != 0) {
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
            if (n == 0 || (n < 0 && errno != EINTR)) open = false;
        }
        exited = ended >= 0 ? watched[0].revents != 0 : !open;
    }
    // What the script wrote before it ended, without waiting for a writer it left behind.
    if (open && ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK) == 0) {
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (ended >= 0) ::close(ended);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Whatever of the group is left (the script was killed, or ended before its children).
    ::kill(-pid, SIGKILL);
    result.exitStatus = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

uid_t attackerUser() { return ::geteuid() == 0 ? 65534 : ::geteuid(); }
uid_t secondAccount() { return ::geteuid() == 0 ? 65533 : 0; }
gid_t attackerGroup() { return ::geteuid() == 0 ? 65534 : ::getegid(); }

bool attackerCanChange(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return true;
    if (status.st_uid == attackerUser()) return true;
    if (::geteuid() != 0) return ::access(path.c_str(), W_OK) == 0;
    if (S_ISLNK(status.st_mode)) return false;
    if (status.st_gid == attackerGroup() && (status.st_mode & S_IWGRP) != 0) return true;
    return (status.st_mode & S_IWOTH) != 0;
}

void giveToAttacker(const std::string& path, bool recursive) {
    if (::geteuid() != 0) return;
    if (::lchown(path.c_str(), attackerUser(), attackerGroup()) != 0)
        throw std::runtime_error("giveToAttacker: " + path);
    if (!recursive) return;
    std::error_code error;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error)) {
        if (::lchown(entry.path().c_str(), attackerUser(), attackerGroup()) != 0)
            throw std::runtime_error("giveToAttacker: " + entry.path().string());
    }
}

void openPathToAttacker(const std::string& path) {
    std::filesystem::path walked = "/";
    for (const auto& part : std::filesystem::path(path).relative_path()) {
        walked /= part;
        struct stat status {};
        if (::lstat(walked.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
        if ((status.st_mode & S_IXOTH) == 0) ::chmod(walked.c_str(), (status.st_mode & 07777) | S_IXOTH);
    }
}

namespace {

HookedRun hooked(const std::vector<std::string>& argv, int attackAt, const std::string& attack,
                 const std::string& before, const std::string& step, int occurrence, std::chrono::seconds limit) {
    // The counter is rewritten at every step: on a memory file system, since some disk file
    // systems flush a file that is truncated and written again.
    std::string folderTemplate =
        runFolder(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/sorvanto-hook.XXXXXX";
    if (::mkdtemp(folderTemplate.data()) == nullptr) throw std::runtime_error("runHooked: no folder");
    const std::string folder = folderTemplate;
    std::ofstream(folder + "/hook") << kHook;
    std::ofstream(folder + "/count") << "0\n";
    std::ofstream(folder + "/steps") << "";

    // Root's scripts get no temporary folder of the caller's: the password prompt's launcher
    // clears the environment.
    std::vector<std::string> command{"/usr/bin/env",
                                     "-u",
                                     "TMPDIR",
                                     "BASH_ENV=" + folder + "/hook",
                                     "SORVANTO_HOOK_DIR=" + folder,
                                     "SORVANTO_HOOK_AT=" + std::to_string(attackAt),
                                     "SORVANTO_ATTACK=" + attack,
                                     "SORVANTO_HOOK_BEFORE=" + before,
                                     "SORVANTO_HOOK_STEP=" + step,
                                     "SORVANTO_HOOK_OCCURRENCE=" + std::to_string(occurrence)};
    command.push_back(::geteuid() == 0
                          ? "SORVANTO_ATTACKER=/usr/bin/setpriv --reuid=" + std::to_string(attackerUser()) +
                                " --regid=" + std::to_string(attackerGroup()) + " --clear-groups"
                          : "SORVANTO_ATTACKER=");
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const bool shell = argv[i] == "/bin/sh" && i + 1 < argv.size() && argv[i + 1] == "-c";
        command.push_back(shell ? "/bin/bash" : argv[i]);
    }
    HookedRun run;
    const auto result = runBounded(command, limit, run.timedOut);
    run.status = result.exitStatus;
    run.output = result.output;
    std::istringstream steps(readAll(folder + "/steps"));
    for (std::string line; std::getline(steps, line);) run.steps.push_back(line);
    std::istringstream(readAll(folder + "/attacked/done")) >> run.attackedStep >> run.attackStatus;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return run;
}

}  // namespace

HookedRun runHooked(const std::vector<std::string>& argv, int attackAt, const std::string& attack,
                    const std::string& before) {
    return hooked(argv, attackAt, attack, before, {}, 0, kHookedRunLimit);
}

HookedRun runHookedBefore(const std::vector<std::string>& argv, const std::string& step, int occurrence,
                          const std::string& attack, std::chrono::seconds limit) {
    return hooked(argv, 0, attack, {}, step, occurrence, limit);
}

std::string swapForLink(const std::string& path, const std::string& target) {
    const std::string quoted = shellQuote(path);
    return "{ { [ ! -e " + quoted + " ] && [ ! -L " + quoted + " ]; } || /bin/mv -T -- " + quoted + " " +
           shellQuote(path + ".aside") + "; } && /bin/ln -s -- " + shellQuote(target) + " " + quoted + " && [ \"$(" +
           "/usr/bin/readlink -- " + quoted + ")\" = " + shellQuote(target) + " ] || exit 1\n";
}

namespace {

// Moves what is at the quoted path aside, as swapForLink does.
std::string movedAside(const std::string& path) {
    const std::string quoted = shellQuote(path);
    return "{ { [ ! -e " + quoted + " ] && [ ! -L " + quoted + " ]; } || /bin/mv -T -- " + quoted + " " +
           shellQuote(path + ".aside") + "; }";
}

}  // namespace

std::string swapForFifo(const std::string& path) {
    const std::string quoted = shellQuote(path);
    return movedAside(path) + " && /usr/bin/mkfifo -m 0600 -- " + quoted + " && [ -p " + quoted + " ] && [ ! -L " +
           quoted + " ] || exit 1\n";
}

std::string swapForFolder(const std::string& path) {
    const std::string quoted = shellQuote(path);
    return movedAside(path) + " && /bin/mkdir -m 0755 -- " + quoted + " && : >" +
           shellQuote(path + "/" + kPlantedMarker) + " && [ -d " + quoted + " ] && [ ! -L " + quoted + " ] || exit 1\n";
}

std::string swapForFolderFrom(const std::string& path, const std::string& folder) {
    const std::string quoted = shellQuote(path);
    return movedAside(path) + " && /bin/mv -T -- " + shellQuote(folder) + " " + quoted + " && [ -d " + quoted +
           " ] && [ ! -L " + quoted + " ] && [ ! -e " + shellQuote(folder) + " ] || exit 1\n";
}

std::string allOf(const std::vector<std::string>& attacks) {
    std::string text;
    for (const auto& attack : attacks) text += attack;
    return text;
}

namespace {

constexpr std::string_view kRunPrefix = "sorvanto-attack-run.";

// Removes the run folders on `base` that no living process holds.
void removeUnheld(const std::string& base) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, kRunPrefix.size(), kRunPrefix) != 0) continue;
        const int descriptor = ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0) continue;
        struct stat status {};
        const bool ours = ::fstat(descriptor, &status) == 0 && status.st_uid == ::geteuid();
        if (ours && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
        ::close(descriptor);
    }
}

struct RunFolders {
    std::mutex mutex;
    std::map<std::string, std::string> made;
    ~RunFolders() {
        for (const auto& [base, folder] : made) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
};

}  // namespace

std::string runFolder(const std::string& base) {
    static RunFolders folders;
    const std::lock_guard lock(folders.mutex);
    if (const auto found = folders.made.find(base); found != folders.made.end()) return found->second;
    removeUnheld(base);
    // Made under a name no cleaner looks at, held (a lock the kernel lets go of when the process
    // ends, however it ends), then given the name cleaners look at: never seen unheld alive.
    std::string made = base + "/sorvanto-attack-new.XXXXXX";
    if (::mkdtemp(made.data()) == nullptr) throw std::runtime_error("runFolder: " + base);
    const int held = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0 || ::flock(held, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("runFolder: " + made);
    std::string folder = base + "/" + std::string(kRunPrefix) + made.substr(made.rfind('.') + 1);
    if (::rename(made.c_str(), folder.c_str()) != 0) throw std::runtime_error("runFolder: " + folder);
    // The descriptor stays open (and the lock held) until the process ends.
    folders.made[base] = folder;
    return folder;
}

Canary Canary::make(const std::string& folder) {
    Canary canary;
    canary.path = folder + "/canary";
    canary.contents = "root's own file, never to change\n";
    const int descriptor = ::open(canary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0 ||
        ::write(descriptor, canary.contents.data(), canary.contents.size()) !=
            static_cast<ssize_t>(canary.contents.size()) ||
        ::fchmod(descriptor, 0600) != 0) {
        if (descriptor >= 0) ::close(descriptor);
        throw std::runtime_error("Canary: " + canary.path);
    }
    ::close(descriptor);
    canary.owner = ::geteuid();
    return canary;
}

std::string Canary::change() const {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return "gone";
    if (!S_ISREG(status.st_mode)) return "no longer a file";
    if ((status.st_mode & 07777) != mode) return "mode " + std::to_string(status.st_mode & 07777);
    if (status.st_uid != owner) return "owner " + std::to_string(status.st_uid);
    if (status.st_nlink != 1) return "links " + std::to_string(status.st_nlink);
    if (readAll(path) != contents) return "contents";
    return {};
}

}  // namespace sorvanto::testsupport
