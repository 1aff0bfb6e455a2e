/*
 * Turns a list of commands into one shell script, has a shell run it with administrator rights and
 * reads back from its output which commands failed or were skipped. run draws a token, creates the
 * permit, builds the script and queues a job; the job calls the executor and parses the marker
 * lines, while the calling thread waits and then removes the permit's folder. The gate is shared
 * by the caller, its stop callback and the job, so cancelling and cleaning up take its lock.
 * script and parseOutcome must agree on token, markers and indexes.
 */
#include "privileged/PrivilegedRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "model/SafetyGuard.h"
#include "platform/Localization.h"
#include "platform/ShellQuote.h"
#include "platform/Uuid.h"
#include "platform/concurrency/OnceResult.h"
#include "platform/concurrency/SerialQueue.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/CommandRunner.h"

namespace sorvanto::PrivilegedRunner {

namespace {

// A function-local static is initialized once even when several threads arrive together, so all
// batches meet in the same queue.
concurrency::SerialQueue& queue() {
    static concurrency::SerialQueue shared("com.quendrel.Sorvanto.privileged");
    return shared;
}

// Long enough for any password prompt and batch; the permit, not the limit, is how a batch stops.
constexpr double kScriptTimeLimit = 24 * 60 * 60;

constexpr const char* kPromptTool = "/usr/bin/pkexec";

std::string batchToken() {
    std::string token = platform::Uuid::make();
    token.erase(std::remove(token.begin(), token.end(), '-'), token.end());
    return token;
}

// A failing command prints a marker and the printing succeeds, so the line ends with status 0 and
// the script goes on. Index 2 with token T prints T__SORVANTO_FAILED__2. With captured output the
// marker starts with a line break, since a command's last output may lack one and the marker would
// then sit in the middle of a line.
std::string commandLine(const Command& command, int index, bool captureOutput, const std::string& token) {
    std::string line;
    for (const auto& text : command) {
        if (!line.empty()) line += ' ';
        line += shellQuote(text);
    }
    const std::string marker = shellQuote(token + kFailedMarker + std::to_string(index));
    line += captureOutput ? " </dev/null 2>/dev/null || printf '\\n%s\\n' " + marker
                          : " </dev/null >/dev/null 2>&1 || echo " + marker;
    return line;
}

std::string cancelLine(int index, bool captureOutput, const std::string& token) {
    const std::string marker = shellQuote(token + kCancelledMarker + std::to_string(index));
    return captureOutput ? "printf '\\n%s\\n' " + marker : "echo " + marker;
}

}  // namespace

// The views point into `text`, which has to outlive them. In "a\r\n\nb" the CR LF pair is cut as
// one break, the next line feed closes an empty line that is dropped, and the result is "a" and
// "b".
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0, i = 0;
    auto cut = [&](std::size_t end, std::size_t next) {
        if (end > start) result.push_back(text.substr(start, end - start));
        start = next;
        i = next;
    };
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\v' || c == '\f') {
            cut(i, i + 1);
        } else if (c == '\r') {
            cut(i, i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            cut(i, i + 2);
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            cut(i, i + 3);
        } else {
            ++i;
        }
    }
    cut(text.size(), text.size());
    return result;
}

namespace {

// An optional sign then digits, the whole text.
std::optional<long long> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars accepts a minus sign itself, so without this check "+-5" would pass as a number.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

// The indexes of marker lines of one kind.
std::vector<long long> markerIndexes(const std::string& output, const std::string& token, std::string_view marker) {
    std::vector<long long> indexes;
    const std::string prefix = token + std::string(marker);
    for (auto line : splitLines(output)) {
        if (line.substr(0, prefix.size()) != prefix) continue;
        if (auto index = decimal(line.substr(prefix.size()))) indexes.push_back(*index);
    }
    return indexes;
}

ScriptResult runShell(const Batch& batch, const std::vector<std::string>& launcher) {
    // The script goes to the shell on its standard input: one program argument holds at most
    // 128 KiB, and every user can read a process's arguments while it runs. Every command of the
    // script reads /dev/null instead, so none of them can take the rest of the script.
    std::vector<std::string> arguments(launcher.begin() + 1, launcher.end());
    arguments.push_back("-s");
    auto result = CommandRunner::runWithInput(launcher.front(), arguments, batch.script, kScriptTimeLimit);
    // A failed command does not change the status, since its marker is printed in its place; such
    // failures are read from the output later.
    if (result.status == 0) return ScriptResult::ran(std::move(result.output));
    // 126 and 127 have their special meaning only when pkexec was the launcher; a plain shell uses
    // the same numbers for commands it cannot run.
    if (launcher.front() == kPromptTool) {
        if (auto failure = promptFailure(result.status, result.output)) return *failure;
    }
    std::optional<std::string> message;
    if (!result.output.empty()) message = result.output;
    return ScriptResult::failed(result.status, message);
}

// Every translation has to keep %1: without it find gives npos and replace throws
// std::out_of_range. The number goes in after translation, so the translated text may place it
// anywhere.
std::string stoppedText(int status) {
    std::string text = tr("The administrator script stopped with status %1.");
    text.replace(text.find("%1"), 2, std::to_string(status));
    return text;
}

}  // namespace

std::optional<ScriptResult> promptFailure(int status, const std::string& output) {
    if (status == 126) return ScriptResult::cancelledByUser();
    if (status != 127) return std::nullopt;
    // Without an authentication agent in the session (a plain X session, a virtual display) or
    // without the authority itself, nobody was asked: say that, not that rights were refused.
    if (output.find("No authentication agent found") != std::string::npos ||
        output.find("Error getting authority") != std::string::npos) {
        return ScriptResult::noPasswordPrompt();
    }
    return ScriptResult::failed(127, tr("The administrator rights could not be obtained."));
}

std::string noPasswordPromptText() {
    return tr(
        "No password prompt is available on this desktop, so steps that need administrator rights could not run. "
        "Start the desktop's authentication agent (polkit) or log in to a full desktop session, then try again.");
}

RunError RunError::noPasswordPrompt() { return RunError(Kind::noPasswordPrompt, noPasswordPromptText()); }

RunError RunError::cancelledByUser() {
    return RunError(Kind::cancelledByUser, tr("The administrator password was not entered."));
}

// mkdir fails if the name is already taken, and O_EXCL asks the same of the permit. errno is saved
// before the folder is removed, because the removal may change it. The constructor removes the
// folder itself on failure, since the caller gets no gate on which to call cleanup().
CancellationGate::CancellationGate() {
    const std::string temporary = SafetyGuard::resolveFully(std::filesystem::temp_directory_path().string());
    directory_ = std::filesystem::path(temporary) / ("SorvantoAdmin-" + platform::Uuid::make());
    permitPath_ = SafetyGuard::normalize((directory_ / "permit").string());
    if (::mkdir(directory_.c_str(), 0700) != 0) {
        throw std::system_error(errno, std::generic_category(), directory_.string());
    }
    const int fd = ::open(permitPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno ? errno : EIO;
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        throw std::system_error(error, std::generic_category(), permitPath_);
    }
    ::close(fd);
}

// Flag and permit change under one lock, so code inside locked() sees both as before or both as
// after. Calling it again is harmless: the permit is already gone and the result of unlink is not
// used.
void CancellationGate::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    ::unlink(permitPath_.c_str());
}

bool CancellationGate::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void CancellationGate::cleanup() {
    std::lock_guard lock(mutex_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

// With a cancellation path, each command gets its own permit check in front, the first one
// included. If the permit goes while command 1 of 4 runs, that command finishes, the check before
// command 2 prints the cancelled marker with index 2 and the shell exits with 0, so the output
// still reaches the parser.
std::string script(const std::vector<Command>& commands, const std::optional<std::string>& cancellationPath,
                   bool captureOutput, const std::string& token) {
    std::string text;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const int index = static_cast<int>(i);
        if (i > 0) text += '\n';
        if (cancellationPath) {
            text += "if [ ! -f " + shellQuote(*cancellationPath) + " ]; then\n";
            text += "    " + cancelLine(index, captureOutput, token) + "\n";
            text += "    exit 0\n";
            text += "fi\n";
        }
        text += commandLine(commands[i], index, captureOutput, token);
    }
    return text;
}

std::set<int> parseFailures(const std::string& output, const std::string& token) {
    std::set<int> failed;
    for (long long index : markerIndexes(output, token, kFailedMarker)) {
        if (index >= INT32_MIN && index <= INT32_MAX) failed.insert(static_cast<int>(index));
    }
    return failed;
}

Outcome parseOutcome(const std::string& output, int commandCount, bool wasCancelled, const std::string& token) {
    Outcome outcome;
    outcome.output = output;
    outcome.failedCommands = parseFailures(output, token);
    std::optional<long long> firstCancelled;
    for (long long index : markerIndexes(output, token, kCancelledMarker)) {
        // The smallest index inside the batch counts: with 4 commands, marker 2 makes 2 and 3
        // skipped, and an index of 4 or more is ignored.
        if (index >= 0 && index < commandCount && (!firstCancelled || index < *firstCancelled)) firstCancelled = index;
    }
    if (firstCancelled) {
        for (int i = static_cast<int>(*firstCancelled); i < commandCount; ++i) outcome.skippedCommands.insert(i);
    }
    // A cancel that comes after the last permit check leaves no marker, so the flag alone can make
    // the outcome cancelled with nothing skipped.
    outcome.cancelled = firstCancelled.has_value() || wasCancelled;
    return outcome;
}

ScriptResult executeWithPrompt(const Batch& batch) { return runShell(batch, {kPromptTool, "/bin/sh"}); }

bool hasPromptTool() { return ::access(kPromptTool, X_OK) == 0; }

ScriptResult executeWithoutPrompt(const Batch& batch) { return runShell(batch, {"/bin/sh"}); }

Outcome run(const std::vector<Command>& commands, bool captureOutput, Executor executor) {
    concurrency::checkCancellation();
    if (commands.empty()) return Outcome{};
    if (!executor) executor = executeWithPrompt;

    const std::string token = batchToken();
    // Built before the gate, so that a command that cannot be quoted leaves nothing behind.
    (void)script(commands, std::nullopt, captureOutput, token);
    auto gate = std::make_shared<CancellationGate>();
    const Batch batch{script(commands, gate->permitPath(), captureOutput, token), captureOutput};
    const int count = static_cast<int>(commands.size());

    auto result = std::make_shared<concurrency::OnceResult<Outcome>>();
    {
        // Runs at once if the stop was already requested, so a cancel between the first check and
        // this line still removes the permit, and the job queued next sees the flag.
        std::stop_callback onCancel(concurrency::currentTask().stop, [gate] { gate->cancel(); });
        queue().async([gate, result, executor, batch, token, count] {
            // The batch may have waited behind another one; a cancel in that time, or a permit
            // that is no longer a regular file, ends it before the executor is called.
            const bool proceed = gate->locked([&](bool cancelled) {
                struct stat info;
                return !cancelled && ::lstat(gate->permitPath().c_str(), &info) == 0 && S_ISREG(info.st_mode);
            });
            if (!proceed) {
                result->fail(std::make_exception_ptr(concurrency::CancellationError()));
                return;
            }
            try {
                const ScriptResult outcome = executor(batch);
                const bool cancelled = gate->isCancelled();
                using Status = ScriptResult::Status;
                // Tested before the flag, so a script that stopped halfway gives its caller the
                // failed and skipped indexes instead of a bare CancellationError. After that, a
                // cancelled task counts for more than a dismissed prompt.
                if (outcome.status == Status::ran) {
                    result->set(parseOutcome(outcome.output, count, cancelled, token));
                } else if (cancelled) {
                    result->fail(std::make_exception_ptr(concurrency::CancellationError()));
                } else if (outcome.status == Status::cancelledByUser) {
                    result->fail(std::make_exception_ptr(RunError::cancelledByUser()));
                } else if (outcome.status == Status::noPasswordPrompt) {
                    result->fail(std::make_exception_ptr(RunError::noPasswordPrompt()));
                } else {
                    result->fail(std::make_exception_ptr(
                        RunError::scriptFailed(outcome.message.value_or(stoppedText(outcome.exitStatus)))));
                }
            } catch (...) {
                // Handed to the waiting caller, which rethrows it.
                result->fail(std::current_exception());
            }
        });
        try {
            // Waits with an empty stop token, so a cancelled caller stays until the job has
            // delivered its result, and the permit's folder goes only then. Dropping the gate
            // would leave the folder behind, so both ways out clean up.
            Outcome outcome = result->wait(std::stop_token{});
            gate->cleanup();
            return outcome;
        } catch (...) {
            gate->cleanup();
            throw;
        }
    }
}

}  // namespace sorvanto::PrivilegedRunner
