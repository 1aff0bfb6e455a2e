#include "ui/flow/ScanningView.h"

#include <algorithm>
#include <cmath>

namespace sorvanto::ScanningView {

std::string percentText(double progress) {
    if (std::isnan(progress)) progress = 0;
    progress = std::clamp(progress, 0.0, 1.0);
    const auto percent = static_cast<long long>(std::trunc(progress * 100.0));
    return std::to_string(percent) + "%";
}

}  // namespace sorvanto::ScanningView
