/*
 * Defines the fixed colours and the three operations that derive new ones from them. lighter,
 * darker and withOpacity share one path: srgb reads the components, arithmetic is done on them,
 * and make builds the result.
 */
#include "kit/Palette.h"

#include <optional>

namespace sorvanto::Palette {
namespace {

QColor rgb(int r, int g, int b) { return QColor::fromRgbF(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }
QColor white(double opacity) { return QColor::fromRgbF(1.0f, 1.0f, 1.0f, static_cast<float>(opacity)); }

struct Components {
    double r, g, b, a;
};

// The sRGB reading of a colour, or nothing for an invalid colour or one outside sRGB (an
// extended-range colour with a component beyond 0...1).
std::optional<Components> srgb(const QColor& color) {
    if (!color.isValid()) return std::nullopt;
    // Other colour models such as HSV are converted, but an extended-range colour is kept as it
    // is, so that the check below sees its real components. Alpha is not checked.
    const QColor converted = color.spec() == QColor::ExtendedRgb ? color : color.toRgb();
    float r = 0, g = 0, b = 0, a = 0;
    converted.getRgbF(&r, &g, &b, &a);
    for (float c : {r, g, b}) {
        if (c < 0.0f || c > 1.0f) return std::nullopt;
    }
    return Components{r, g, b, a};
}

// A red, green or blue outside 0 to 1 yields an extended-range colour, which srgb refuses, so
// deriving from it again starts from the fallback. An alpha outside that range makes the colour
// invalid.
QColor make(double r, double g, double b, double a) {
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a));
}

}  // namespace

QColor surfaceTop() { return rgb(36, 43, 80); }
QColor surfaceBottom() { return rgb(23, 29, 56); }
QColor surfaceInset() { return rgb(28, 35, 66); }
QColor surfaceSelection() { return rgb(64, 78, 128); }
QColor surfaceHover() { return rgb(48, 59, 100); }
QColor controlFill() { return rgb(48, 58, 97); }
QColor blueAccent() { return rgb(169, 187, 255); }
QColor blueAction() { return rgb(89, 111, 231); }
QColor blueActionBottom() { return rgb(67, 86, 191); }
QColor blueActionDisabled() { return rgb(53, 65, 107); }
QColor yellow1() { return rgb(255, 208, 44); }
QColor upTrend() { return rgb(109, 255, 115); }
QColor badgePink() { return blueAccent(); }

QColor textPrimary() { return white(1.0); }
QColor textSecondary() { return white(0.7); }
QColor textTertiary() { return white(0.5); }
QColor glassFill() { return white(0.08); }
QColor glassStroke() { return white(0.12); }
QColor separator() { return white(0.1); }

QColor accentGradientTop() { return blueAction(); }
QColor accentGradientBottom() { return blueActionBottom(); }

// A component of 0.2 with amount 0.5 becomes 0.6; amount 0 changes nothing and 1 gives white.
QColor lighter(const QColor& color, double amount) {
    const Components c = srgb(color).value_or(Components{1, 1, 1, 1});
    return make(c.r + (1 - c.r) * amount, c.g + (1 - c.g) * amount, c.b + (1 - c.b) * amount, c.a);
}

// A component of 0.8 with amount 0.25 becomes 0.6; amount 1 gives black.
QColor darker(const QColor& color, double amount) {
    const Components c = srgb(color).value_or(Components{0, 0, 0, 1});
    return make(c.r * (1 - amount), c.g * (1 - amount), c.b * (1 - amount), c.a);
}

// Opacities multiply: applying 0.5 twice to an opaque colour leaves 0.25.
QColor withOpacity(const QColor& color, double opacity) {
    const Components c = srgb(color).value_or(Components{1, 1, 1, 1});
    return make(c.r, c.g, c.b, c.a * opacity);
}

}  // namespace sorvanto::Palette
