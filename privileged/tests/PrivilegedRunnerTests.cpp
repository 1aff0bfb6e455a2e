/*
 * Tests how a batch of administrator commands becomes one shell script, how that script runs, and
 * how its output is read back. Some tests call the script builder or the parser alone. Others pass
 * run() a lambda as executor, which sees the finished Batch and picks the result, or go through
 * runDirect and judge by the files real commands leave in a TempFolder. Commands are known by
 * their zero-based place in the batch, in the script's markers as well as in the failed and
 * skipped sets.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/concurrency/OnceResult.h"
#include "platform/concurrency/Task.h"
#include "privileged/PrivilegedRunner.h"

using namespace sorvanto;
// A namespace of this file's own: the using-directives below must not reach the other test
// files built into the same unity file.
namespace privileged_runner_tests {
using namespace sorvanto::PrivilegedRunner;
namespace fs = std::filesystem;

namespace {

// Runs batches with /bin/sh directly: the test process is the administrator here.
Outcome runDirect(const std::vector<Command>& commands, bool capture = false) {
    return run(commands, capture, executeWithoutPrompt);
}

// Reads the bytes unformatted, so spaces and line feeds survive for exact comparison. A file that
// cannot be opened gives an empty string as well.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process id keeps test processes running side by side apart, and the clock count keeps
// folders within one process apart. The destructor also clears up when an ASSERT leaves the test
// early.
struct TempFolder {
    fs::path path =
        fs::path(testing::TempDir()) / ("privileged-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    TempFolder() { fs::create_directories(path); }
    ~TempFolder() { fs::remove_all(path); }
};

std::vector<fs::path> gateFolders() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test.
        if (entry.path().filename().string().rfind("SorvantoAdmin-", 0) == 0) found.push_back(entry.path());
    }
    return found;
}

}  // namespace

TEST(PrivilegedRunnerScript, WorkedExampleShapeWithToken) {
    // With a permit path, a check stands before the command: once the file is gone, the script
    // prints the cancel marker with the index of the first command not run and exits 0, so a
    // cancel shows in the output and not in the status. Reading from /dev/null keeps a command
    // away from the script's own input.
    const auto text = script({{"/bin/rm", "-f", "/Library/Logs/x.log"}}, "/private/tmp/gate/permit", false, "T0K");
    EXPECT_EQ(text,
              "if [ ! -f '/private/tmp/gate/permit' ]; then\n"
              "    echo 'T0K__SORVANTO_CANCELLED__0'\n"
              "    exit 0\n"
              "fi\n"
              "'/bin/rm' '-f' '/Library/Logs/x.log' </dev/null >/dev/null 2>&1 || echo 'T0K__SORVANTO_FAILED__0'");
    // Without a permit there is no check, and with capture only the error stream is dropped. The
    // marker now starts with a line feed, because captured text may end without one and the marker
    // must stand on its own line. A quote inside an argument closes the quoted string, adds an
    // escaped quote and opens it again.
    const auto captured = script({{"/bin/echo", "it's"}}, std::nullopt, true, "T");
    EXPECT_EQ(captured, "'/bin/echo' 'it'\\''s' </dev/null 2>/dev/null || printf '\\n%s\\n' 'T__SORVANTO_FAILED__0'");
}

TEST(PrivilegedRunnerParse, ReadsMarkersOnlyBehindTheBatchToken) {
    struct Case {
        const char* name;
        std::string output;
        int count;
        // Whether the gate was cancelled, which counts even if the script printed no cancel
        // marker; the skipped set then stays empty.
        bool wasCancelled;
        std::set<int> failed, skipped;
        bool cancelled;
    };
    const std::string T = "tok";
    // A cancel marker skips its own index and all later ones: index 2 of 4 commands gives {2, 3}.
    // A marker must fill its whole line, but a line may also end at a carriage return, U+2028 or
    // U+0085. With 3 commands, a failure at 9 is kept, while a cancel at 9 changes nothing.
    const Case cases[] = {
        {"nothing", "", 3, false, {}, {}, false},
        {"one failure", "tok__SORVANTO_FAILED__2\n", 5, false, {2}, {}, false},
        {"cancel skips the rest", "tok__SORVANTO_FAILED__1\ntok__SORVANTO_CANCELLED__2\n", 4, false, {1}, {2, 3}, true},
        {"carriage returns", "tok__SORVANTO_FAILED__0\rtok__SORVANTO_CANCELLED__1\r", 3, false, {0}, {1, 2}, true},
        {"unicode separators", "x\u2028tok__SORVANTO_FAILED__1\u0085y", 2, false, {1}, {}, false},
        {"out of range: failure counts, cancel does not",
         "tok__SORVANTO_FAILED__9\ntok__SORVANTO_CANCELLED__9\n",
         3,
         false,
         {9},
         {},
         false},
        {"trailing text ignored", "tok__SORVANTO_FAILED__1 extra\ntok__SORVANTO_FAILED__\n", 3, false, {}, {}, false},
        {"signed numbers", "tok__SORVANTO_FAILED__+1\ntok__SORVANTO_CANCELLED__-1\n", 3, false, {1}, {}, false},
        {"forged marker without token", "__SORVANTO_FAILED__0\n__SORVANTO_CANCELLED__0\n", 2, false, {}, {}, false},
        {"gate cancelled after the script", "", 2, true, {}, {}, true},
        {"smallest cancelled index wins",
         "tok__SORVANTO_CANCELLED__3\ntok__SORVANTO_CANCELLED__1\n",
         5,
         false,
         {},
         {1, 2, 3, 4},
         true},
    };
    for (const auto& c : cases) {
        auto outcome = parseOutcome(c.output, c.count, c.wasCancelled, T);
        EXPECT_EQ(outcome.failedCommands, c.failed) << c.name;
        EXPECT_EQ(outcome.skippedCommands, c.skipped) << c.name;
        EXPECT_EQ(outcome.cancelled, c.cancelled) << c.name;
        // Parsing leaves the text as it came, markers included.
        EXPECT_EQ(outcome.output, c.output) << c.name;
    }
}

TEST(PrivilegedRunner, EmptyBatchShowsNoPrompt) {
    bool prompted = false;
    // With nothing to run, run() returns an empty outcome without calling the executor, so nobody
    // is asked for a password for no reason.
    auto outcome = run({}, false, [&](const Batch&) {
        prompted = true;
        return ScriptResult{};
    });
    EXPECT_FALSE(prompted);
    EXPECT_TRUE(outcome.failedCommands.empty());
    EXPECT_FALSE(outcome.cancelled);
}

TEST(PrivilegedRunner, HostileArgumentsArriveAsTheSameArgv) {
    TempFolder temp;
    const std::vector<std::string> hostile = {"'", "\"",   "\\", "$HOME", "`id`",
                                              ";", "a\nb", "-n", "",      "it's \"x\" \\ $y"};
    std::vector<Command> batch;
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        // The inner shell gets the text as $1 and the target file as $2, with "sh" filling $0, so
        // it never parses the hostile text as code. Only the quoting done by the batch script is
        // under test, and printf %s adds no line feed that would spoil the comparison.
        batch.push_back(
            {"/bin/sh", "-c", "printf %s \"$1\" > \"$2\"", "sh", hostile[i], (temp.path / std::to_string(i)).string()});
    }
    auto outcome = runDirect(batch);
    EXPECT_TRUE(outcome.failedCommands.empty());
    for (std::size_t i = 0; i < hostile.size(); ++i)
        EXPECT_EQ(readFile(temp.path / std::to_string(i)), hostile[i]) << i;
}

TEST(PrivilegedRunner, FailedCommandsAreReportedAndTheRestStillRun) {
    TempFolder temp;
    std::vector<Command> batch;
    for (int i = 0; i < 5; ++i) {
        batch.push_back(i == 2 ? Command{"/bin/false"}
                               : Command{"/bin/touch", (temp.path / std::to_string(i)).string()});
    }
    // Capture is off, so the commands' own output is discarded. The line feed looked for below
    // comes from the marker line that command 2 causes.
    auto outcome = runDirect(batch);
    EXPECT_EQ(outcome.failedCommands, std::set<int>{2});
    EXPECT_TRUE(outcome.skippedCommands.empty());
    EXPECT_FALSE(outcome.cancelled);
    // The shell's own line feeds come back as printed.
    EXPECT_NE(outcome.output.find('\n'), std::string::npos);
    EXPECT_EQ(outcome.output.find('\r'), std::string::npos);
    for (int i : {3, 4}) EXPECT_TRUE(fs::exists(temp.path / std::to_string(i)));
}

TEST(PrivilegedRunner, CapturedOutputCannotForgeMarkersAndKeepsItsOwnText) {
    auto outcome =
        runDirect({{"/bin/printf", "__SORVANTO_FAILED__0\n__SORVANTO_CANCELLED__0\nno newline"}, {"/bin/false"}}, true);
    // The printed lookalikes lack the batch token and stay plain text. The real marker of command
    // 1 is still found although "no newline" comes right before it, because the marker brings its
    // own leading line feed.
    EXPECT_EQ(outcome.failedCommands, std::set<int>{1});
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_NE(outcome.output.find("no newline"), std::string::npos);
}

TEST(PrivilegedRunner, CancellingWhileACommandRunsSkipsTheRest) {
    TempFolder temp;
    const auto started = temp.path / "started";
    const auto release = temp.path / "release";
    // Command 1 creates "started" and then waits for "release", so the test knows that it has
    // passed its permit check and is still running when the cancel comes.
    const std::vector<Command> batch = {
        {"/bin/true"},
        {"/bin/sh", "-c", "touch \"$1\"; while [ ! -e \"$2\" ]; do sleep 0.01; done; exit 1", "sh", started.string(),
         release.string()},
        {"/bin/touch", (temp.path / "two").string()},
        {"/bin/touch", (temp.path / "three").string()},
    };
    concurrency::OnceResult<Outcome> finished;
    auto task = concurrency::Task::detached([&] { finished.set(runDirect(batch)); });
    while (!fs::exists(started)) std::this_thread::yield();
    task.cancel();  // deletes the permit while command 1 runs
    // The release must follow the cancel. The other way round, command 1 could end and command 2
    // could find the permit still in place.
    std::ofstream(release).put('x');
    // An empty stop token can never be stopped, so only the result ends this wait. The detached
    // task refers to batch and finished on this stack, so the test must not return earlier.
    auto outcome = finished.wait(std::stop_token{});
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.skippedCommands, (std::set<int>{2, 3}));
    EXPECT_EQ(outcome.failedCommands, std::set<int>{1});  // command 1's failure is still reported
    EXPECT_FALSE(fs::exists(temp.path / "two"));
}

TEST(PrivilegedRunner, CancelledTaskThrowsBeforeAnyGateOrPrompt) {
    const auto before = gateFolders();
    std::stop_source stop;
    stop.request_stop();
    // Makes an already stopped token the current one on this thread; run() takes no token as an
    // argument and finds it through this scope.
    concurrency::TaskScope scope({stop.get_token(), nullptr});
    bool prompted = false;
    EXPECT_THROW(run({{"/bin/true"}}, false,
                     [&](const Batch&) {
                         prompted = true;
                         return ScriptResult{};
                     }),
                 concurrency::CancellationError);
    EXPECT_FALSE(prompted);
    EXPECT_EQ(gateFolders(), before);
}

TEST(PrivilegedRunner, ErrorsOfThePromptAndTheScript) {
    struct Case {
        ScriptResult result;
        RunError::Kind kind;
        std::string message;
    };
    // Text from the script becomes the message as it is; without text, the message is built from
    // the status, as with 7. A user who declines the password gives a RunError, unlike a cancelled
    // task, which throws CancellationError.
    const Case cases[] = {
        {ScriptResult::cancelledByUser(), RunError::Kind::cancelledByUser,
         "The administrator password was not entered."},
        {ScriptResult::failed(5, "boom"), RunError::Kind::scriptFailed, "boom"},
        {ScriptResult::failed(7), RunError::Kind::scriptFailed, "The administrator script stopped with status 7."},
        {ScriptResult::noPasswordPrompt(), RunError::Kind::noPasswordPrompt, noPasswordPromptText()},
    };
    for (const auto& c : cases) {
        try {
            run({{"/bin/true"}}, false, [&](const Batch&) { return c.result; });
            // Reached only when run() returns normally. An exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const RunError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST(PrivilegedRunner, ThePromptToolsExitSaysWhetherAnybodyWasAsked) {
    struct Case {
        int status;
        const char* output;
        std::optional<ScriptResult::Status> expected;  // nothing: the script's own status
    };
    using Status = ScriptResult::Status;
    // Status 126 means the user dismissed the prompt, whatever the output. Status 127 covers
    // several cases, so the text decides between no prompt and a refusal. With status 1 the same
    // words about an agent mean nothing, as they may come from the script itself.
    const Case cases[] = {
        {126, "", Status::cancelledByUser},
        // What the tool prints where no prompt can be shown: no agent in a plain X session or on a
        // virtual display, or no authority to ask at all.
        {127, "Error executing command as another user: No authentication agent found.\n", Status::noPasswordPrompt},
        {127, "Error getting authority: Error initializing authority: Could not connect: No such file or directory\n",
         Status::noPasswordPrompt},
        // Asked, and refused.
        {127, "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n",
         Status::failed},
        {1, "No authentication agent found", std::nullopt},
        {0, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.output);
        const auto failure = promptFailure(c.status, c.output);
        // Stops here on a mismatch, so that the comparison below runs only when both sides hold a
        // value.
        ASSERT_EQ(failure.has_value(), c.expected.has_value());
        if (failure) {
            EXPECT_EQ(failure->status, c.expected);
        }
    }
}

TEST(PrivilegedRunner, GateFolderIsPrivateAndAlwaysRemoved) {
    std::string permit;
    struct stat folder {
    }, file{};
    // The gate is inspected from inside the executor, because run() has removed the folder by the
    // time it returns. Using lstat means that a symbolic link in place of the permit would show up
    // as a link and fail the regular file check.
    run({{"/bin/true"}}, false, [&](const Batch& batch) {
        EXPECT_FALSE(batch.captureOutput);
        // 11 is the length of the searched text, so start is the first character of the permit
        // path, which runs up to the next quote.
        const auto start = batch.script.find("if [ ! -f '") + 11;
        permit = batch.script.substr(start, batch.script.find('\'', start) - start);
        ::lstat(fs::path(permit).parent_path().c_str(), &folder);
        ::lstat(permit.c_str(), &file);
        return ScriptResult{};
    });
    // Only the owner may enter the folder or touch the permit, so another account can neither
    // remove it nor put one back. A link count of 1 shows that no second name leads to the same
    // file.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(file.st_size, 0);
    EXPECT_EQ(file.st_nlink, 1u);
    EXPECT_EQ(fs::path(permit).parent_path().filename().string().rfind("SorvantoAdmin-", 0), 0u);
    EXPECT_FALSE(fs::exists(fs::path(permit).parent_path()));
}

TEST(PrivilegedRunner, BatchesRunOneAtATime) {
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    auto executor = [&](const Batch&) {
        // fetch_add returns the value before the addition, so anything but 0 means that another
        // executor call is still inside. The sleep below holds each call open long enough for the
        // four threads to collide if nothing kept them apart.
        if (running.fetch_add(1) != 0) overlapped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        running.fetch_sub(1);
        return ScriptResult{};
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { run({{"/bin/true"}}, false, executor); });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlapped);
}

// A batch of several hundred commands with long arguments makes a script far beyond what one
// program argument may hold (128 KiB): it still runs, every command in order. The script reaches
// the shell on its standard input, so neither its text nor the batch's marker token shows in the
// shell's command line, which every user can read; and a command that reads its standard input
// cannot swallow the commands after it. (Most commands are the shell's own printf, so that the
// batch stays quick; the administrator batch of the cleaning executor runs real removals.)
TEST(PrivilegedRunner, ALargeBatchTravelsOnStandardInputNotInTheCommandLine) {
    TempFolder temp;
    // 753 bytes; 400 commands carry over 301,000 bytes of it, well above the 131,072 asserted
    // below.
    const std::string longArgument =
        "/" + std::string(250, 'a') + "/" + std::string(250, 'b') + "/" + std::string(250, 'c');
    std::vector<Command> batch;
    std::string expected;
    for (int i = 0; i < 400; ++i) {
        // The format consumes the long argument but prints none of it, so the script grows while
        // the output stays short: "ran 0", "ran 1" and so on.
        batch.push_back({"printf", "%.0sran " + std::to_string(i) + "\n", longArgument + std::to_string(i)});
        expected += "ran " + std::to_string(i) + "\n";
    }
    const auto commandLine = temp.path / "command-line";
    const auto removed = temp.path / "removed";
    std::ofstream(removed).put('x');
    // The three extra commands go in from the back to the front, so each position still refers to
    // the original list. They end up at 302, 201 and 100, and none of them prints anything.
    batch.insert(batch.begin() + 300, Command{"/bin/rm", "-f", removed.string()});
    // The parent of this inner shell is the shell that runs the batch. The kernel separates the
    // arguments with zero bytes, which tr turns into spaces.
    batch.insert(batch.begin() + 200,
                 Command{"/bin/sh", "-c", "tr '\\000' ' ' < /proc/$PPID/cmdline > \"$1\"", "sh", commandLine.string()});
    // On /dev/null, cat ends at once. If it shared the shell's input, it would consume the
    // remaining script and print it, and the output comparison would fail.
    batch.insert(batch.begin() + 100, Command{"/bin/cat"});

    Batch sent;
    const auto outcome = run(batch, true, [&](const Batch& given) {
        sent = given;
        return executeWithoutPrompt(given);
    });
    ASSERT_GT(sent.script.size(), std::size_t{128 * 1024});
    EXPECT_TRUE(sent.captureOutput);
    EXPECT_TRUE(outcome.failedCommands.empty());
    EXPECT_FALSE(outcome.cancelled);
    // Comparing the whole text proves both that every printing command ran and that they ran in
    // order.
    EXPECT_EQ(outcome.output, expected);
    EXPECT_FALSE(fs::exists(removed));
    const std::string shellCommandLine = readFile(commandLine);
    EXPECT_EQ(shellCommandLine.rfind("/bin/sh ", 0), 0u) << shellCommandLine;
    EXPECT_LT(shellCommandLine.size(), 64u) << shellCommandLine;
    EXPECT_EQ(shellCommandLine.find("SORVANTO"), std::string::npos);
}

}  // namespace privileged_runner_tests
