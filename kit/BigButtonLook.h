#pragma once
// The states of the big capsule action button (240 x 76) at the bottom of a module's content.

#include <optional>

namespace sorvanto {

struct BigButtonLook {
    static constexpr double kWidth = 240;
    static constexpr double kHeight = 76;
    static constexpr double kProgressLineWidth = 3;
    static constexpr double kProgressInset = 1.5;

    // How far along the outline the progress stroke runs: the progress clamped to 0.001 ... 1,
    // so zero or less still shows a stub and a value that is not a number shows the stub too.
    static double trimEnd(double progress);

    // Added brightness: 0.06 while the pointer is over an enabled button, else 0.
    static double brightness(bool hovering, bool enabled);

    // 1 when enabled, 0.55 when not.
    static double opacity(bool enabled);

    // The label shrinks to 0.96 while the mouse button is held down.
    static double pressScale(bool pressed);

    // The widest the title may be: 240 less 25 points of padding on each side, the symbol and
    // the 15-point spacing.
    static double titleWidth(double symbolWidth);
};

}  // namespace sorvanto
