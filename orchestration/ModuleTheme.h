#pragma once
// The look of a module's screens: background colours and soft blobs, the big action button's
// colours, the sidebar shadow, the tint and the module's glyph shape. How they are drawn is the
// UI kit's business; these are plain values.

#include <array>
#include <utility>
#include <vector>

#include "model/ModuleKind.h"

namespace sorvanto {

// The outline of a module's glyph, by case name in declaration order (the kit draws them).
enum class ModuleShape { squircle, disc, octagon, chevron, hexagon, quatrefoil, roundedSquare, cloud };

inline constexpr std::array<ModuleShape, 8> kAllModuleShapes{
    ModuleShape::squircle, ModuleShape::disc,       ModuleShape::octagon,       ModuleShape::chevron,
    ModuleShape::hexagon,  ModuleShape::quatrefoil, ModuleShape::roundedSquare, ModuleShape::cloud,
};

// The case name, which is also the name the kit's glyph outlines are drawn by.
const char* toRaw(ModuleShape shape);

// An sRGB colour, components from 0 to 1.
struct ThemeColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    // An opaque colour from 0-255 components.
    static constexpr ThemeColor rgb(int r, int g, int b) { return ThemeColor{r / 255.0, g / 255.0, b / 255.0, 1.0}; }

    bool operator==(const ThemeColor&) const = default;
};

// A unit point: x and y from 0 to 1 across the background's width and height.
struct UnitPoint {
    double x = 0;
    double y = 0;
    bool operator==(const UnitPoint&) const = default;
};

// One soft coloured disc of the ambient background.
struct BackgroundBlob {
    ThemeColor color;
    UnitPoint center;
    double radius = 0;  // relative to the background's size
    double opacity = 0;

    bool operator==(const BackgroundBlob&) const = default;
};

struct ModuleTheme {
    ThemeColor base;
    std::vector<BackgroundBlob> blobs;
    ThemeColor button;
    ThemeColor buttonText;
    ThemeColor ring;
    std::pair<ThemeColor, ThemeColor> sidebarShadow;
    ThemeColor tint;
    ThemeColor accentDark;
    ModuleShape shape = ModuleShape::roundedSquare;
    ThemeColor iconTop;
    ThemeColor iconBottom;

    bool operator==(const ModuleTheme&) const = default;

    // Every module shares the colours and blobs; only the glyph shape differs.
    static ModuleTheme of(ModuleKind kind);
};

}  // namespace sorvanto
