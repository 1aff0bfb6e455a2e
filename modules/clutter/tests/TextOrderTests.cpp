#include <gtest/gtest.h>

#include <string>

#include "modules/clutter/TextOrder.h"

namespace sorvanto {
namespace {

TEST(TextOrder, CanonicallyEquivalentTextsCompareEqualAndAsciiIsByteOrder) {
    const std::string composed = "/Users/tester/caf\xc3\xa9.txt";     // é as one code point
    const std::string decomposed = "/Users/tester/cafe\xcc\x81.txt";  // e + combining acute
    EXPECT_EQ(TextOrder::compareUnicode(composed, decomposed), 0);
    EXPECT_FALSE(TextOrder::unicodeLess(composed, decomposed));
    EXPECT_FALSE(TextOrder::unicodeLess(decomposed, composed));
    EXPECT_TRUE(TextOrder::unicodeLess("/a/B", "/a/a"));  // byte order: upper case first
    EXPECT_TRUE(TextOrder::unicodeLess("/a/b", "/a/b/c"));
    // The decomposed spelling orders where the composed one does, not by its first byte.
    EXPECT_TRUE(TextOrder::unicodeLess(decomposed, "/Users/tester/caf\xc3\xb1.txt"));  // é < ñ
}

TEST(TextOrder, CaselessNumericComparisonTable) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"File 9.txt", "File 10.txt", -1},
        {"File 10.txt", "File 9.txt", 1},
        {"file 10.txt", "FILE 10.TXT", 0},
        {"IMG_007", "img_7", 0},
        {"a2b", "a10", -1},
        {"/Users/T/Photos", "/Users/t/photos", 0},
        {"abc", "abcd", -1},
        {"Stra\xc3\x9f"
         "e",
         "STRASSE", 0},                           // ß folds to ss
        {"x 12345678901234567890123", "x 9", 1},  // longer digit runs than any integer
    };
    for (const auto& c : cases) {
        const int order = TextOrder::compareCaselessNumeric(c.a, c.b);
        EXPECT_EQ((order > 0) - (order < 0), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(TextOrder, GraphemeCountsUserPerceivedCharacters) {
    struct Case {
        const char* text;
        std::size_t expected;
    };
    const Case cases[] = {
        {"Report", 6},
        {"", 0},
        {"cafe\xcc\x81", 4},                                  // e + combining accent is one
        {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", 1},  // man ZWJ woman
        {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 1},              // a flag of two regional indicators
        {"a\r\nb", 3},
        {"\xff\xfe", 2},  // not UTF-8: one per byte
    };
    for (const auto& c : cases) EXPECT_EQ(TextOrder::graphemeCount(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace sorvanto
