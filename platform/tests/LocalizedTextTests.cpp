#include <gtest/gtest.h>

#include <string>

#include "platform/LocalizedText.h"
#include "platform/Localization.h"

namespace sorvanto {
namespace {

TEST(LocalizedText, CountedTextPicksTheNumberOfItsNoun) {
    struct Case {
        long long count;
        const char* expected;
    };
    const Case cases[] = {
        {0, "0 files"}, {1, "1 file"}, {2, "2 files"}, {11, "11 files"}, {21, "21 files"}, {-1, "-1 files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(countedText(c.count, "1 file", "%lld files"), c.expected);
    }
    // A singular source may carry the placeholder too.
    EXPECT_EQ(countedText(1, "%lld item was kept.", "%lld items were kept."), "1 item was kept.");
}

TEST(LocalizedText, CountedTextLooksUpTheSourceItUses) {
    std::string asked;
    setTranslator([&asked](const std::string& source) {
        asked += source + "|";
        return source == "1 file" ? std::string("une fiche") : std::string("%lld fiches");
    });
    EXPECT_EQ(countedText(1, "1 file", "%lld files"), "une fiche");
    EXPECT_EQ(countedText(3, "1 file", "%lld files"), "3 fiches");
    setTranslator({});
    EXPECT_EQ(asked, "1 file|%lld files|");
}

}  // namespace
}  // namespace sorvanto
