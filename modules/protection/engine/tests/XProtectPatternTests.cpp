#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/protection/engine/XProtectPattern.h"

namespace xprotect_pattern_tests {

using sorvanto::XProtectPattern;
using Bytes = std::vector<std::uint8_t>;

bool patternMatches(const std::string& text, const Bytes& buffer,
                    std::int64_t budget = XProtectPattern::kDefaultBudget) {
    auto pattern = XProtectPattern::parse(text);
    EXPECT_TRUE(pattern) << text;
    return pattern && pattern->matches(buffer.data(), buffer.size(), budget);
}

TEST(XProtectPatternTest, RejectsWhatTheGrammarForbids) {
    for (const char* text :
         {"{3-1}", "{}", "{x}", "{1-2-3}", "AB{3-1}CD", "(AA*BB)", "((AA))", "(AA",   "AA|BB",  "ABC",
          "GG",    "",   "   ", "AB)",     "(AA{2}BB)", "{2",      "AB}",    "A B C", "(AB|CD", "\xff\xfe"}) {
        EXPECT_FALSE(XProtectPattern::parse(text)) << text;
    }
}

TEST(XProtectPatternTest, ParsesElementsRunsAndPieces) {
    auto twoBytes = XProtectPattern::parse("4D5A");
    ASSERT_TRUE(twoBytes);
    EXPECT_EQ(twoBytes->run(0), (Bytes{0x4D, 0x5A}));
    EXPECT_TRUE(twoBytes->pieces().empty());
    EXPECT_TRUE(twoBytes->isLiteral());

    auto spaced = XProtectPattern::parse(
        "CA FE\tBA\xC2\xA0"
        "BE");  // a no-break space counts as white space
    auto plain = XProtectPattern::parse("CAFEBABE");
    ASSERT_TRUE(spaced && plain);
    EXPECT_EQ(*spaced, *plain);
    EXPECT_EQ(plain->pieces(), (std::vector<Bytes>{{0xCA, 0xFE, 0xBA, 0xBE}}));
    EXPECT_TRUE(plain->isLiteral());

    auto nibbles = XProtectPattern::parse("CA?E");
    ASSERT_TRUE(nibbles);
    EXPECT_EQ(nibbles->elements(), (std::vector<XProtectPattern::Element>{XProtectPattern::Byte{0xCA, 0xFF},
                                                                          XProtectPattern::Byte{0x0E, 0x0F}}));
    EXPECT_FALSE(nibbles->isLiteral());
    auto low = XProtectPattern::parse("?A");
    ASSERT_TRUE(low);
    EXPECT_EQ(low->elements(), (std::vector<XProtectPattern::Element>{XProtectPattern::Byte{0x0A, 0x0F}}));

    auto gapped = XProtectPattern::parse("CAFEBABE00*FEEDFACE");
    ASSERT_TRUE(gapped);
    EXPECT_EQ(gapped->pieces(), (std::vector<Bytes>{{0xCA, 0xFE, 0xBA, 0xBE, 0x00}, {0xFE, 0xED, 0xFA, 0xCE}}));
    EXPECT_FALSE(gapped->isLiteral());

    // Runs of one to three bytes never become pieces; a long run is one piece.
    auto shortRuns = XProtectPattern::parse("AABBCC??11223344556677");
    ASSERT_TRUE(shortRuns);
    EXPECT_EQ(shortRuns->pieces(), (std::vector<Bytes>{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}}));

    auto jumps = XProtectPattern::parse("AB{ +2 - }CD{-3}EF{-}00");
    ASSERT_TRUE(jumps);
    EXPECT_EQ(std::get<XProtectPattern::Jump>(jumps->elements()[1]),
              (XProtectPattern::Jump{2, XProtectPattern::kUnbounded}));
    EXPECT_EQ(std::get<XProtectPattern::Jump>(jumps->elements()[3]), (XProtectPattern::Jump{0, 3}));
    EXPECT_EQ(std::get<XProtectPattern::Jump>(jumps->elements()[5]),
              (XProtectPattern::Jump{0, XProtectPattern::kUnbounded}));
}

struct MatchCase {
    const char* pattern;
    Bytes buffer;
    bool matches;
};

TEST(XProtectPatternTest, MatchesBuffers) {
    const std::vector<MatchCase> cases = {
        {"CAFEBABE00*FEEDFACE", {0x01, 0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x99, 0x98, 0xFE, 0xED, 0xFA, 0xCE}, true},
        {"CAFEBABE00*FEEDFACE", {0xFE, 0xED, 0xFA, 0xCE, 0xCA, 0xFE, 0xBA, 0xBE, 0x00}, false},
        {"AB{2}CD", {0xAB, 1, 2, 0xCD}, true},
        {"AB{2}CD", {0xAB, 1, 0xCD}, false},
        {"AB{2}CD", {0xAB, 1, 2, 3, 0xCD}, false},
        {"AB{2-4}CD", {0xAB, 1, 2, 3, 0xCD}, true},
        {"AB{2-4}CD", {0xAB, 1, 2, 3, 4, 0xCD}, true},
        {"AB{2-4}CD", {0xAB, 1, 2, 3, 4, 5, 0xCD}, false},
        {"AB{-3}CD", {0xAB, 0xCD}, true},
        {"AB{2-}CD", {0xAB, 1, 0xCD}, false},
        {"AB{2-}CD", {0xAB, 1, 2, 3, 4, 5, 6, 0xCD}, true},
        {"AB{-}CD", {0xAB, 9, 9, 9, 0xCD}, true},
        {"(AABB|CC)DD", {0xAA, 0xBB, 0xDD}, true},
        {"(AABB|CC)DD", {0xCC, 0xDD}, true},
        {"(AABB|CC)DD", {0xAA, 0xDD}, false},
        {"(AA|)DD", {0xDD}, true},
        {"CA?E", {0xCA, 0x7E}, true},
        {"CA?E", {0xCA, 0x7F}, false},
        {"????????", {1, 2, 3}, false},
        {"????????", {1, 2, 3, 4}, true},
        // A trailing gap needs only its minimum.
        {"AABB{3}", {0xAA, 0xBB, 1, 2, 3}, true},
        {"AABB{3}", {0xAA, 0xBB, 1, 2}, false},
        {"AABB*", {0xAA, 0xBB}, true},
        // A gap followed by a single-byte run tries every offset.
        {"AA*BB", {0xAA, 1, 2, 3, 0xBB}, true},
        {"AA{0-1}BB", {0xAA, 1, 2, 0xBB}, false},
        // The first occurrence of the leading run may fail and a later one succeed.
        {"AABB{1}CC", {0xAA, 0xBB, 0, 0xDD, 0xAA, 0xBB, 0, 0xCC}, true},
        {"4D5A", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(patternMatches(c.pattern, c.buffer), c.matches) << c.pattern;
    }
}

TEST(XProtectPatternTest, BudgetBoundsTheWork) {
    const Bytes buffer{0xCA, 0xFE, 0xBA, 0xBE};
    // A budget of n allows n - 1 attempts: 1 allows none.
    EXPECT_FALSE(patternMatches("CAFEBABE", buffer, 1));
    EXPECT_TRUE(patternMatches("CAFEBABE", buffer, 3));
    // The run of four bytes is one step, the end one more: a budget of 2 is one attempt too few.
    EXPECT_FALSE(patternMatches("CAFEBABE", buffer, 2));

    // Many gaps over a large buffer with no match: the budget ends the search, not the buffer.
    Bytes zeros(1 << 20, 0);
    auto pattern = XProtectPattern::parse("00*00*00*00*00*00*00*01");
    ASSERT_TRUE(pattern);
    EXPECT_FALSE(pattern->matches(zeros.data(), zeros.size(), 1000));
    zeros.back() = 0x01;
    EXPECT_TRUE(pattern->matches(zeros.data(), zeros.size(), XProtectPattern::kDefaultBudget));
}

// Gap bounds up to the largest signed 64-bit number parse; the matcher must compare them with
// what is left of the buffer rather than add them to a position.
TEST(XProtectPatternTest, HugeGapBoundsNeitherOverflowNorMatch) {
    const Bytes buffer{0xAB, 1, 2, 0xCD, 0xAB, 0xCD};
    for (const char* text : {"AB{9223372036854775807}CD", "AB{9223372036854775807-}CD",
                             "AB{9223372036854775806-9223372036854775807}C?", "AB{9223372036854775807}"}) {
        auto pattern = XProtectPattern::parse(text);
        ASSERT_TRUE(pattern) << text;
        EXPECT_FALSE(pattern->matches(buffer.data(), buffer.size(), XProtectPattern::kDefaultBudget)) << text;
    }
    // One more is not a number: a single part must be one, the upper bound of two falls back to
    // unbounded.
    EXPECT_FALSE(XProtectPattern::parse("AB{9223372036854775808}CD"));
    auto unbounded = XProtectPattern::parse("AB{1-9223372036854775808}CD");
    ASSERT_TRUE(unbounded);
    EXPECT_TRUE(unbounded->matches(buffer.data(), buffer.size(), XProtectPattern::kDefaultBudget));
    // A large but bounded maximum still matches within the buffer.
    EXPECT_TRUE(patternMatches("AB{0-9223372036854775807}CD", buffer));
}

TEST(XProtectPatternTest, DeepPatternsAreRefusedOrMatchedWithoutDeepRecursion) {
    // Exact and masked bytes are matched in a loop: a long literal with free nibbles is fine.
    std::string longBytes;
    for (int i = 0; i < 200000; ++i) longBytes += "?0";
    auto flat = XProtectPattern::parse(longBytes);
    ASSERT_TRUE(flat);
    Bytes zeros(200000, 0);
    EXPECT_TRUE(flat->matches(zeros.data(), zeros.size(), XProtectPattern::kDefaultBudget));

    std::string manyGaps = "00";
    for (std::size_t i = 0; i <= XProtectPattern::kMaximumBranchPoints; ++i) manyGaps += "*00";
    EXPECT_FALSE(XProtectPattern::parse(manyGaps));
}

}  // namespace xprotect_pattern_tests
