#pragma once
// How a text button of the application looks in each state: a rounded rectangle (corner radius
// 8, never a capsule) in one of six kinds, white text, brighter under the pointer, darker while
// pressed, half transparent when disabled. State changes take effect at once.

#include <QColor>

#include <optional>
#include <string_view>

namespace sorvanto {

// `destructive`: the proceed button of a question whose answer removes things for good.
enum class PillKind { primary, secondary, glass, cta, accent, destructive };

std::optional<PillKind> pillKindFromName(std::string_view name);

struct PillButtonLook {
    // A vertical gradient (top to bottom); both colours are equal for a flat fill.
    QColor fillTop;
    QColor fillBottom;
    // A 1-point border on the inside of the edge, white at 0.22 (secondary and glass only).
    bool border = false;
    // Label weight: semibold for glass, medium for the others.
    bool semibold = false;
    // Added to every colour channel: -0.08 while pressed, else +0.04 under the pointer, else 0.
    double brightness = 0;
    // 1 when enabled, else 0.5.
    double opacity = 1;

    static constexpr double kCornerRadius = 8;
    static constexpr double kBorderOpacity = 0.22;

    static PillButtonLook of(PillKind kind, bool hovering, bool pressed, bool enabled);
};

}  // namespace sorvanto
