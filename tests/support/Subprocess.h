#pragma once
// Running a tool from a test: an argument vector (never a shell line), its standard output
// captured.

#include <string>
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

}  // namespace sorvanto::testsupport
