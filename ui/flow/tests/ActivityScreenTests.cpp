// What the My Activity screen shows of a snapshot.

#include <gtest/gtest.h>

#include <string>

#include "activity/ActivitySnapshot.h"
#include "ui/flow/ActivityScreen.h"

namespace sorvanto {
namespace {

// The pile's heading counts the recommendations with the noun in the right number.
TEST(ActivityScreenTest, RecommendationCountSaysOneInTheSingular) {
    const struct {
        std::size_t count;
        const char* text;
    } cases[] = {{0, "0 Recommendations"}, {1, "1 Recommendation"}, {2, "2 Recommendations"}, {5, "5 Recommendations"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ActivitySnapshot snapshot;
        for (std::size_t i = 0; i < c.count; ++i)
            snapshot.recommendations.push_back(
                {"r" + std::to_string(i), "Title", "Detail", ModuleKind::cleanup, "trash"});
        EXPECT_EQ(ActivityScreen::describe(snapshot)["recommendationCount"].toString().toStdString(), c.text);
    }
}

}  // namespace
}  // namespace sorvanto
