#pragma once
// The user's crontab as the threat checks read it: its entries, and the program an entry's
// command runs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanto {

// 64 lower-case hexadecimal digits of the SHA-256 of the text's UTF-8 bytes.
std::string threatDigest(std::string_view text);

namespace ThreatCron {

struct Entry {
    // The line as it stands in the crontab, untrimmed.
    std::string line;
    // The five time fields joined with single spaces, or the "@" keyword.
    std::string schedule;
    std::string command;

    bool operator==(const Entry&) const = default;
};

// The entries in line order; comments, environment settings and incomplete lines are skipped.
// Lines end at a line feed that no carriage return precedes; each is trimmed of spaces and tabs;
// the command is what follows the single white-space character after the fifth time field.
std::vector<Entry> parse(std::string_view text);

// The program the command runs (behind a shell, interpreter or launcher, what that runs), when
// it is an absolute path.
std::optional<std::string> executable(const std::string& command, const std::string& home);

}  // namespace ThreatCron
}  // namespace sorvanto
