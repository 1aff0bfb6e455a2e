/*
 * Checks when the ambient clock runs and what the motion formulas return. The clock tests replace
 * real time with a variable they move by hand, call tick to let the clock read it, and switch the
 * window, application and reduced-motion states between readings. The motion tests are plain calls
 * compared with worked-out values, so they need no fixture.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <numbers>

#include "kit/AmbientClock.h"
#include "kit/AmbientMotion.h"

namespace sorvanto {
namespace {

class AmbientClockTest : public testing::Test {
protected:
    // Qt allows one application object per process, so an existing one is reused. QCoreApplication
    // keeps references to argc and argv, which is why they are static and outlive this function.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "ui_kit_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) static QCoreApplication app(argc, argv);
    }

    // Declared before the clock, whose time source reads it, since members are initialised in
    // order. Starting at 100 rather than 0 shows that time() counts elapsed seconds, not the
    // source's own value.
    double now = 100;
    AmbientClock clock{[this] { return now; }, nullptr};

    void show() {
        clock.setHasWindow(true);
        clock.setWindowVisible(true);
        clock.setApplicationActive(true);
    }
};

TEST(AmbientClockRule, RunsOnlyInAVisibleWindowOfTheActiveApplicationWithoutReducedMotion) {
    // Each bit is one condition, so all 16 combinations are tried; only 7 (window, visible and
    // active, without reduced motion) may run.
    for (int bits = 0; bits < 16; ++bits) {
        const bool window = bits & 1, visible = bits & 2, active = bits & 4, reduce = bits & 8;
        EXPECT_EQ(AmbientClock::shouldRun(window, visible, active, reduce), window && visible && active && !reduce)
            << bits;
    }
}

TEST_F(AmbientClockTest, NewClockRunsUntilTheFirstRecomputation) {
    EXPECT_TRUE(clock.running());
    clock.updateRunning();  // no window yet
    EXPECT_FALSE(clock.running());
}

TEST_F(AmbientClockTest, TimeAdvancesOnlyWhileRunning) {
    show();
    ASSERT_TRUE(clock.running());
    now += 1.5;
    clock.tick();
    EXPECT_DOUBLE_EQ(clock.time(), 1.5);
    clock.setApplicationActive(false);  // another application in front
    EXPECT_FALSE(clock.running());
    // These ten seconds fall while the clock is stopped, so even an explicit tick must leave the
    // time at 1.5.
    now += 10;
    clock.tick();
    EXPECT_DOUBLE_EQ(clock.time(), 1.5);
}

TEST_F(AmbientClockTest, ResumesFromTheFrameWhereItStopped) {
    show();
    now += 2;
    clock.tick();
    clock.setWindowVisible(false);  // covered or minimised
    // The 30 hidden seconds must be left out: time resumes at 2, not 32, and then reaches 2.25.
    now += 30;
    clock.setWindowVisible(true);
    EXPECT_DOUBLE_EQ(clock.time(), 2);  // no jump on resuming
    now += 0.25;
    clock.tick();
    EXPECT_DOUBLE_EQ(clock.time(), 2.25);
}

TEST_F(AmbientClockTest, ReducedMotionFreezesTheCurrentFrameWithoutResetting) {
    show();
    now += 3;
    clock.tick();
    clock.setReduceMotion(true);
    EXPECT_FALSE(clock.running());
    EXPECT_DOUBLE_EQ(clock.time(), 3);
    // Three seconds before the freeze and one after it make 4; the five in between do not count.
    now += 5;
    clock.setReduceMotion(false);
    now += 1;
    clock.tick();
    EXPECT_DOUBLE_EQ(clock.time(), 4);
}

TEST_F(AmbientClockTest, RecomputingWithTheSameStateChangesNothing) {
    show();
    now += 1;
    clock.tick();
    clock.setApplicationActive(false);
    const double frozen = clock.time();
    int changes = 0;
    // Connected only after the clock has stopped, so the count covers just the repeated
    // recomputations. Moving `now` first would expose any elapsed time leaking in.
    QObject::connect(&clock, &AmbientClock::runningChanged, [&] { ++changes; });
    QObject::connect(&clock, &AmbientClock::timeChanged, [&] { ++changes; });
    now += 7;
    clock.updateRunning();
    clock.updateRunning();
    EXPECT_EQ(changes, 0);
    EXPECT_DOUBLE_EQ(clock.time(), frozen);
}

TEST_F(AmbientClockTest, LeavingTheWindowPauses) {
    show();
    clock.setHasWindow(false);
    EXPECT_FALSE(clock.running());
}

TEST(AmbientMotion, HaloTurnsOnceAPeriodAndBreathesThereAndBack) {
    using namespace AmbientMotion;
    EXPECT_DOUBLE_EQ(haloSweepDegrees(0), 0);
    EXPECT_NEAR(haloSweepDegrees(kHaloTurnPeriod / 2), 180, 1e-9);
    // 3.25 turns are 1170 degrees, which wrap to 90.
    EXPECT_NEAR(haloSweepDegrees(kHaloTurnPeriod * 3.25), 90, 1e-6);
    EXPECT_NEAR(kHaloTurnPeriod, 2 * std::numbers::pi / 2.2, 1e-12);  // 2.2 radians per second
    // One breathe period goes from 0.97 up to 1.03 and the next one back, so a full cycle takes
    // two. A linear rise would gain 0.006 in the first tenth; easing must gain less.
    EXPECT_NEAR(haloBreatheScale(0), 0.97, 1e-9);
    EXPECT_NEAR(haloBreatheScale(kHaloBreathePeriod), 1.03, 1e-9);
    EXPECT_NEAR(haloBreatheScale(kHaloBreathePeriod / 2), 1.0, 1e-6);
    EXPECT_NEAR(haloBreatheScale(2 * kHaloBreathePeriod), 0.97, 1e-9);
    // Eased: slow at the ends.
    EXPECT_LT(haloBreatheScale(kHaloBreathePeriod * 0.1) - 0.97, 0.06 * 0.1);
}

TEST(AmbientMotion, HaloDrawsInTheCentredSquare) {
    EXPECT_DOUBLE_EQ(AmbientMotion::haloSide(200, 120), 120);
    EXPECT_DOUBLE_EQ(AmbientMotion::haloSide(0, 120), 0);
}

TEST(AmbientMotion, EaseInEaseOutCurve) {
    EXPECT_DOUBLE_EQ(AmbientMotion::easeInEaseOut(0), 0);
    EXPECT_NEAR(AmbientMotion::easeInEaseOut(1), 1, 1e-9);
    EXPECT_NEAR(AmbientMotion::easeInEaseOut(0.5), 0.5, 1e-6);
    // Points equally far from the middle must add up to 1, which checks that the curve is
    // symmetric.
    EXPECT_NEAR(AmbientMotion::easeInEaseOut(0.25) + AmbientMotion::easeInEaseOut(0.75), 1, 1e-6);
}

TEST(AmbientMotion, AuroraLightsOrbitWithTheirSpeedsAndPhases) {
    using namespace AmbientMotion;
    // These are 2 pi divided by 0.45, 0.57 and 0.69 radians per second, so each further light
    // orbits faster.
    const double periods[] = {13.962634015954636, 11.023132117858921, 9.10606566257911};
    for (int light = 0; light < 3; ++light) EXPECT_NEAR(auroraPeriod(light), periods[light], 1e-9) << light;

    const QPointF centre = auroraCentre(260, 220);
    EXPECT_EQ(centre, QPointF(130, 92));  // 18 points above the middle
    for (int light = 0; light < 3; ++light) {
        // The lights start 2.2 radians apart on an ellipse with half-axes of 34 and 22.
        const double phase = 2.2 * light;
        const QPointF start = auroraLightPosition(light, 0, centre);
        EXPECT_NEAR(start.x(), 130 + 34 * std::cos(phase), 1e-9);
        EXPECT_NEAR(start.y(), 92 + 22 * std::sin(phase), 1e-9);
        const QPointF lap = auroraLightPosition(light, auroraPeriod(light), centre);
        EXPECT_NEAR(lap.x(), start.x(), 1e-6);
        EXPECT_NEAR(lap.y(), start.y(), 1e-6);
        // One 96th of the way round is the second keyframe; between keyframes it moves linearly.
        const double step = auroraPeriod(light) / 96;
        const QPointF second = auroraLightPosition(light, step, centre);
        EXPECT_NEAR(second.x(), 130 + 34 * std::cos(phase + 2 * std::numbers::pi / 96), 1e-6);
        // The midpoint lies on the chord, not on the arc. For light 0 the two differ by about
        // 0.018, far more than the tolerance, so a smooth cosine would fail here.
        const QPointF between = auroraLightPosition(light, step / 2, centre);
        EXPECT_NEAR(between.x(), (start.x() + second.x()) / 2, 1e-6);
    }
}

TEST(AmbientMotion, AuroraOpacityFollowsTheIntensity) {
    // Opacity is three quarters of the intensity.
    EXPECT_NEAR(AmbientMotion::auroraOpacity(0.8), 0.6, 1e-12);
    EXPECT_NEAR(AmbientMotion::auroraOpacity(0.45), 0.3375, 1e-12);
}

}  // namespace
}  // namespace sorvanto
