#include "orchestration/ModuleTheme.h"

namespace sorvanto {

const char* toRaw(ModuleShape shape) {
    switch (shape) {
        case ModuleShape::squircle:
            return "squircle";
        case ModuleShape::disc:
            return "disc";
        case ModuleShape::octagon:
            return "octagon";
        case ModuleShape::chevron:
            return "chevron";
        case ModuleShape::hexagon:
            return "hexagon";
        case ModuleShape::quatrefoil:
            return "quatrefoil";
        case ModuleShape::roundedSquare:
            return "roundedSquare";
        case ModuleShape::cloud:
            return "cloud";
    }
    return "roundedSquare";
}

namespace {

ModuleShape shapeOf(ModuleKind kind) {
    switch (kind) {
        case ModuleKind::checkup:
            return ModuleShape::roundedSquare;
        case ModuleKind::cleanup:
            return ModuleShape::disc;
        case ModuleKind::protection:
            return ModuleShape::octagon;
        case ModuleKind::performance:
            return ModuleShape::chevron;
        case ModuleKind::applications:
            return ModuleShape::hexagon;
        case ModuleKind::clutter:
            return ModuleShape::quatrefoil;
        case ModuleKind::spaceMap:
            return ModuleShape::squircle;
        case ModuleKind::myTools:
            return ModuleShape::roundedSquare;
        case ModuleKind::myActivity:
            return ModuleShape::roundedSquare;
    }
    return ModuleShape::roundedSquare;
}

}  // namespace

ModuleTheme ModuleTheme::of(ModuleKind kind) {
    ModuleTheme theme;
    theme.base = ThemeColor::rgb(41, 44, 88);
    theme.blobs = {
        BackgroundBlob{ThemeColor::rgb(65, 69, 116), UnitPoint{0.05, 0.1}, 0.8, 0.65},
        BackgroundBlob{ThemeColor::rgb(73, 71, 127), UnitPoint{0.5, 1.0}, 0.65, 0.45},
        BackgroundBlob{ThemeColor::rgb(37, 39, 79), UnitPoint{0.9, 0.05}, 0.7, 0.5},
    };
    theme.button = ThemeColor::rgb(82, 88, 143);
    theme.buttonText = ThemeColor::rgb(225, 227, 255);
    theme.ring = ThemeColor::rgb(182, 188, 243);
    theme.sidebarShadow = {ThemeColor::rgb(86, 93, 152), ThemeColor::rgb(66, 71, 120)};
    theme.tint = ThemeColor::rgb(191, 197, 248);
    theme.accentDark = ThemeColor::rgb(70, 76, 130);
    theme.shape = shapeOf(kind);
    theme.iconTop = ThemeColor::rgb(175, 184, 240);
    theme.iconBottom = ThemeColor::rgb(102, 111, 168);
    return theme;
}

}  // namespace sorvanto
