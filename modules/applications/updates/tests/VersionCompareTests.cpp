#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "modules/applications/updates/VersionCompare.h"

namespace sorvanto::VersionCompare::Parts {
void PrintTo(const Number& part, std::ostream* out) { *out << "number '" << part.text << "'"; }
void PrintTo(const Word& part, std::ostream* out) { *out << "word '" << part.text << "'"; }
void PrintTo(const Period&, std::ostream* out) { *out << "period"; }
}  // namespace sorvanto::VersionCompare::Parts

namespace sorvanto {
namespace {

using VersionCompare::Part;
using VersionCompare::Result;
using Number = VersionCompare::Parts::Number;
using Word = VersionCompare::Parts::Word;
using Period = VersionCompare::Parts::Period;

std::string name(Result result) {
    switch (result) {
        case Result::ascending:
            return "ascending";
        case Result::same:
            return "same";
        case Result::descending:
            return "descending";
    }
    return "?";
}

Result negated(Result result) {
    return result == Result::ascending    ? Result::descending
           : result == Result::descending ? Result::ascending
                                          : Result::same;
}

struct Pair {
    std::string left;
    std::string right;
    Result expected;
};

// Every pair is checked both ways round: the result must be antisymmetric.
void expectPairs(const std::vector<Pair>& pairs) {
    for (const auto& pair : pairs) {
        EXPECT_EQ(name(VersionCompare::compare(pair.left, pair.right)), name(pair.expected))
            << "'" << pair.left << "' against '" << pair.right << "'";
        EXPECT_EQ(name(VersionCompare::compare(pair.right, pair.left)), name(negated(pair.expected)))
            << "'" << pair.right << "' against '" << pair.left << "'";
    }
}

TEST(VersionCompare, ThePairsVersionDecisionsRelyOn) {
    expectPairs({
        {"1.2", "1.2.0", Result::same},                                        // zero tail ignored
        {"1.2", "1.2.0.0.", Result::same},                                     // periods and zeros in the tail ignored
        {"1.2", "1.2.1", Result::ascending},                                   // non-zero number in the tail
        {"1.01", "1.1", Result::same},                                         // leading zeros dropped
        {"1.10", "1.9", Result::descending},                                   // numeric, not text order
        {"2.0", "10.0", Result::ascending},                                    // fewer digits is smaller
        {"99999999999999999999", "100000000000000000000", Result::ascending},  // no integer overflow
        {"1.2b3", "1.2", Result::ascending},              // a word right after the shared prefix: pre-release
        {"1.2b3", "1.2b4", Result::ascending},            // equal words, then numbers
        {"1.2B3", "1.2b3", Result::same},                 // words ignore case
        {"1.2b3", "1.2.1", Result::ascending},            // word against period
        {"1.2alpha", "1.2beta", Result::ascending},       // words compared as text
        {"1.0.0b", "1.0", Result::descending},            // a word later in the tail counts as more
        {"1..2", "1.2", Result::ascending},               // period against number
        {"v2.0", "1.0", Result::ascending},               // word against number at the first position
        {" 1.0\n", "1.0", Result::same},                  // trimmed
        {"", "3.0", Result::same},                        // an empty side is never older or newer
        {"5.1 (1234)", "5.1 (1240)", Result::ascending},  // a digit run inside text is its own number
    });
}

TEST(VersionCompare, PreReleaseTailsAndSpacesAroundTheVersion) {
    expectPairs({
        {"2.0-rc", "2.0", Result::ascending},
        {"1a", "1", Result::ascending},
        {"1.0.0.0.5", "1.0", Result::descending},  // zeros skipped, then a real number
        {"1.0.", "1.0", Result::same},
        {"0000", "0", Result::same},
        {"\t\r\n", "1.0", Result::same},             // all whitespace is empty
        {"\u00a01.0\u2028", "1.0", Result::same},    // no-break space and line separator are trimmed too
        {"1 .0", "1.0", Result::ascending},          // inner whitespace stays: a word against a period
        {"1.0 beta", "1.0beta", Result::ascending},  // " beta" sorts before "beta" as text
    });
}

TEST(VersionCompare, WordsCompareWithoutCaseOrLocaleAndNumericByDigitValue) {
    expectPairs({
        {"1.0\u00c9", "1.0e\u0301", Result::same},          // canonically equal, caseless
        {"1.0STRASSE", "1.0stra\u00dfe", Result::same},     // full case folding
        {"1b\u0662", "1b\u0661\u0660", Result::ascending},  // Arabic-Indic digits in words: 2 < 10
        {"1b\u0660\u0662", "1b2", Result::descending},      // the ASCII 2 is a number part, the word ends first
    });
}

TEST(VersionCompare, TokensFollowUserPerceivedCharacters) {
    const std::vector<std::pair<std::string, std::vector<Part>>> cases = {
        {"1.10.2", {Number{"1"}, Period{}, Number{"10"}, Period{}, Number{"2"}}},
        {"2.0b3", {Number{"2"}, Period{}, Number{"0"}, Word{"b"}, Number{"3"}}},
        {"1.0-beta.2", {Number{"1"}, Period{}, Number{"0"}, Word{"-beta"}, Period{}, Number{"2"}}},
        {"5.1 (1234)", {Number{"5"}, Period{}, Number{"1"}, Word{" ("}, Number{"1234"}, Word{")"}}},
        {"1..2", {Number{"1"}, Period{}, Period{}, Number{"2"}}},
        {"  \n", {}},
        // A digit or a period that carries a combining mark is a word character.
        {"1\u03012", {Word{"1\u0301"}, Number{"2"}}},
        {"12\u0301.3", {Number{"1"}, Word{"2\u0301"}, Period{}, Number{"3"}}},
        {"1.\u03012", {Number{"1"}, Word{".\u0301"}, Number{"2"}}},
        // Non-ASCII digits are word characters; a carriage return and line feed inside is a word.
        {"1\u0663", {Number{"1"}, Word{"\u0663"}}},
        {"1\r\n2", {Number{"1"}, Word{"\r\n"}, Number{"2"}}},
        // Bytes that are not UTF-8 become replacement characters, never a failure.
        {std::string("1.\xff") + "2", {Number{"1"}, Period{}, Word{"\ufffd"}, Number{"2"}}},
    };
    for (const auto& [version, expected] : cases) {
        EXPECT_EQ(VersionCompare::parts(version), expected) << version;
    }
}

}  // namespace
}  // namespace sorvanto
