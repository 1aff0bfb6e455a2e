#pragma once
// Running a tool from a test: an argument vector (never a shell line), its standard output
// captured.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace sorvanto::testsupport {

struct ToolResult {
    int exitStatus = -1;  // -1 when the tool could not start or did not exit normally
    std::string output;   // standard output
};

// Runs argv[0] (looked up in PATH) with the arguments, standard error discarded.
ToolResult runTool(const std::vector<std::string>& argv);

// Runs `work` in a forked child that has dropped to the unprivileged user and group 65534 with
// no supplementary groups (when the test runs as root; otherwise as the current user), and
// returns the child's exit status, or -1 when it did not exit normally. `work` returns the
// status; it must not rely on other threads of the test.
int runUnprivileged(int (*work)(void* context), void* context);

template <typename Fn>
int runUnprivileged(Fn&& fn) {
    using Callable = std::remove_reference_t<Fn>;
    return runUnprivileged([](void* context) { return (*static_cast<Callable*>(context))(); },
                           const_cast<void*>(static_cast<const void*>(&fn)));
}

// Runs `work` in a forked child (as the test's own user) and says whether it returned within
// `limitMilliseconds`; a child still running then is killed. For a read that must never block:
// on a fault the test fails instead of hanging. An exception `work` lets out counts as returning.
bool returnsWithin(int (*work)(void* context), void* context, int limitMilliseconds);

template <typename Fn>
bool returnsWithin(Fn&& fn, int limitMilliseconds = 10000) {
    using Callable = std::remove_reference_t<Fn>;
    return returnsWithin(
        [](void* context) {
            (*static_cast<Callable*>(context))();
            return 0;
        },
        const_cast<void*>(static_cast<const void*>(&fn)), limitMilliseconds);
}

// The crontab of the unprivileged user 65534 is the machine's, shared with every other test and
// test run: a test that writes it through the system's crontab program holds this lock while it
// does (a lock on a file in /tmp, so that runs of other build trees wait too), and its binary is
// registered in CTest with RESOURCE_LOCK crontab_nobody, so that CTest never starts two of them
// at once. Throws when the lock file cannot be opened or locked.
class NobodyCrontabLock {
public:
    NobodyCrontabLock();
    ~NobodyCrontabLock();
    NobodyCrontabLock(const NobodyCrontabLock&) = delete;
    NobodyCrontabLock& operator=(const NobodyCrontabLock&) = delete;

private:
    int fd_ = -1;
};

// A copy of a program or script of the checkout or the build folder that the unprivileged user can
// read and run. A test that drops privileges before it runs such a file runs this copy: a checkout
// (and the build folder in it) may lie inside a private folder, such as a clone under a home of
// mode 0700, where that user cannot even reach the original.
//
// The copy lies at <folder>/<name> in a fresh folder of its own, owned by the test's user (root in
// CI) and writable by nobody else, so no other user can swap it; its folders are 0755, the file
// 0755 when the original is executable and 0644 otherwise. `name` may hold folders
// ("scripts/install", for a script that finds its siblings through "..") and defaults to the
// original's base name. The folder goes with the object.
class ReadableCopy {
public:
    explicit ReadableCopy(const std::string& original, std::string_view name = {});
    ~ReadableCopy();
    ReadableCopy(const ReadableCopy&) = delete;
    ReadableCopy& operator=(const ReadableCopy&) = delete;

    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::string path_;
    pid_t owner_ = -1;  // only the process that made the copy removes it, never a forked child
};

// One ReadableCopy per original (and name) for the whole test run, made on first use and removed
// when the test binary exits: for fixtures that run the same program of the build folder as the
// user in many tests. Returns the copy's path.
std::string sharedReadableCopy(const std::string& original, std::string_view name = {});

}  // namespace sorvanto::testsupport
