/*
 * Checks the values that decide how buttons, category icons, the alternate switch and stock Qt
 * widgets look, without drawing any of them. The tests pass a state or a size to a static function
 * and compare the fields of the value it returns, or the bare number. Where several inputs lead to
 * the same rule, a loop or a small case table walks through them, and the streamed text says which
 * entry failed. The tests share no state, so they can run alone or in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kit/AlternateSwitchLook.h"
#include "kit/BigButtonLook.h"
#include "kit/CategoryIconMetrics.h"
#include "kit/KitSetup.h"
#include "kit/Palette.h"
#include "kit/PillButtonLook.h"

namespace sorvanto {
namespace {

// QColor keeps alpha as a 16-bit integer, so 0.15 is stored as 9830 / 65535 and reads back as
// about 0.149996. Translucent fills are therefore compared with a tolerance, while full opacity
// survives exactly.
double alphaOf(const QColor& color) { return color.alphaF(); }

TEST(PillButtonLook, GradientKindsLookAlikeInEveryState) {
    for (bool hovering : {false, true}) {
        for (bool pressed : {false, true}) {
            for (bool enabled : {false, true}) {
                const PillButtonLook primary = PillButtonLook::of(PillKind::primary, hovering, pressed, enabled);
                for (PillKind kind : {PillKind::cta, PillKind::accent}) {
                    const PillButtonLook other = PillButtonLook::of(kind, hovering, pressed, enabled);
                    // Fields are compared one by one so that a failure names the one that differs.
                    // A field added to PillButtonLook is covered here only once it gets its own
                    // line.
                    EXPECT_EQ(other.fillTop, primary.fillTop);
                    EXPECT_EQ(other.fillBottom, primary.fillBottom);
                    EXPECT_EQ(other.border, primary.border);
                    EXPECT_EQ(other.semibold, primary.semibold);
                    EXPECT_EQ(other.brightness, primary.brightness);
                    EXPECT_EQ(other.opacity, primary.opacity);
                }
                // Checked inside the state loops on purpose: hover, press and disabling must leave
                // the gradient alone and show through brightness and opacity instead.
                EXPECT_EQ(primary.fillTop, Palette::blueAction());
                EXPECT_EQ(primary.fillBottom, Palette::blueActionBottom());
                EXPECT_FALSE(primary.border);
                EXPECT_FALSE(primary.semibold);
            }
        }
    }
}

TEST(PillButtonLook, GlassBrightensItsFillUnderThePointerSecondaryOnlyBrightens) {
    const PillButtonLook glass = PillButtonLook::of(PillKind::glass, false, false, true);
    const PillButtonLook glassHover = PillButtonLook::of(PillKind::glass, true, false, true);
    EXPECT_NEAR(alphaOf(glass.fillTop), 0.15, 1e-3);
    // Glass reacts to the pointer twice: its fill goes from 0.15 to 0.2 alpha, and the general
    // hover brightness of 0.04 comes on top.
    EXPECT_NEAR(alphaOf(glassHover.fillTop), 0.2, 1e-3);
    EXPECT_DOUBLE_EQ(glassHover.brightness, 0.04);
    EXPECT_TRUE(glass.semibold);
    EXPECT_TRUE(glass.border);

    const PillButtonLook secondaryHover = PillButtonLook::of(PillKind::secondary, true, false, true);
    EXPECT_NEAR(alphaOf(secondaryHover.fillTop), 0.14, 1e-3);
    EXPECT_DOUBLE_EQ(secondaryHover.brightness, 0.04);
    EXPECT_TRUE(secondaryHover.border);
    EXPECT_FALSE(secondaryHover.semibold);
}

// A button that removes things for good is red, never the blue of an ordinary proceed button.
TEST(PillButtonLook, DestructiveIsARedGradientWithoutBorder) {
    const PillButtonLook look = PillButtonLook::of(PillKind::destructive, false, false, true);
    for (const QColor& color : {look.fillTop, look.fillBottom}) {
        // Bounds on the 0 to 255 channels leave room to tune the shade, but both ends of the
        // gradient must stay clearly red.
        EXPECT_GT(color.red(), 200);
        EXPECT_LT(color.green(), 100);
        EXPECT_LT(color.blue(), 100);
        EXPECT_DOUBLE_EQ(color.alphaF(), 1.0);
    }
    // Two equal stops would pass the colour bounds and still paint a flat fill.
    EXPECT_NE(look.fillTop, look.fillBottom);
    EXPECT_FALSE(look.border);
}

TEST(PillButtonLook, PressedIsDarkerEvenUnderThePointer) {
    // Hovering and pressed are both set here. Pressed has to win outright: the result is -0.08,
    // neither the hover value 0.04 nor the sum -0.04.
    EXPECT_DOUBLE_EQ(PillButtonLook::of(PillKind::secondary, true, true, true).brightness, -0.08);
    EXPECT_DOUBLE_EQ(PillButtonLook::of(PillKind::primary, false, true, true).brightness, -0.08);
    EXPECT_DOUBLE_EQ(PillButtonLook::of(PillKind::primary, false, false, true).brightness, 0);
}

TEST(PillButtonLook, DisabledIsHalfTransparentWithItsKindsFillAndBorder) {
    // The kinds are listed by hand, so a new PillKind must be added here to be covered.
    for (PillKind kind : {PillKind::primary, PillKind::secondary, PillKind::glass, PillKind::cta, PillKind::accent,
                          PillKind::destructive}) {
        const PillButtonLook on = PillButtonLook::of(kind, false, false, true);
        const PillButtonLook off = PillButtonLook::of(kind, false, false, false);
        EXPECT_DOUBLE_EQ(off.opacity, 0.5);
        EXPECT_DOUBLE_EQ(on.opacity, 1);
        // Opacity alone marks the disabled state. A separate disabled fill would be faded a second
        // time by the 0.5.
        EXPECT_EQ(off.fillTop, on.fillTop);
        EXPECT_EQ(off.border, on.border);
    }
    EXPECT_EQ(pillKindFromName("glass"), PillKind::glass);
    EXPECT_EQ(pillKindFromName("destructive"), PillKind::destructive);
    // An unknown name yields an empty optional rather than a default kind, so the caller has to
    // decide what to do with it.
    EXPECT_FALSE(pillKindFromName("capsule").has_value());
}

// Stock controls, menus and dialogs take the application palette: every surface of it is dark and
// every text reads on its surface, in each colour group.
TEST(DarkPalette, SurfacesAreDarkAndTheirTextsReadable) {
    const QPalette palette = KitSetup::darkPalette();
    // Relative luminance as WCAG defines it: 0 for black, 1 for white. The channels must be made
    // linear before they are weighted; an sRGB value of 0.5, for example, counts as only about
    // 0.214.
    const auto luminance = [](const QColor& color) {
        const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
    };
    struct Pair {
        QPalette::ColorRole surface, text;
    };
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        for (const Pair pair :
             {Pair{QPalette::Window, QPalette::WindowText}, Pair{QPalette::Base, QPalette::Text},
              Pair{QPalette::Button, QPalette::ButtonText}, Pair{QPalette::Highlight, QPalette::HighlightedText},
              Pair{QPalette::ToolTipBase, QPalette::ToolTipText}}) {
            SCOPED_TRACE(::testing::Message() << "group " << group << " surface " << pair.surface);
            const QColor surface = palette.color(group, pair.surface);
            const QColor text = palette.color(group, pair.text);
            EXPECT_LT(luminance(surface), 0.2) << "a dark surface";
            // The luminance formula ignores alpha, so translucent text would pass the contrast
            // check below with a better ratio than it has on screen.
            EXPECT_DOUBLE_EQ(text.alphaF(), 1.0);
            // This is the tighter limit on the surface as well. Even pure white text needs a
            // surface luminance of at most 1.05 / 4.5 - 0.05, about 0.183, to reach 4.5.
            EXPECT_GE((luminance(text) + 0.05) / (luminance(surface) + 0.05), 4.5) << "readable text";
        }
    }
    // Disabled surfaces must be dark too, but disabled text is not held to the contrast ratio.
    EXPECT_LT(luminance(palette.color(QPalette::Disabled, QPalette::Window)), 0.2);
    EXPECT_LT(luminance(palette.color(QPalette::Disabled, QPalette::Base)), 0.2);
}

TEST(CategoryIconMetrics, ScaleFromTheSize) {
    struct Case {
        const char* shape;
        double pointSize, offset;
    };
    // The table holds fractions of the icon size. At size 100 the cloud's symbol is 32 points and
    // sits 8 lower, while the last three shapes keep theirs centred.
    for (const Case& c : {Case{"cloud", 0.32, 0.08}, Case{"chevron", 0.38, 0.04}, Case{"disc", 0.44, 0},
                          Case{"quatrefoil", 0.44, 0}, Case{"roundedSquare", 0.44, 0}}) {
        const CategoryIconMetrics m = CategoryIconMetrics::of(c.shape, 100);
        EXPECT_NEAR(m.symbolPointSize, c.pointSize * 100, 1e-9) << c.shape;
        EXPECT_NEAR(m.symbolOffsetY, c.offset * 100, 1e-9) << c.shape;
    }
    const CategoryIconMetrics big = CategoryIconMetrics::of("disc", 64);
    // At size 64 the rim is 3 % of the size, the badge shadow 10 % with a 5 % offset, and the
    // symbol shadow 3 % with a 2.5 % offset.
    EXPECT_NEAR(big.rimWidth, 1.92, 1e-9);
    EXPECT_NEAR(big.badgeShadowRadius, 6.4, 1e-9);
    EXPECT_NEAR(big.badgeShadowOffsetY, 3.2, 1e-9);
    EXPECT_NEAR(big.symbolShadowRadius, 1.92, 1e-9);
    EXPECT_NEAR(big.symbolShadowOffsetY, 1.6, 1e-9);
    // A small badge still has a rim: 0.48 is raised to 0.6.
    EXPECT_DOUBLE_EQ(CategoryIconMetrics::of("disc", 16).rimWidth, 0.6);
}

TEST(AlternateSwitchLook, ShowsThePrimaryUntilTheAlternateIsChosen) {
    AlternateItemAction alternate;
    alternate.primaryTitle = "Disable";
    alternate.title = "Remove";
    alternate.explanation = "Deletes the agent's file.";
    // Both looks are built from the same action and id, so every difference between them comes
    // from the last argument. The alternate's explanation must not appear while the primary is
    // still in effect.
    const AlternateSwitchLook primary = AlternateSwitchLook::of(alternate, "agent-1", false);
    EXPECT_EQ(primary.title, "Disable");
    EXPECT_EQ(primary.help, "Choose what happens to this item");
    EXPECT_FALSE(primary.accent);
    EXPECT_DOUBLE_EQ(primary.capsuleOpacity, 0.06);
    const AlternateSwitchLook chosen = AlternateSwitchLook::of(alternate, "agent-1", true);
    EXPECT_EQ(chosen.title, "Remove");
    EXPECT_EQ(chosen.help, "Deletes the agent's file.");
    EXPECT_TRUE(chosen.accent);
    EXPECT_DOUBLE_EQ(chosen.capsuleOpacity, 0.12);
}

TEST(AlternateSwitchLook, IdentifierIsThePrefixAndTheIdVerbatim) {
    EXPECT_EQ(AlternateSwitchLook::identifier("agent-1"), "alternate-action:agent-1");
    // The id holds a slash, a space, a colon, a percent sequence and a non-ASCII letter. None may
    // be escaped, decoded or normalised, or a lookup by the raw id would miss the control.
    EXPECT_EQ(AlternateSwitchLook::identifier("/Library/Launch Agents/a:b%20ü"),
              "alternate-action:/Library/Launch Agents/a:b%20ü");
    EXPECT_EQ(AlternateSwitchLook::identifier(""), "alternate-action:");
}

TEST(BigButtonLook, ProgressOutlineEndIsClampedToAStubAndTheWholeOutline) {
    struct Case {
        double progress, end;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // NaN is the delicate case: it fails every comparison, so std::clamp would hand it straight
    // through. It has to end as the 0.001 stub, like zero and the negative values.
    for (const Case& c : {Case{0, 0.001}, Case{-3, 0.001}, Case{std::nan(""), 0.001}, Case{0.0005, 0.001},
                          Case{0.35, 0.35}, Case{1, 1}, Case{1.2, 1}, Case{inf, 1}, Case{-inf, 0.001}}) {
        EXPECT_DOUBLE_EQ(BigButtonLook::trimEnd(c.progress), c.end) << c.progress;
    }
}

TEST(BigButtonLook, StateLooks) {
    EXPECT_DOUBLE_EQ(BigButtonLook::brightness(true, true), 0.06);
    EXPECT_DOUBLE_EQ(BigButtonLook::brightness(true, false), 0);  // a disabled button does not brighten
    EXPECT_DOUBLE_EQ(BigButtonLook::brightness(false, true), 0);
    EXPECT_DOUBLE_EQ(BigButtonLook::opacity(false), 0.55);
    EXPECT_DOUBLE_EQ(BigButtonLook::opacity(true), 1);
    EXPECT_DOUBLE_EQ(BigButtonLook::pressScale(true), 0.96);
    EXPECT_DOUBLE_EQ(BigButtonLook::pressScale(false), 1);
    // The argument comes off the width together with the fixed parts: 240 - 50 - 27 - 15 leaves
    // 148 for the title.
    EXPECT_DOUBLE_EQ(BigButtonLook::titleWidth(27), 240 - 50 - 27 - 15);
}

}  // namespace
}  // namespace sorvanto
