#include "activity/ActivityCards.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

#include "platform/Localization.h"

namespace sorvanto::ActivityCards {

namespace {

struct GradeColours {
    Rgb status;
    Rgb glow;
};

// In the grades' order, best first.
constexpr GradeColours kGradeColours[] = {
    {{76, 221, 253}, {57, 218, 253}},    // excellent
    {{128, 255, 243}, {72, 255, 211}},   // good
    {{214, 255, 148}, {199, 255, 107}},  // fair
    {{255, 225, 64}, {255, 222, 47}},    // requiresAttention
    {{255, 81, 81}, {255, 142, 61}},     // critical
};
// coloursOf() indexes the table with the enum's numeric value and no bounds check, so a new grade
// needs its own row at the same position.
static_assert(std::size(kGradeColours) == kAllHealthGrades.size());

const GradeColours& coloursOf(HealthGrade grade) { return kGradeColours[static_cast<std::size_t>(grade)]; }

}  // namespace

Rgb statusColor(HealthGrade grade) { return coloursOf(grade).status; }
Rgb glowColor(HealthGrade grade) { return coloursOf(grade).glow; }

std::string deviceSymbol(DeviceFamily family) {
    switch (family) {
        case DeviceFamily::macBook:
            return "laptopcomputer";
        case DeviceFamily::macMini:
            return "macmini.fill";
        case DeviceFamily::macStudio:
            return "macstudio.fill";
        case DeviceFamily::macPro:
            return "macpro.gen3.fill";
        case DeviceFamily::iMac:
        case DeviceFamily::generic:
            return "desktopcomputer";
    }
    // Reached only by a value outside the enumerators, for instance one made by a cast.
    return "desktopcomputer";
}

std::vector<double> segmentWidths(const std::vector<double>& values, double width) {
    const std::size_t n = values.size();
    if (n == 0) return {};
    double sum = 0;
    for (double value : values) sum += value;
    // Written as a negated test so that a NaN sum also ends here, before the division below.
    if (!(sum > 0)) return std::vector<double>(n, 0.0);
    const double count = static_cast<double>(n);
    // For {1, 1, 2} in 292 points, 3 minimums take 12 and 2 gaps take 4, leaving 276. The shares
    // are 69, 69 and 138, and the widths 73, 73 and 142.
    double available = width - 4 * count - 2 * (count - 1);
    // A box too narrow for the minimums, or a NaN width, leaves nothing to share, so each segment
    // keeps just its 4 points.
    if (!(available >= 0)) available = 0;
    std::vector<double> widths;
    widths.reserve(n);
    for (double value : values) {
        // An infinite sum (values near the double limit) shares nothing rather than NaN.
        double share = std::isfinite(sum) ? value / sum * available : 0;
        widths.push_back((std::isfinite(share) ? share : 0) + 4);
    }
    return widths;
}

std::vector<std::size_t> drawnSegments(const std::vector<double>& values) {
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The index refers to the unfiltered list, so callers can still look up the matching title
        // or colour. NaN fails the comparison and is dropped.
        if (values[i] > 0) kept.push_back(i);
    }
    return kept;
}

std::vector<Point> curvePoints(const std::vector<double>& samples, double width, double height) {
    const std::vector<double> used = samples.empty() ? std::vector<double>{0, 0} : samples;
    // One sample counts as two here, which keeps the divisor at 1 instead of 0.
    const double divisions = static_cast<double>(std::max<std::size_t>(used.size(), 2) - 1);
    std::vector<Point> points;
    points.reserve(used.size());
    for (std::size_t i = 0; i < used.size(); ++i) {
        double sample = std::isnan(used[i]) ? 0 : std::clamp(used[i], 0.0, 1.0);
        // In a box 96 high, sample 0 lands at y 90, 0.5 at 49.2 and 1 at 8.4; y grows downwards.
        points.push_back({static_cast<double>(i) * width / divisions, (1 - 0.85 * sample) * height - 6});
    }
    return points;
}

std::vector<StorageRow> storageRows(const ActivitySnapshot& snapshot) {
    return {
        {tr("System Junk"), snapshot.cleanedSystemJunk, {82, 227, 154}},
        {tr("Personal Files"), snapshot.cleanedPersonalFiles, {63, 211, 201}},
        {tr("Applications"), snapshot.cleanedApplications, {88, 183, 255}},
    };
}

int pileDepth(std::size_t recommendations) { return recommendations >= 3 ? 2 : recommendations == 2 ? 1 : 0; }

std::vector<ShortcutCard> shortcutCards() {
    return {
        {ModuleKind::protection, "hand.raised.fill", tr("Check your computer's protection status."), tr("Check Now")},
        {ModuleKind::spaceMap, "chart.pie.fill", tr("See what takes up the most space."), tr("Open Space Map")},
    };
}

std::string sinceText(Date since, const std::string& localeID, const std::string& timeZone) {
    std::string text = tr("From ");
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kLong, icu::Locale::createFromName(localeID.c_str())));
    if (!format) return text;
    // The format takes ownership of the zone, so it must not be deleted here.
    if (!timeZone.empty()) format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    icu::UnicodeString date;
    format->format(static_cast<UDate>(secondsSince1970(since) * 1000.0), date);
    // toUTF8String() appends, which keeps the prefix already in the text.
    date.toUTF8String(text);
    return text;
}

}  // namespace sorvanto::ActivityCards
