/*
 * Checks the palette's fixed colours and the arithmetic that derives lighter, darker and more
 * transparent ones from them. Colours are unpacked into plain numbers by read, and expectColor
 * compares those channel by channel. The derivation tests start from palette constants but spell
 * out the expected numbers, so changing a constant means updating them as well as the table.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kit/Palette.h"

namespace sorvanto {
namespace {

struct Rgba {
    double r, g, b, a;
};

// getRgbF reports channels beyond 0 to 1 as they are, which the test for unclamped amounts relies
// on. The integer getters could not show a negative channel.
Rgba read(const QColor& color) {
    float r = 0, g = 0, b = 0, a = 0;
    color.getRgbF(&r, &g, &b, &a);
    return {r, g, b, a};
}

void expectColor(const QColor& color, double r, double g, double b, double a) {
    const Rgba c = read(color);
    // The tolerance is wider than QColor's 16-bit step of about 0.000015 but far below 1 / 255, so
    // a constant that is off by one still fails.
    EXPECT_NEAR(c.r, r, 1e-4);
    EXPECT_NEAR(c.g, g, 1e-4);
    EXPECT_NEAR(c.b, b, 1e-4);
    EXPECT_NEAR(c.a, a, 1e-4);
}

TEST(Palette, ConstantsAreTheFixedSrgbValues) {
    struct Case {
        QColor color;
        int r, g, b;
    };
    const Case cases[] = {
        {Palette::surfaceTop(), 36, 43, 80},          {Palette::surfaceBottom(), 23, 29, 56},
        {Palette::surfaceInset(), 28, 35, 66},        {Palette::surfaceSelection(), 64, 78, 128},
        {Palette::surfaceHover(), 48, 59, 100},       {Palette::controlFill(), 48, 58, 97},
        {Palette::blueAccent(), 169, 187, 255},       {Palette::blueAction(), 89, 111, 231},
        {Palette::blueActionBottom(), 67, 86, 191},   {Palette::blueActionDisabled(), 53, 65, 107},
        {Palette::yellow1(), 255, 208, 44},           {Palette::upTrend(), 109, 255, 115},
        {Palette::accentGradientTop(), 89, 111, 231}, {Palette::accentGradientBottom(), 67, 86, 191},
    };
    for (const Case& c : cases) expectColor(c.color, c.r / 255.0, c.g / 255.0, c.b / 255.0, 1);

    // These are all pure white and differ only in alpha, so they take their tint from whatever
    // lies beneath.
    const std::pair<QColor, double> whites[] = {
        {Palette::textPrimary(), 1},  {Palette::textSecondary(), 0.7}, {Palette::textTertiary(), 0.5},
        {Palette::glassFill(), 0.08}, {Palette::glassStroke(), 0.12},  {Palette::separator(), 0.1},
    };
    for (const auto& [color, opacity] : whites) expectColor(color, 1, 1, 1, opacity);
}

// Whatever the name suggests, this colour is the blue accent and has to follow it when the accent
// changes.
TEST(Palette, BadgeColourIsTheBlueAccent) { EXPECT_EQ(Palette::badgePink(), Palette::blueAccent()); }

TEST(Palette, LighterAndDarkerMoveEveryChannelAndKeepOpacity) {
    // Amount 0 leaves the colour as it is.
    expectColor(Palette::lighter(Palette::blueAction(), 0), 89 / 255.0, 111 / 255.0, 231 / 255.0, 1);
    expectColor(Palette::darker(Palette::blueAction(), 0), 89 / 255.0, 111 / 255.0, 231 / 255.0, 1);
    // Amount 1 is white or black at the colour's own opacity.
    expectColor(Palette::lighter(Palette::surfaceTop(), 1), 1, 1, 1, 1);
    expectColor(Palette::darker(Palette::surfaceTop(), 1), 0, 0, 0, 1);
    // Only the colour channels move to white; the alpha stays at 0.08 instead of rising to 1.
    expectColor(Palette::lighter(Palette::glassFill(), 1), 1, 1, 1, 0.08);
    // White at 0.5 darkened by 0.2 is (204, 204, 204) at 0.5.
    expectColor(Palette::darker(Palette::textTertiary(), 0.2), 204 / 255.0, 204 / 255.0, 204 / 255.0, 0.5);
    // Halfway: r + (1 - r) * 0.5.
    const double r = 89 / 255.0;
    // In numbers, red goes from 0.349 to 0.675, green from 0.435 to 0.718 and blue from 0.906 to
    // 0.953.
    expectColor(Palette::lighter(Palette::blueAction(), 0.5), r + (1 - r) * 0.5, 111 / 255.0 + (1 - 111 / 255.0) * 0.5,
                231 / 255.0 + (1 - 231 / 255.0) * 0.5, 1);
}

TEST(Palette, AmountsAreNotClamped) {
    // Darker by 2 flips the sign of every channel; the result is kept as it is.
    const Rgba c = read(Palette::darker(Palette::textPrimary(), 2));
    // Darkening multiplies by 1 - amount, so white gives 1 * (1 - 2) = -1, while alpha is left out
    // of the calculation.
    EXPECT_NEAR(c.r, -1, 1e-4);
    EXPECT_NEAR(c.a, 1, 1e-4);
}

TEST(Palette, ColourOutsideSrgbCountsAsWhiteForLighterAndBlackForDarker) {
    // A default QColor is invalid. Amount 0 changes nothing, so the result shows the substitute
    // colour itself.
    expectColor(Palette::lighter(QColor(), 0), 1, 1, 1, 1);
    expectColor(Palette::darker(QColor(), 0), 0, 0, 0, 1);
    const QColor extended = QColor::fromRgbF(1.5f, 0.2f, 0.2f, 1.0f);
    // Fatal, because the two checks below mean nothing unless the 1.5 really made Qt choose the
    // extended format.
    ASSERT_EQ(extended.spec(), QColor::ExtendedRgb);
    // With its own channels used, green would come out as 0.2 + 0.8 * 0.5 = 0.6; the expected 1
    // shows that the whole colour is replaced by white.
    expectColor(Palette::lighter(extended, 0.5), 1, 1, 1, 1);
    expectColor(Palette::darker(extended, 0.5), 0, 0, 0, 1);
}

TEST(Palette, WithOpacityMultipliesTheColoursOwnAlpha) {
    // 0.7 * 0.5 = 0.35; replacing the alpha instead of multiplying it would give 0.5. An invalid
    // colour counts as opaque white, so it ends at the given opacity.
    expectColor(Palette::withOpacity(Palette::textSecondary(), 0.5), 1, 1, 1, 0.35);
    expectColor(Palette::withOpacity(QColor(), 0.3), 1, 1, 1, 0.3);
}

}  // namespace
}  // namespace sorvanto
