#pragma once
// Runs a batch of commands as root behind one administrator prompt: the only place where the
// application obtains administrator rights. Every command is guarded by a cancellation permit
// and followed by a failure marker; one batch runs at a time for the whole process.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanto::PrivilegedRunner {

using Command = std::vector<std::string>;

struct Outcome {
    std::set<int> failedCommands;
    // The script's whole standard output, as the shell printed it.
    std::string output;
    bool cancelled = false;
    // Every index from the first cancelled one to the end of the batch.
    std::set<int> skippedCommands;
};

// One batch as an executor receives it: the shell script and whether the script keeps its
// commands' own standard output (it routes that itself; markers are printed either way).
struct Batch {
    std::string script;
    bool captureOutput = false;
};

// What one execution of a batch returns.
struct ScriptResult {
    enum class Status {
        ran,               // the script ran to its end; `output` is its standard output
        cancelledByUser,   // the user dismissed the password prompt
        noPasswordPrompt,  // no password prompt could be shown, so nobody was asked
        failed,            // the rights were refused or the shell itself failed
    };
    Status status = Status::ran;
    std::string output;
    // When it failed: the exit status of the shell or of the prompt tool, and what it said.
    int exitStatus = 0;
    std::optional<std::string> message;

    static ScriptResult ran(std::string output) { return {Status::ran, std::move(output), 0, std::nullopt}; }
    static ScriptResult cancelledByUser() { return {Status::cancelledByUser, "", 0, std::nullopt}; }
    static ScriptResult noPasswordPrompt() { return {Status::noPasswordPrompt, "", 0, std::nullopt}; }
    static ScriptResult failed(int exitStatus, std::optional<std::string> message = std::nullopt) {
        return {Status::failed, "", exitStatus, std::move(message)};
    }
};

class RunError : public std::runtime_error {
public:
    enum class Kind { scriptFailed, cancelledByUser, noPasswordPrompt };
    static RunError scriptFailed(const std::string& message) { return RunError(Kind::scriptFailed, message); }
    static RunError cancelledByUser();
    // Its text is noPasswordPromptText().
    static RunError noPasswordPrompt();
    Kind kind() const { return kind_; }

private:
    RunError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
};

// What the user is told when no password prompt can be shown: the step needed administrator
// rights and nobody could be asked for them.
std::string noPasswordPromptText();

// The per-batch permit: an empty, user-only file in a private folder of the user's temporary
// folder. Cancelling deletes the permit, and a running script stops before its next command.
class CancellationGate {
public:
    // Throws std::system_error when the folder or the permit cannot be created.
    CancellationGate();
    CancellationGate(const CancellationGate&) = delete;
    CancellationGate& operator=(const CancellationGate&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    const std::string& permitPath() const { return permitPath_; }

    void cancel();
    bool isCancelled() const;
    // Removes the folder. Dropping a gate does not.
    void cleanup();

    // Runs `body` under the gate's lock, so that it is ordered against cancel().
    template <typename Fn>
    auto locked(Fn body) const {
        std::lock_guard lock(mutex_);
        return body(cancelled_);
    }

private:
    std::filesystem::path directory_;
    std::string permitPath_;
    mutable std::mutex mutex_;
    bool cancelled_ = false;
};

using Executor = std::function<ScriptResult(const Batch& batch)>;

// The marker texts, printed on their own lines after a per-batch token that command output
// cannot know, so that no command's output can forge a failure or a cancellation.
inline constexpr const char* kFailedMarker = "__SORVANTO_FAILED__";
inline constexpr const char* kCancelledMarker = "__SORVANTO_CANCELLED__";

// Runs the batch and returns its outcome. Throws CancellationError when the task was cancelled
// before the batch started, RunError for a refused prompt or a failed script.
Outcome run(const std::vector<Command>& commands, bool captureOutput, Executor executor = {});

// The batch as one shell script. `token` prefixes every marker line.
std::string script(const std::vector<Command>& commands, const std::optional<std::string>& cancellationPath,
                   bool captureOutput, const std::string& token);

// Reads failed and cancelled indexes from marker lines that begin with `token`.
Outcome parseOutcome(const std::string& output, int commandCount, bool wasCancelled, const std::string& token);
std::set<int> parseFailures(const std::string& output, const std::string& token);

// Splits text into lines at every newline character (line feed, vertical tab, form feed,
// carriage return, CR LF, U+0085, U+2028, U+2029), dropping empty lines.
std::vector<std::string_view> splitLines(std::string_view text);

// What the system's prompt tool (pkexec) means by its exit: status 126 the user dismissed the
// prompt; 127 with the tool saying that no authentication agent or no authority is there, no
// prompt could be shown; any other 127 a refusal. Nothing for every other status, which is the
// script's own.
std::optional<ScriptResult> promptFailure(int status, const std::string& output);

// The live executor: runs the batch as root behind the system's administrator prompt:
// `pkexec /bin/sh -s` with the script on its standard input, so that no size limit of a program
// argument applies and the script (with its marker token) never shows in the process list. Each
// command of the script reads /dev/null.
ScriptResult executeWithPrompt(const Batch& batch);
// Whether the system's prompt tool that executeWithPrompt starts is installed.
bool hasPromptTool();

// Runs the batch the same way without asking for rights (`/bin/sh -s`, the script on standard
// input), as the current user: what tests use (they run as root in CI) and what a root process
// could use.
ScriptResult executeWithoutPrompt(const Batch& batch);

}  // namespace sorvanto::PrivilegedRunner
