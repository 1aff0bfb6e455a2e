/*
 * Turns scroll geometry into the indicator's size and place, keeping no state.
 */
#include "kit/OverlayIndicator.h"

#include <algorithm>
#include <cmath>

namespace sorvanto {

OverlayIndicator OverlayIndicator::compute(double viewport, double contentHeight, double offset, const Insets& insets) {
    OverlayIndicator indicator;
    indicator.trackLength = std::max(viewport - insets.top - insets.bottom, 0.0);
    // Written as negated comparisons so that NaN heights also leave it hidden.
    if (!(contentHeight > viewport + 1) || !(indicator.trackLength > 40)) return indicator;
    indicator.visible = true;
    // Viewport 400, track 376 and content 1600 give a thumb of 94; offset 600 puts it at 141.
    indicator.thumbLength = std::max(viewport * indicator.trackLength / contentHeight, 36.0);
    const double progress = offset / (contentHeight - viewport);
    indicator.progress = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    indicator.thumbOffset = (indicator.trackLength - indicator.thumbLength) * indicator.progress;
    return indicator;
}

}  // namespace sorvanto
