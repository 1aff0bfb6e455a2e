/*
 * Scales every measure it sets from one size by fixed ratios; shapes other than the two tested
 * take the last ratio.
 */
#include "kit/CategoryIconMetrics.h"

#include <algorithm>

namespace sorvanto {

CategoryIconMetrics CategoryIconMetrics::of(std::string_view shape, double size) {
    CategoryIconMetrics m;
    const bool cloud = shape == "cloud";
    const bool chevron = shape == "chevron";
    m.symbolPointSize = (cloud ? 0.32 : chevron ? 0.38 : 0.44) * size;
    m.symbolOffsetY = (cloud ? 0.08 : chevron ? 0.04 : 0.0) * size;
    // Below size 20 the floor wins: 16 gives 0.48, so 0.6.
    m.rimWidth = std::max(0.03 * size, 0.6);
    m.symbolShadowRadius = 0.03 * size;
    m.symbolShadowOffsetY = 0.025 * size;
    m.badgeShadowRadius = 0.1 * size;
    m.badgeShadowOffsetY = 0.05 * size;
    return m;
}

}  // namespace sorvanto
