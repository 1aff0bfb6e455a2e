#include <gtest/gtest.h>

#include <cmath>

#include "kit/OverlayIndicator.h"

namespace sorvanto {
namespace {

const OverlayIndicator::Insets kDefault{};

TEST(OverlayIndicator, DrawnOnlyForContentMoreThanAPointTallerAndATrackOver40) {
    EXPECT_FALSE(OverlayIndicator::compute(100, 101, 0, kDefault).visible);  // 1 pt taller
    EXPECT_TRUE(OverlayIndicator::compute(100, 101.5, 0, kDefault).visible);
    EXPECT_FALSE(OverlayIndicator::compute(64, 1000, 0, kDefault).visible);  // track exactly 40
    EXPECT_TRUE(OverlayIndicator::compute(65, 1000, 0, kDefault).visible);
    // Insets taller than the viewport: no track at all.
    const OverlayIndicator cramped = OverlayIndicator::compute(100, 1000, 0, {60, 60, 19});
    EXPECT_FALSE(cramped.visible);
    EXPECT_EQ(cramped.trackLength, 0);
}

TEST(OverlayIndicator, TrackIsTheViewportLessTheInsets) {
    EXPECT_DOUBLE_EQ(OverlayIndicator::compute(100, 1000, 0, kDefault).trackLength, 76);
}

TEST(OverlayIndicator, ThumbIsProportionalButNeverBelow36) {
    // Content ten times the viewport on a track below 360 points: the minimum.
    EXPECT_DOUBLE_EQ(OverlayIndicator::compute(300, 3000, 0, kDefault).thumbLength, 36);
    // Twice the viewport: V * track / content.
    EXPECT_DOUBLE_EQ(OverlayIndicator::compute(400, 800, 0, kDefault).thumbLength, 400.0 * 376 / 800);
}

TEST(OverlayIndicator, ProgressIsClampedSoTheThumbStaysInTheTrack) {
    struct Case {
        double offset, progress;
    };
    const Case cases[] = {{-50, 0}, {0, 0}, {350, 0.5}, {700, 1}, {900, 1}, {std::nan(""), 0}};
    for (const Case& c : cases) {
        const OverlayIndicator indicator = OverlayIndicator::compute(300, 1000, c.offset, kDefault);
        EXPECT_DOUBLE_EQ(indicator.progress, c.progress) << c.offset;
        EXPECT_GE(indicator.thumbOffset, 0);
        EXPECT_LE(indicator.thumbOffset + indicator.thumbLength, indicator.trackLength + 1e-9);
    }
    // At the very bottom the thumb's bottom meets the track's bottom.
    const OverlayIndicator bottom = OverlayIndicator::compute(300, 1000, 700, kDefault);
    EXPECT_DOUBLE_EQ(bottom.thumbOffset + bottom.thumbLength, bottom.trackLength);
}

}  // namespace
}  // namespace sorvanto
