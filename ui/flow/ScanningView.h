#pragma once
// The texts of the scanning screen.

#include <string>

namespace sorvanto::ScanningView {

// The whole percentage of a progress fraction, truncated toward zero, with "%" and no space.
// A fraction outside 0 to 1 is clamped; one that is not a number reads as 0.
std::string percentText(double progress);

}  // namespace sorvanto::ScanningView
