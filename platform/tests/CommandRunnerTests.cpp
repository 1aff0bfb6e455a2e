#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "platform/Utf8.h"
#include "platform/concurrency/OnceResult.h"
#include "platform/concurrency/Task.h"
#include "platform/CommandRunner.h"

using namespace sorvanto;
using namespace std::chrono_literals;

namespace {

CommandRunner::Result sh(const std::string& script, double timeout = 10) {
    return CommandRunner::run("/bin/sh", {"-c", script}, timeout);
}

// A pipe a child script names as "$0" and writes one line to once it reached the point a test
// waits for: the test then acts on that event, however slowly the child got there.
class ReadySignal {
public:
    ReadySignal() : path_(testing::TempDir() + "/command-runner-ready-" + std::to_string(::getpid())) {
        ::unlink(path_.c_str());
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
        // Opened without waiting for the writer; poll() then waits for its line.
        fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
    }
    ~ReadySignal() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    // Whether the child wrote its line within the limit.
    bool wait(std::chrono::seconds limit = 30s) const {
        pollfd pfd{fd_, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
            if (ready > 0 && (pfd.revents & POLLIN)) return true;
            if (ready < 0 && errno != EINTR) return false;
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

TEST(CommandRunner, ChoosesBetweenStandardOutputAndStandardError) {
    struct Case {
        const char* script;
        int status;
        const char* output;
    };
    const Case cases[] = {
        {"printf out", 0, "out"},
        {"printf err >&2", 0, ""},  // stderr alone with success is dropped
        {"printf out; printf err >&2; exit 3", 3, "out"},
        {"printf err >&2; exit 4", 4, "err"},            // nothing on stdout: stderr stands in
        {"printf '  spaced\\n\\n'", 0, "  spaced\n\n"},  // nothing trimmed
    };
    for (const auto& c : cases) {
        auto result = sh(c.script);
        EXPECT_EQ(result.status, c.status) << c.script;
        EXPECT_EQ(result.output, c.output) << c.script;
    }
}

TEST(CommandRunner, ArgumentsReachTheToolUnchanged) {
    const std::vector<std::string> hostile = {"a b",        "'quoted'", "\"double\"", "$HOME",      "`id`",
                                              "; rm -rf /", "-n",       "",           "line\nbreak"};
    std::vector<std::string> arguments = {"-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh"};
    arguments.insert(arguments.end(), hostile.begin(), hostile.end());
    auto result = CommandRunner::run("/bin/sh", arguments, 10);
    std::string expected;
    for (const auto& a : hostile) expected += "[" + a + "]";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, expected);
}

TEST(CommandRunner, MissingProgramGivesMinusOneAndAReason) {
    auto result = CommandRunner::run("/nonexistent/tool", {}, 5);
    EXPECT_EQ(result.status, -1);
    EXPECT_NE(result.output.find("No such file"), std::string::npos) << result.output;
}

TEST(CommandRunner, TimeLimitStopsTheChildAndKeepsWhatItWrote) {
    const auto start = std::chrono::steady_clock::now();
    // A TERM that comes before the child wrote (a stalled start) waits until it did: the child
    // then ends by that TERM all the same.
    auto result =
        sh("trap 'pending=1' TERM; printf before; trap - TERM; [ -z \"$pending\" ] || kill -TERM $$; "
           "exec sleep 30",
           1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(result.status, 15);  // ended by SIGTERM
    EXPECT_EQ(result.output, "before");
}

TEST(CommandRunner, ZeroOrNegativeLimitStopsAtOnce) {
    for (double limit : {0.0, -1.0}) {
        const auto start = std::chrono::steady_clock::now();
        auto result = sh("exec sleep 30", limit);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        EXPECT_NE(result.status, 0);
    }
}

// The stop is asked for once the child ignores TERM (a time limit could come before its trap
// was set, on a stalled machine); a time limit and a cancellation stop a child the same way.
TEST(CommandRunner, ChildIgnoringTerminateIsKilledHalfASecondLater) {
    ReadySignal ready;
    concurrency::OnceResult<CommandRunner::Result> finished;
    auto task = concurrency::Task::detached([&] {
        finished.set(CommandRunner::run(
            "/bin/sh",
            {"-c", "trap '' TERM; printf stubborn; echo >\"$0\"; while :; do sleep 0.05; done", ready.path()}, 60));
    });
    ASSERT_TRUE(ready.wait()) << "the child never set its trap";
    const auto start = std::chrono::steady_clock::now();
    task.cancel();
    auto result = finished.waitUntil(std::chrono::steady_clock::now() + 30s, std::stop_token{});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result.has_value());
    EXPECT_GE(elapsed, 500ms);
    EXPECT_EQ(result->status, 9);
    EXPECT_EQ(result->output, "stubborn");
}

TEST(CommandRunner, CancellationStopsARunningChild) {
    ReadySignal ready;
    concurrency::OnceResult<CommandRunner::Result> finished;
    auto task = concurrency::Task::detached([&] {
        finished.set(CommandRunner::run("/bin/sh", {"-c", "echo >\"$0\"; exec sleep 30", ready.path()}, 60));
    });
    // Cancel only once the child certainly runs; cancelling before the start is tested apart.
    ASSERT_TRUE(ready.wait()) << "the child never started";
    task.cancel();
    auto result = finished.waitUntil(std::chrono::steady_clock::now() + 30s, std::stop_token{});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 15);
}

TEST(CommandRunner, CancelledBeforeStartDoesNotStart) {
    std::stop_source stop;
    stop.request_stop();
    concurrency::TaskScope scope({stop.get_token(), nullptr});
    auto marker = testing::TempDir() + "/command-runner-started";
    std::remove(marker.c_str());
    auto result = CommandRunner::run("/bin/touch", {marker}, 5);
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.output, "The operation was cancelled.");
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

TEST(CommandRunner, LargeOutputNeverBlocksThePipe) {
    auto result = sh("head -c 1000000 /dev/zero | tr '\\0' x");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.size(), 1000000u);
}

// Input far larger than any pipe or socket buffer while the child echoes it back: writing and
// reading go on together, so neither side waits for the other.
TEST(CommandRunner, InputOfAnySizeReachesTheChildWhileItsOutputIsRead) {
    std::string input(3 * 1000 * 1000, 'i');
    input += "\nend";
    auto result = CommandRunner::runWithInput("/bin/cat", {}, input, 30);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.size(), input.size());
    EXPECT_EQ(result.output, input);

    // Input ends after the text: a reader sees the end.
    result = CommandRunner::runWithInput("/bin/sh", {"-c", "wc -c"}, std::string("four"), 10);
    EXPECT_EQ(result.output, "4\n");
    result = CommandRunner::runWithInput("/bin/sh", {"-c", "wc -c"}, std::string(), 10);
    EXPECT_EQ(result.output, "0\n");
}

// A child that ends without reading its input must not take the application with it (a write
// to a pipe nobody reads raises SIGPIPE, which ends a process by default).
TEST(CommandRunner, AChildThatReadsNoInputEndsNormally) {
    const std::string input(4 * 1000 * 1000, 'i');
    for (const char* script : {"exit 3", "exec 0<&-; sleep 0.05; exit 3", "head -c 10 >/dev/null; exit 3"}) {
        auto result = CommandRunner::runWithInput("/bin/sh", {"-c", script}, input, 10);
        EXPECT_EQ(result.status, 3) << script;
    }
}

TEST(CommandRunner, InvalidUtf8BecomesReplacementCharactersUnlessTheExactBytesAreAsked) {
    auto result = sh("printf 'a\\377b'");
    EXPECT_EQ(result.output,
              "a\xEF\xBF\xBD"
              "b");
    // Text that is written back keeps its bytes, on standard output and on standard error.
    EXPECT_EQ(CommandRunner::runExact("/bin/sh", {"-c", "printf 'caf\\351 \\377'"}, 10).output, "caf\xE9 \xFF");
    EXPECT_EQ(CommandRunner::runExact("/bin/sh", {"-c", "printf '\\351' >&2; exit 1"}, 10),
              (CommandRunner::Result{1, "\xE9"}));
}

TEST(CommandRunner, NoDescriptorOfOursLeaksIntoTheChild) {
    const int probe = ::open("/dev/null", O_RDONLY);
    const int leaked = ::fcntl(probe, F_DUPFD, 100);  // deliberately without close-on-exec
    ::close(probe);
    ASSERT_GE(leaked, 100);
    auto result = sh("ls /proc/self/fd");
    ::close(leaked);
    EXPECT_EQ(result.output.find(std::to_string(leaked)), std::string::npos) << result.output;
}

TEST(Utf8, RepairsEachMaximalInvalidSubpart) {
    struct Case {
        std::string in, out;
    };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x82", R},              // truncated sequence: one replacement
        {"\xED\xA0\x80", R + R + R},  // surrogate: each byte
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", R + R},  // overlong
        {"a\x80"
         "b",
         "a" + R + "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repairUtf8(c.in), c.out);
        EXPECT_TRUE(isValidUtf8(repairUtf8(c.in)));
    }
}
