/*
 * Maps the button's hover, press, enabled and progress states to the numbers it is drawn with,
 * keeping no state.
 */
#include "kit/BigButtonLook.h"

#include <algorithm>
#include <cmath>

namespace sorvanto {

double BigButtonLook::trimEnd(double progress) {
    // std::min and std::max would both hand a NaN first argument straight through.
    if (std::isnan(progress)) return 0.001;
    return std::max(std::min(progress, 1.0), 0.001);
}

double BigButtonLook::brightness(bool hovering, bool enabled) { return hovering && enabled ? 0.06 : 0.0; }

double BigButtonLook::opacity(bool enabled) { return enabled ? 1.0 : 0.55; }

double BigButtonLook::pressScale(bool pressed) { return pressed ? 0.96 : 1.0; }

// A 30-point symbol leaves 240 - 50 - 30 - 15 = 145.
double BigButtonLook::titleWidth(double symbolWidth) { return std::max(kWidth - 2 * 25 - symbolWidth - 15, 0.0); }

}  // namespace sorvanto
