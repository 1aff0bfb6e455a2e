/*
 * Checks the numbers behind the hero picture's idle motion: whether it moves at all, how far its
 * clock has run, its pose at a given moment and the light that crosses it. A live flag goes into
 * elapsed() and pose(), and a time in seconds into pose() and lightSweep(). The tests pass in
 * every time themselves and share no state, so they need no window or real clock and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "ui/flow/HeroView.h"

namespace sorvanto {
namespace {

using HeroView::Pose;

TEST(HeroViewTest, EachModuleMovesInItsOwnRhythmAndOnlyScanFlowModulesDrawAHero) {
    // In a motion the first number is the period in seconds, the second the rise and the last the
    // turn: cleanup's 6.8, 3 and 1.5 come back in the pose test below. The two modules without a
    // hero keep a period but have zero amplitudes.
    const struct {
        ModuleKind module;
        HeroView::Motion motion;
        bool draws;
    } cases[] = {
        {ModuleKind::checkup, {7.2, 4, 1, 0.4, 2}, true},         {ModuleKind::cleanup, {6.8, 3, 1, 1.0, 1.5}, true},
        {ModuleKind::protection, {8.4, 3, 0.5, 0.35, 2.5}, true}, {ModuleKind::performance, {5.6, 3, 1, 1.2, 2}, true},
        {ModuleKind::applications, {7.0, 5, 2, 0.8, 3}, true},    {ModuleKind::clutter, {7.8, 3, 1.5, 0.8, 2}, true},
        {ModuleKind::spaceMap, {8.0, 4, 2.5, 1.1, 3}, true},      {ModuleKind::myTools, {8.0, 0, 0, 0, 0}, false},
        {ModuleKind::myActivity, {8.0, 0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toRaw(c.module));
        EXPECT_EQ(HeroView::motion(c.module), c.motion);
        EXPECT_EQ(HeroView::drawsHero(c.module), c.draws);
        EXPECT_EQ(HeroView::artworkName(c.module), "Hero-" + toRaw(c.module));
    }
    EXPECT_EQ(HeroView::artworkName(ModuleKind::spaceMap), "Hero-spaceMap");
}

TEST(HeroViewTest, TheHeroIsLiveOnlyWhenAllowedWithoutReducedMotionInAnActiveScene) {
    EXPECT_TRUE(HeroView::isLive(true, false, true));
    EXPECT_FALSE(HeroView::isLive(false, false, true));  // Checkup tiles
    EXPECT_FALSE(HeroView::isLive(true, true, true));    // reduce motion
    EXPECT_FALSE(HeroView::isLive(true, false, false));  // inactive window
}

TEST(HeroViewTest, ElapsedTimeIsZeroWhenNotLiveOrWhenTheClockRunsBackwards) {
    EXPECT_DOUBLE_EQ(HeroView::elapsed(true, 105.5, 100), 5.5);
    EXPECT_DOUBLE_EQ(HeroView::elapsed(false, 105.5, 100), 0);
    EXPECT_DOUBLE_EQ(HeroView::elapsed(true, 99, 100), 0);
    // A reading that is not finite has to end as 0 here, since the sine of NaN or infinity is NaN
    // and would spoil a pose.
    EXPECT_DOUBLE_EQ(HeroView::elapsed(true, std::numeric_limits<double>::quiet_NaN(), 100), 0);
    EXPECT_DOUBLE_EQ(HeroView::elapsed(true, std::numeric_limits<double>::infinity(), 100), 0);
}

TEST(HeroViewTest, AtRestThePictureIsUprightCentredAndTheShadowFull) {
    // The arguments after the module are the time, the live flag and the hover flag. At time 0
    // both sines are 0, so a live hero starts from its resting place.
    const Pose rest = HeroView::pose(ModuleKind::applications, 0, true, false);
    EXPECT_DOUBLE_EQ(rest.shadowWidth, 195);
    EXPECT_DOUBLE_EQ(rest.shadowOpacity, 1);
    EXPECT_DOUBLE_EQ(rest.tilt, 0);
    EXPECT_DOUBLE_EQ(rest.turn, 0);
    EXPECT_DOUBLE_EQ(rest.offsetX, 0);
    EXPECT_DOUBLE_EQ(rest.offsetY, 0);
    EXPECT_DOUBLE_EQ(rest.scale, 1);
    EXPECT_TRUE(rest.sweepShown);
}

TEST(HeroViewTest, TheMainWaveLiftsTiltsAndShrinksTheShadowAndTheSlowWaveSwaysAndTurns) {
    // A quarter of the main period: s1 = 1, s2 = sin(pi / 3.2).
    const double period = 6.8;
    const Pose p = HeroView::pose(ModuleKind::cleanup, period / 4, true, false);
    const double s2 = std::sin(std::numbers::pi / 3.2);
    EXPECT_NEAR(p.offsetY, -3, 1e-9);  // up by the bob
    EXPECT_NEAR(p.tilt, 1.0, 1e-9);
    // The shadow rests at width 195 and opacity 1 and loses 8 and 0.15 at the peak; at the trough
    // it gains as much, 203 and 1.15.
    EXPECT_NEAR(p.shadowWidth, 187, 1e-9);
    EXPECT_NEAR(p.shadowOpacity, 0.85, 1e-9);
    EXPECT_NEAR(p.offsetX, 1 * s2, 1e-9);
    EXPECT_NEAR(p.turn, 1.5 * s2, 1e-9);

    // Three quarters: the picture sinks and the shadow widens.
    const Pose low = HeroView::pose(ModuleKind::cleanup, 3 * period / 4, true, false);
    EXPECT_NEAR(low.offsetY, 3, 1e-9);
    EXPECT_NEAR(low.shadowWidth, 203, 1e-9);
    EXPECT_NEAR(low.shadowOpacity, 1.15, 1e-9);
}

TEST(HeroViewTest, WithoutLifeTheHeroRestsWithoutLightOrHoverGrowthWhateverTheTime) {
    const Pose rest = HeroView::pose(ModuleKind::cleanup, 0, false, false);
    // The comparison also catches NaN leaking into a pose, because NaN is not equal to itself.
    for (double t : {0.0, 1.7, 42.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
        const Pose p = HeroView::pose(ModuleKind::cleanup, t, false, true);
        EXPECT_EQ(p, rest) << t;
        EXPECT_FALSE(p.sweepShown);
        EXPECT_DOUBLE_EQ(p.scale, 1);
    }
}

TEST(HeroViewTest, HoveringGrowsALiveHeroSlightly) {
    EXPECT_DOUBLE_EQ(HeroView::pose(ModuleKind::clutter, 3, true, true).scale, 1.025);
    EXPECT_DOUBLE_EQ(HeroView::pose(ModuleKind::clutter, 3, true, false).scale, 1);
}

TEST(HeroViewTest, TheModulesWithoutAHeroNeverMove) {
    for (auto module : {ModuleKind::myTools, ModuleKind::myActivity}) {
        // The hero is live and 2.5 seconds is no zero of the main wave, so it is the zero
        // amplitudes that keep it still.
        const Pose p = HeroView::pose(module, 2.5, true, false);
        EXPECT_DOUBLE_EQ(p.offsetX, 0);
        EXPECT_DOUBLE_EQ(p.offsetY, 0);
        EXPECT_DOUBLE_EQ(p.tilt, 0);
        EXPECT_DOUBLE_EQ(p.turn, 0);
    }
}

TEST(HeroViewTest, TheLightCrossesInTheFirstTwoPointEightSecondsOfEveryElevenSeconds) {
    // The light runs from -300 to 300 in step with t / 2.8, and its opacity is the sine of pi
    // times that share. At 0.7 the share is 0.25: -300 + 600 * 0.25 = -150. At 12.4 the cycle has
    // restarted, so it counts as 1.4.
    const struct {
        double t;
        double offset;
        double opacity;
    } cases[] = {
        {0, -300, 0},  // a sweep starts at once, invisible at its edge
        {1.4, 0, 1},   // half-way: centred at full strength
        {0.7, -150, std::sin(std::numbers::pi * 0.25)},
        {2.8, 300, 0},  // exactly at the end: invisible
        {5, 300, 0},    // and so until the next cycle
        {10.999, 300, 0},
        {11, -300, 0},  // the next cycle
        {12.4, 0, 1},
        {-1, -300, 0},  // nothing before the start
    };
    for (const auto& c : cases) {
        const auto sweep = HeroView::lightSweep(c.t);
        EXPECT_NEAR(sweep.offsetX, c.offset, 1e-9) << c.t;
        EXPECT_NEAR(sweep.opacity, c.opacity, 1e-9) << c.t;
    }
}

}  // namespace
}  // namespace sorvanto
