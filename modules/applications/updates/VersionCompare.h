#pragma once
// Which of two version strings is newer. Every version decision of the update side goes through
// here: the newest item of a feed, whether a feed or catalogue release is newer than the installed
// copy, whether a bundle's minimum system version admits the running system, and whether a
// downloaded application carries the promised version.
//
// The strings come from other makers' bundles and feeds and from the system, so any text is
// accepted and nothing fails. Digit runs are compared as text of any length (no integer, no
// overflow); words case-insensitively without a locale. The result is the same whatever the
// user's language or region, and antisymmetric for every pair.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sorvanto::VersionCompare {

namespace Parts {
// A run of ASCII digits "0" to "9", never empty.
struct Number {
    std::string text;
    bool operator==(const Number&) const = default;
};
// A run of any other characters except ".", never empty: "b", "-beta", " (".
struct Word {
    std::string text;
    bool operator==(const Word&) const = default;
};
// One ".".
struct Period {
    bool operator==(const Period&) const = default;
};
}  // namespace Parts

// One token of a version string. Cases in declaration order: number, word, period.
using Part = std::variant<Parts::Number, Parts::Word, Parts::Period>;

// The three-way result: ascending means the left version is older, descending that it is newer.
enum class Result { ascending = -1, same = 0, descending = 1 };

// The tokens of a version string, in order. Whitespace and line breaks are trimmed from both
// ends; the string is walked one user-perceived character at a time, so a digit or a "." that
// carries a combining mark is a word character.
std::vector<Part> parts(std::string_view version);

// Compares two version strings. An empty (or all-whitespace) side compares as the same as
// anything. A word right after the shared prefix marks a pre-release ("1.2b3" is older than
// "1.2"); a tail of periods and zeros changes nothing ("1.2" is "1.2.0").
Result compare(std::string_view left, std::string_view right);

}  // namespace sorvanto::VersionCompare
