#include "activity/DurationText.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "platform/Localization.h"

namespace sorvanto::DurationText {

namespace {

// Whole minutes, truncated toward zero and clamped to 0...INT64_MAX; a cast of a value out of
// the integer's range would be undefined.
std::int64_t wholeMinutes(double seconds) {
    if (!(seconds > 0)) return 0;  // NaN and negatives
    double minutes = std::trunc(seconds / 60.0);
    // 2^63 is the first double past the range; every double below it converts exactly.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(minutes < kLimit)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(minutes);
}

}  // namespace

std::string shortText(double seconds) {
    const std::int64_t minutes = wholeMinutes(seconds);
    const std::string d = tr("d"), h = tr("h"), m = tr("m");
    if (minutes >= 1440) return fmt::format("{}{} {}{}", minutes / 1440, d, (minutes % 1440) / 60, h);
    if (minutes < 60) return fmt::format("{}{}", minutes, m);
    return fmt::format("{}{} {}{}", minutes / 60, h, minutes % 60, m);
}

}  // namespace sorvanto::DurationText
