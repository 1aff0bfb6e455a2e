#include "tests/support/ScriptAttack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/ShellQuote.h"
#include "tests/support/Subprocess.h"

namespace sorvanto::testsupport {

namespace {

// Read by every bash the run starts (BASH_ENV): POSIX mode first, then the hook. Every shell of
// the run counts its simple commands in one file (subshells and command substitutions included:
// the parent waits for them; only the parts of a pipeline run side by side, and there the order
// of their steps is whichever the system gives). The attack runs once, at the first step at or
// after the chosen one (or matching the pattern).
constexpr const char* kHook = R"(set -o posix
set -T
__sorvanto_hook() {
    local step=0 attack=0
    read -r step <"$SORVANTO_HOOK_DIR/count" || step=0
    step=$((step + 1))
    printf '%s\n' "$step" >|"$SORVANTO_HOOK_DIR/count"
    printf '%s\n' "${BASH_COMMAND//$'\n'/ }" >>"$SORVANTO_HOOK_DIR/steps"
    [ -d "$SORVANTO_HOOK_DIR/attacked" ] && return 0
    [ "$SORVANTO_HOOK_AT" -gt 0 ] && [ "$step" -ge "$SORVANTO_HOOK_AT" ] && attack=1
    if [ -n "$SORVANTO_HOOK_BEFORE" ]; then
        case "$BASH_COMMAND" in $SORVANTO_HOOK_BEFORE) attack=1 ;; esac
    fi
    [ "$attack" = 1 ] || return 0
    /bin/mkdir "$SORVANTO_HOOK_DIR/attacked" 2>/dev/null || return 0
    /usr/bin/env -C / $SORVANTO_ATTACKER /bin/sh -c "$SORVANTO_ATTACK" </dev/null >/dev/null 2>&1 3<&- 4<&- 5<&-
}
trap __sorvanto_hook DEBUG
)";

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

uid_t attackerUser() { return ::geteuid() == 0 ? 65534 : ::geteuid(); }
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

HookedRun runHooked(const std::vector<std::string>& argv, int attackAt, const std::string& attack,
                    const std::string& before) {
    // The counter is rewritten at every step: on a memory file system, since some disk file
    // systems flush a file that is truncated and written again.
    std::string folderTemplate =
        ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/sorvanto-hook.XXXXXX" : "/tmp/sorvanto-hook.XXXXXX";
    if (::mkdtemp(folderTemplate.data()) == nullptr) throw std::runtime_error("runHooked: no folder");
    const std::string folder = folderTemplate;
    std::ofstream(folder + "/hook") << kHook;
    std::ofstream(folder + "/count") << "0\n";
    std::ofstream(folder + "/steps") << "";

    std::vector<std::string> command{"/usr/bin/env",
                                     "BASH_ENV=" + folder + "/hook",
                                     "SORVANTO_HOOK_DIR=" + folder,
                                     "SORVANTO_HOOK_AT=" + std::to_string(attackAt),
                                     "SORVANTO_ATTACK=" + attack,
                                     "SORVANTO_HOOK_BEFORE=" + before};
    command.push_back(::geteuid() == 0
                          ? "SORVANTO_ATTACKER=/usr/bin/setpriv --reuid=" + std::to_string(attackerUser()) +
                                " --regid=" + std::to_string(attackerGroup()) + " --clear-groups"
                          : "SORVANTO_ATTACKER=");
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const bool shell = argv[i] == "/bin/sh" && i + 1 < argv.size() && argv[i + 1] == "-c";
        command.push_back(shell ? "/bin/bash" : argv[i]);
    }
    HookedRun run;
    const auto result = runTool(command);
    run.status = result.exitStatus;
    run.output = result.output;
    std::istringstream steps(readAll(folder + "/steps"));
    for (std::string line; std::getline(steps, line);) run.steps.push_back(line);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return run;
}

std::string swapForLink(const std::string& path, const std::string& target) {
    const std::string quoted = shellQuote(path);
    return "{ { [ ! -e " + quoted + " ] && [ ! -L " + quoted + " ]; } || /bin/mv -T -- " + quoted + " " +
           shellQuote(path + ".aside") + "; } && /bin/ln -s -- " + shellQuote(target) + " " + quoted + "\n";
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
