// The bubble layout: no two circles overlap, every bubble lies inside the view, the same tree
// always gives the same layout, and the bubbles of a folder follow its children.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "modules/spacemap/CirclePacking.h"

namespace sorvanto {
namespace {

using CirclePacking::Circle;

// The gap is the distance between centres less both radii: 0 when two circles touch, negative when
// they overlap. A NaN gap fails too, since it compares false.
void expectNoOverlap(const std::vector<Circle>& circles, double tolerance) {
    for (std::size_t i = 0; i < circles.size(); ++i) {
        for (std::size_t j = i + 1; j < circles.size(); ++j) {
            const double gap = std::hypot(circles[i].x - circles[j].x, circles[i].y - circles[j].y) -
                               circles[i].radius - circles[j].radius;
            EXPECT_GE(gap, -tolerance) << i << " and " << j;
        }
    }
}

// The 1e-6 leaves room for rounding where a circle touches the edge of the view.
void expectInside(const std::vector<Circle>& circles, double width, double height) {
    for (const auto& c : circles) {
        EXPECT_GE(c.x - c.radius, -1e-6);
        EXPECT_GE(c.y - c.radius, -1e-6);
        EXPECT_LE(c.x + c.radius, width + 1e-6);
        EXPECT_LE(c.y + c.radius, height + 1e-6);
        EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.radius));
    }
}

// The folder's size is the sum of its children and the small files, as the bubbles have to account
// for both. Child i has the path "/f/c" followed by i, which lets a test tell from an id which
// input it came from.
std::shared_ptr<SpaceNode> folderWith(const std::vector<std::int64_t>& sizes, std::int64_t smallFiles = 0) {
    auto node = std::make_shared<SpaceNode>("/f", "f", true, 0);
    node->smallFilesSize = smallFiles;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto c = std::make_shared<SpaceNode>("/f/c" + std::to_string(i), "c" + std::to_string(i), true, sizes[i]);
        c->parent = node;
        node->children().push_back(c);
        node->size += sizes[i];
    }
    node->size += smallFiles;
    return node;
}

TEST(CirclePacking, PackedCirclesNeverOverlapAndKeepTheirRadii) {
    // A fixed seed gives the same radii on each run with the same library, so a failure can be
    // repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> radius(16, 100);
    for (int round = 0; round < 40; ++round) {
        // The 40 rounds cover 1 to 25 circles, then 1 to 15 again with other radii.
        std::vector<double> radii(1 + round % 25);
        for (auto& r : radii) r = radius(random);
        const auto circles = CirclePacking::pack(radii, 9);
        ASSERT_EQ(circles.size(), radii.size());
        // Exact equality by index shows that pack neither scales the radii nor returns them in
        // placement order.
        for (std::size_t i = 0; i < radii.size(); ++i) EXPECT_EQ(circles[i].radius, radii[i]);
        // The placement test allows 0.5 of the padding; circles themselves keep 8.5 apart.
        expectNoOverlap(circles, 0);
    }
}

TEST(CirclePacking, LargestSitsAtTheOriginAndEqualRadiiKeepInputOrder) {
    const auto circles = CirclePacking::pack({30, 50, 30}, 9);
    EXPECT_EQ(circles[1].x, 0);
    EXPECT_EQ(circles[1].y, 0);
    // Both 30s touch the 50; the first is placed first, so the second is the one kept clear of it.
    const auto fromFirst = CirclePacking::pack({30, 50}, 9);
    // Packing without the third circle puts the first 30 in the same spot, so its place did not
    // depend on the other 30.
    EXPECT_EQ(circles[0], fromFirst[0]);
    // The centre distance is 89 for circles that touch across the padding. The two 30s need at
    // least 68.5, which is 69 less the allowed half.
    EXPECT_NEAR(std::hypot(circles[2].x, circles[2].y), 50 + 30 + 9, 1e-6);
    EXPECT_GE(std::hypot(circles[2].x - circles[0].x, circles[2].y - circles[0].y), 30 + 30 + 9 - 0.5);
    EXPECT_TRUE(CirclePacking::pack({}, 9).empty());
}

TEST(CirclePacking, FitCentresAndScales) {
    const auto fitted = CirclePacking::fit({{0, 0, 100}}, 400, 300, 8);
    ASSERT_EQ(fitted.size(), 1u);
    // The shorter side decides: 300 less a padding of 8 at both ends leaves 284, so the radius
    // grows from 100 to 142. The centre moves to the middle of the view.
    EXPECT_NEAR(fitted[0].radius, 142, 1e-9);
    EXPECT_NEAR(fitted[0].x, 200, 1e-9);
    EXPECT_NEAR(fitted[0].y, 150, 1e-9);
}

TEST(CirclePacking, ACircleWithNoPassingCandidateDoesNotCollapseTheMap) {
    // No candidate can pass the overlap test for a radius that compares false with everything.
    // A circle without a passing candidate must not be parked at the far end of the number line:
    // with a finite radius there, the fit would scale every other bubble down to nothing.
    const std::vector<double> radii = {100, 80, std::numeric_limits<double>::quiet_NaN(), 60};
    const auto circles = CirclePacking::pack(radii, 9);
    // Index 2 is the circle with the NaN radius; the others must be placed as usual around it.
    for (const std::size_t i : {0u, 1u, 3u}) {
        EXPECT_TRUE(std::isfinite(circles[i].x) && std::isfinite(circles[i].y)) << i;
    }
    EXPECT_TRUE(std::isfinite(circles[2].x)) << "the centre stays near the others";
    // A loose bound: the three finite diameters add up to 480, so a centre near them stays well
    // under 1000.
    EXPECT_LT(std::abs(circles[2].x), 1000);
    const auto fitted = CirclePacking::fit(circles, 600, 500, 8);
    EXPECT_GT(fitted[0].radius, 50) << "the largest bubble keeps a visible size";
}

TEST(BubbleMap, BubblesFollowTheChildren) {
    // With neither children nor small files there is nothing to draw.
    EXPECT_TRUE(BubbleMap::bubbles(*folderWith({}), 600, 500).empty());

    const auto onlySmall = BubbleMap::bubbles(*folderWith({}, 3'000'000), 400, 300);
    ASSERT_EQ(onlySmall.size(), 1u);
    // Small files alone still get a bubble, but it stands for no single item and so carries no
    // node. It fills the 400 by 300 view with the same radius of 142 as in the fit test.
    EXPECT_EQ(onlySmall[0].id, "smaller");
    EXPECT_FALSE(onlySmall[0].node);
    EXPECT_NEAR(onlySmall[0].circle.radius, 142, 1e-9);

    std::vector<std::int64_t> thirty;
    // Sizes run from 30000 down to 1000, so the input is already in order of size and the last
    // indexes are the smallest children.
    for (int i = 0; i < 30; ++i) thirty.push_back(1000 * (30 - i));
    const auto many = BubbleMap::bubbles(*folderWith(thirty, 5), 900, 600);
    ASSERT_EQ(many.size(), 25u);
    EXPECT_EQ(many.back().id, "smaller");
    // 24 children keep their own bubbles. The other six add up to 21000, and with the 5 of small
    // files the last bubble has 21005.
    std::int64_t rest = 5;
    for (int i = 24; i < 30; ++i) rest += thirty[i];
    EXPECT_EQ(many.back().size, rest);

    // Exactly 24 children with no small files need no "smaller" bubble. One more child brings it
    // in, holding that child's 100.
    std::vector<std::int64_t> exactly(24, 100);
    EXPECT_EQ(BubbleMap::bubbles(*folderWith(exactly), 900, 600).size(), 24u);
    exactly.push_back(100);
    const auto twentyFive = BubbleMap::bubbles(*folderWith(exactly), 900, 600);
    ASSERT_EQ(twentyFive.size(), 25u);
    EXPECT_EQ(twentyFive.back().id, "smaller");
    EXPECT_EQ(twentyFive.back().size, 100);

    // Children of size 0 get no bubble and do not bring in a "smaller" one either.
    const auto zeros = BubbleMap::bubbles(*folderWith({0, 50, 0}), 600, 500);
    ASSERT_EQ(zeros.size(), 1u);
    EXPECT_EQ(zeros[0].id, "/f/c1");
}

TEST(BubbleMap, TinyChildrenGetTheFloorRadius) {
    const auto entries = BubbleMap::bubbles(*folderWith({1'000'000, 100}), 1000, 1000);
    ASSERT_EQ(entries.size(), 2u);
    // Drawn by area, the small child would have a hundredth of the large radius, as the sizes
    // differ by 10000. The floor holds it at 0.16, and comparing a ratio leaves out the scaling to
    // the view.
    EXPECT_NEAR(entries[1].circle.radius / entries[0].circle.radius, 0.16, 1e-9);
}

TEST(BubbleMap, LayoutHasNoOverlapStaysInsideAndRepeatsItself) {
    std::mt19937 random(11);
    std::uniform_int_distribution<std::int64_t> size(1, 50'000'000'000);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::int64_t> sizes(static_cast<std::size_t>(3 + round * 2));
        // Counts go from 3 to 41 and pass 24 from round 11 on, so layouts with and without folded
        // children are both tried.
        for (auto& s : sizes) s = size(random);
        // Odd rounds add small files and even rounds have none.
        const auto node = folderWith(sizes, round % 2 ? size(random) : 0);
        const double width = 500 + round * 23;
        const double height = 400 + round * 7;
        const auto entries = BubbleMap::bubbles(*node, width, height);
        std::vector<Circle> circles;
        for (const auto& e : entries) circles.push_back(e.circle);
        // The circles have been scaled and moved to fit the view, so a little rounding is allowed
        // here, unlike in the test of pack.
        expectNoOverlap(circles, 1e-6);
        expectInside(circles, width, height);
        const auto again = BubbleMap::bubbles(*node, width, height);
        ASSERT_EQ(again.size(), entries.size());
        // Entries are matched by position, so a changed order fails just as a moved circle does.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(again[i].id, entries[i].id);
            EXPECT_EQ(again[i].circle, entries[i].circle);
        }
    }
}

}  // namespace
}  // namespace sorvanto
