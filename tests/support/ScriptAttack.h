#pragma once
// Attacks on the scripts root runs, made by a process of the user between two of their commands.
//
// A script is run as it would be run as root, with every "/bin/sh -c" of its command (the guard's
// and the command it wraps) replaced by bash in POSIX mode with a hook before each simple command
// of every shell of the script (subshells and command substitutions included). At a chosen step
// the hook runs the attack as the attacker (below) and waits for it to finish before the command
// runs: no timing, every step is reached by its number.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace sorvanto::testsupport {

// The user an attack runs as: 65534 when the test runs as root, else the test's own user.
uid_t attackerUser();
gid_t attackerGroup();

// A second local account, neither root nor the attacker: 65533 when the test runs as root;
// without root there is none (0 is returned, and a test leaves out what needs it).
uid_t secondAccount();

// Whether the attacker can change the file or folder itself: owns it, or may write it (by its
// mode bits for another user than the test's own).
bool attackerCanChange(const std::string& path);

// Hands `path` (and, when `recursive`, everything under it, links themselves) to the attacker;
// nothing to do when the test is not root.
void giveToAttacker(const std::string& path, bool recursive = false);

// Makes every folder from "/" down to `path` passable (o+x) so that the attacker can reach it.
void openPathToAttacker(const std::string& path);

struct HookedRun {
    int status = -1;
    std::string output;
    // The command of each step, in order (line feeds shown as spaces).
    std::vector<std::string> steps;
    // The step before which the attack ran (0: it never ran) and its exit status: 0 when it did
    // all it meant to, before root went on.
    int attackedStep = 0;
    int attackStatus = -1;
    // The run did not end within its limit, and it was killed with every process of its group:
    // a step that waits for ever (on a FIFO, say) fails the test instead of stalling it.
    bool timedOut = false;
};

// How long one hooked run may take before it counts as hung: far longer than any script of the
// table takes on a loaded machine.
inline constexpr std::chrono::seconds kHookedRunLimit{120};

// Runs `argv` with the hook. `attackAt` is the 1-based step before which `attack` (/bin/sh text)
// runs as the attacker; 0 runs no attack by number. A non-empty `before` (a shell pattern) runs
// the attack instead before the first command whose text it matches.
HookedRun runHooked(const std::vector<std::string>& argv, int attackAt = 0, const std::string& attack = {},
                    const std::string& before = {});

// Runs `argv` with the hook, the attack before the `occurrence`-th (1-based) step whose command is
// exactly `step` as HookedRun::steps shows it: the same point of the script however often a
// loop before it ran (one over the running processes, say).
HookedRun runHookedBefore(const std::vector<std::string>& argv, const std::string& step, int occurrence,
                          const std::string& attack, std::chrono::seconds limit = kHookedRunLimit);

// Shell text that, as the attacker, moves `path` aside (to "<path>.aside") when something is there
// and puts a link to `target` in its place. It ends with a non-zero status when the link is not in
// place (where the attacker may not change the folder); several of them joined by
// `allOf` stop at the first that fails.
std::string swapForLink(const std::string& path, const std::string& target);
std::string allOf(const std::vector<std::string>& attacks);

// Shell text that, as the attacker, moves `path` aside as swapForLink does and puts in its place a
// FIFO (swapForFifo), a new folder holding only an empty file named kPlantedMarker (swapForFolder),
// or the folder `folder`, which must lie in the same folder as `path` (swapForFolderFrom: a
// rename within one folder, which needs no right on the folder renamed). Each ends with a non-zero
// status when its swap is not in place.
inline constexpr const char* kPlantedMarker = "sorvanto-planted-folder";
std::string swapForFifo(const std::string& path);
std::string swapForFolder(const std::string& path);
std::string swapForFolderFrom(const std::string& path, const std::string& folder);

// The folder of this process's trees on `base` ("/tmp", "/dev/shm"): made on first use, held for
// the life of the process and removed when it ends. A run killed before it could remove its
// folders leaves them unheld: the next run on the machine removes them when it makes its own.
std::string runFolder(const std::string& base);

// A root-only canary: a file owned by root of mode 0600 (the test's user and 0600 when the test
// is not root) in a folder of its own, with its contents; and whether it is unchanged.
struct Canary {
    std::string path;
    std::string contents;
    mode_t mode = 0600;
    uid_t owner = 0;
    // The canary file inside `folder`, which must exist.
    static Canary make(const std::string& folder);
    // Empty when unchanged, else what changed.
    std::string change() const;
};

}  // namespace sorvanto::testsupport
