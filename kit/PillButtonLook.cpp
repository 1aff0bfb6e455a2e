/*
 * Turns a kind name into its enum value and works out a button's whole look from the kind and
 * three state flags. It keeps no state, so a changed flag takes effect only when the look is asked
 * for again.
 */
#include "kit/PillButtonLook.h"

#include "kit/Palette.h"

namespace sorvanto {

// The match is exact and case-sensitive: "Glass" gives nothing, and the caller has to choose a
// fallback.
std::optional<PillKind> pillKindFromName(std::string_view name) {
    if (name == "primary") return PillKind::primary;
    if (name == "secondary") return PillKind::secondary;
    if (name == "glass") return PillKind::glass;
    if (name == "cta") return PillKind::cta;
    if (name == "accent") return PillKind::accent;
    if (name == "destructive") return PillKind::destructive;
    return std::nullopt;
}

PillButtonLook PillButtonLook::of(PillKind kind, bool hovering, bool pressed, bool enabled) {
    PillButtonLook look;
    auto flat = [&](double opacity) {
        look.fillTop = look.fillBottom = QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity));
    };
    switch (kind) {
        case PillKind::primary:
        case PillKind::cta:
            look.fillTop = Palette::blueAction();
            look.fillBottom = Palette::blueActionBottom();
            break;
        case PillKind::accent:
            look.fillTop = Palette::accentGradientTop();
            look.fillBottom = Palette::accentGradientBottom();
            break;
        case PillKind::destructive:
            look.fillTop = QColor(255, 92, 84);
            look.fillBottom = QColor(214, 58, 52);
            break;
        case PillKind::secondary:
            flat(0.14);
            look.border = true;
            break;
        case PillKind::glass:
            // Hovering acts twice on glass: the fill goes from 0.15 to 0.2 here, and the
            // brightness below rises by 0.04.
            flat(hovering ? 0.2 : 0.15);
            look.border = true;
            look.semibold = true;
            break;
    }
    // Pressed wins over hovering.
    look.brightness = pressed ? -0.08 : (hovering ? 0.04 : 0.0);
    look.opacity = enabled ? 1.0 : 0.5;
    return look;
}

}  // namespace sorvanto
