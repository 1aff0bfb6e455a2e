#pragma once
// The measures and colours of the My Activity cards, worked out here so that the views only
// draw: the segmented bar's widths, the time curve's points, the grade colours, the device
// artwork's symbol, the storage legend and the two shortcut cards.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "activity/ActivitySnapshot.h"
#include "activity/HealthScore.h"
#include "model/MacModel.h"
#include "model/ModuleKind.h"

namespace sorvanto::ActivityCards {

struct Rgb {
    int red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};

// The grade's text and ring colour, and the device artwork's glow.
Rgb statusColor(HealthGrade grade);
Rgb glowColor(HealthGrade grade);

std::string deviceSymbol(DeviceFamily family);

// Widths of the bar's segments for positive values sharing `width`: each gets 4 points, the
// 2-point gaps are kept, and the rest is shared in proportion. Empty for no values, zeros for a
// sum that is not positive.
std::vector<double> segmentWidths(const std::vector<double>& values, double width);
// Of (value, anything) pairs, the positions of the values the bar draws: greater than 0.
std::vector<std::size_t> drawnSegments(const std::vector<double>& values);

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
// The curve's points in a w x h box, spread evenly over the width; no samples draw as two zeros.
std::vector<Point> curvePoints(const std::vector<double>& samples, double width, double height);

struct StorageRow {
    std::string title;
    std::int64_t bytes = 0;
    Rgb color;
};
// The storage card's three rows: System Junk, Personal Files, Applications.
std::vector<StorageRow> storageRows(const ActivitySnapshot& snapshot);

// How many blank cards peek out under the front recommendation: 0, 1 or 2.
int pileDepth(std::size_t recommendations);

struct ShortcutCard {
    ModuleKind module;
    std::string symbol;
    std::string text;
    std::string cta;
};
std::vector<ShortcutCard> shortcutCards();

// The header's "From " and the first-launch day as the locale writes a long date without the time
// ("From December 17, 2026" in en_US, "From 17. Dezember 2026" in de_DE), the day taken in
// `timeZone` ("" for this system's zone).
std::string sinceText(Date since, const std::string& localeID, const std::string& timeZone = {});

}  // namespace sorvanto::ActivityCards
