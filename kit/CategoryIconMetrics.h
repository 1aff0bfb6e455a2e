#pragma once
// The measures of the glossy module or category badge, all fractions of its one size value.

#include <string_view>

namespace sorvanto {

struct CategoryIconMetrics {
    double symbolPointSize = 0;      // 0.32 of the size for cloud, 0.38 for chevron, else 0.44
    double symbolOffsetY = 0;        // moved down 0.08 (cloud) or 0.04 (chevron) of the size
    double rimWidth = 0;             // 0.03 of the size, at least 0.6 point
    double glossEnd = 0.55;          // the gloss fades out at this fraction of the height
    double symbolShadowRadius = 0;   // 0.03 of the size
    double symbolShadowOffsetY = 0;  // 0.025 of the size
    double badgeShadowRadius = 0;    // 0.1 of the size
    double badgeShadowOffsetY = 0;   // 0.05 of the size

    static CategoryIconMetrics of(std::string_view shape, double size);
};

}  // namespace sorvanto
