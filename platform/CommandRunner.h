#pragma once
// Runs one command-line tool as a child process of the application, with a time limit, and
// hands back its exit status and text output. No shell is involved: arguments reach the tool
// exactly as given.

#include <optional>
#include <string>
#include <vector>

namespace sorvanto::CommandRunner {

struct Result {
    // The child's exit status; the signal number when a signal ended it; -1 when it could not
    // be started.
    int status = -1;
    // Standard output; standard error instead when standard output is empty and status is not 0.
    std::string output;

    bool operator==(const Result&) const = default;
};

// Never throws. At the time limit (a limit of 0 or less: at once) or on cancellation of the
// calling task the child gets SIGTERM, and SIGKILL half a second later if it still runs; the
// result then carries whatever it wrote until it ended. Invalid UTF-8 in the output comes back
// as replacement characters.
Result run(const std::string& executable, const std::vector<std::string>& arguments, double timeout);

// The same, with `input` written to the child's standard input, which then ends. Input of any
// size: it is written while the output is read, so neither side waits for the other. A child that
// ends or closes its input before reading all of it just leaves the rest unread. Without input
// the child's standard input is the application's own, as with run().
Result runWithInput(const std::string& executable, const std::vector<std::string>& arguments,
                    const std::optional<std::string>& input, double timeout);

// run(), with the output exactly as the tool wrote it, for text that is written back (a crontab
// whose lines hold bytes that are not UTF-8 must come back byte for byte).
Result runExact(const std::string& executable, const std::vector<std::string>& arguments, double timeout);

}  // namespace sorvanto::CommandRunner
