/*
 * Lays out one folder's children as bubbles. BubbleMap::bubbles turns sizes into radii, pack
 * places circles of those radii in a free plane, and fit scales that plane into the view. The
 * three share no state, but they are tied by position: pack and fit return circles in input order,
 * and bubbles uses the index to join each circle to its child again.
 */
#include "modules/spacemap/CirclePacking.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "modules/spacemap/SpaceTree.h"
#include "platform/Localization.h"

namespace sorvanto::CirclePacking {

// Places the circles from largest to smallest, each against those already placed. The work grows
// with the cube of the count: 25 circles need up to 36 * 4900 = 176400 overlap checks, so callers
// should keep the list short.
std::vector<Circle> pack(const std::vector<double>& radii, double padding) {
    std::vector<Circle> result(radii.size());
    if (radii.empty()) return result;
    std::vector<std::size_t> order(radii.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts indices rather than radii, so each result can be written back to its input position.
    // The stable sort keeps equal radii in input order, which makes the layout repeatable.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return radii[a] > radii[b]; });

    std::vector<Circle> placed;
    placed.reserve(radii.size());
    for (const std::size_t index : order) {
        const double r = radii[index];
        Circle circle{0, 0, r};
        if (!placed.empty()) {
            double bestDistance = std::numeric_limits<double>::max();
            bool found = false;
            // The fallback: the candidate whose worst overlap with a placed circle is smallest.
            double leastOverlap = std::numeric_limits<double>::max();
            double leastOverlapDistance = std::numeric_limits<double>::max();
            // A starting value only: with finite radii the first candidate is either free or
            // overwrites it.
            Circle fallback{placed.back().x + placed.back().radius + padding, placed.back().y, r};
            for (const auto& c : placed) {
                for (int k = 0; k < 36; ++k) {
                    const double a = static_cast<double>(k) / 36.0 * 2.0 * M_PI;
                    // The distance at which the two circles stand exactly `padding` apart: radii
                    // 100 and 50 with padding 9 give 159.
                    const double reach = c.radius + r + padding;
                    const double x = c.x + std::cos(a) * reach;
                    const double y = c.y + std::sin(a) * reach;
                    const double distance = std::hypot(x, y);
                    // Skips the loop over all placed circles for a candidate that could not win.
                    // On equal distance the earlier candidate stays.
                    if (found && !(distance < bestDistance)) continue;
                    double overlap = 0;
                    for (const auto& other : placed) {
                        // A candidate lies at exactly the needed distance from the circle it was
                        // built around, so without the 0.5 of slack a rounding error would count
                        // as an overlap.
                        const double need = other.radius + r + padding - 0.5;
                        overlap = std::max(overlap, need - std::hypot(x - other.x, y - other.y));
                    }
                    if (overlap <= 0) {
                        if (distance < bestDistance) {
                            bestDistance = distance;
                            circle.x = x;
                            circle.y = y;
                            found = true;
                        }
                    } else if (!found && (overlap < leastOverlap ||
                                          (overlap == leastOverlap && distance < leastOverlapDistance))) {
                        leastOverlap = overlap;
                        leastOverlapDistance = distance;
                        fallback.x = x;
                        fallback.y = y;
                    }
                }
            }
            if (!found) {
                circle.x = fallback.x;
                circle.y = fallback.y;
            }
        }
        placed.push_back(circle);
        result[index] = circle;
    }
    return result;
}

// A single circle of radius 100 in a 400 x 300 view with margin 8 gets scale min(384 / 200, 284 /
// 200) = 1.42 and ends at (200, 150) with radius 142. The view must be larger than twice the
// margin for the scale to be positive.
std::vector<Circle> fit(const std::vector<Circle>& circles, double width, double height, double margin) {
    if (circles.empty()) return {};
    double minX = std::numeric_limits<double>::max();
    double minY = std::numeric_limits<double>::max();
    double maxX = std::numeric_limits<double>::lowest();
    double maxY = std::numeric_limits<double>::lowest();
    for (const auto& c : circles) {
        minX = std::min(minX, c.x - c.radius);
        maxX = std::max(maxX, c.x + c.radius);
        minY = std::min(minY, c.y - c.radius);
        maxY = std::max(maxY, c.y + c.radius);
    }
    // The floor of 1 avoids a division by zero when every radius is 0.
    const double extentX = std::max(1.0, maxX - minX);
    const double extentY = std::max(1.0, maxY - minY);
    const double scale = std::min((width - 2 * margin) / extentX, (height - 2 * margin) / extentY);
    const double offsetX = (width - extentX * scale) / 2 - minX * scale;
    const double offsetY = (height - extentY * scale) / 2 - minY * scale;
    std::vector<Circle> out;
    out.reserve(circles.size());
    for (const auto& c : circles) out.push_back({c.x * scale + offsetX, c.y * scale + offsetY, c.radius * scale});
    return out;
}

}  // namespace sorvanto::CirclePacking

namespace sorvanto::BubbleMap {

std::vector<Entry> bubbles(const SpaceNode& node, double width, double height) {
    std::vector<std::shared_ptr<SpaceNode>> kept;
    for (auto& child : SpaceMap::sortedChildren(node)) {
        if (child->size >= 1) kept.push_back(std::move(child));
    }
    // Starts from the small files counted on the node itself; children past the 24th are added
    // next, so with 30 kept children the last six go in here. This relies on sortedChildren giving
    // the largest first.
    std::int64_t smaller = node.smallFilesSize;
    if (kept.size() > kMostChildren) {
        for (std::size_t i = kMostChildren; i < kept.size(); ++i) smaller += kept[i]->size;
        kept.resize(kMostChildren);
    }
    std::vector<double> sizes;
    sizes.reserve(kept.size() + 1);
    for (const auto& child : kept) sizes.push_back(static_cast<double>(child->size));
    // Must stay last: the circle of the smaller items is read below as circles.back(), and the
    // children's circles by their index in `kept`.
    if (smaller > 0) sizes.push_back(static_cast<double>(smaller));
    if (sizes.empty()) return {};
    const double largest = *std::max_element(sizes.begin(), sizes.end());
    std::vector<double> radii;
    radii.reserve(sizes.size());
    // The square root makes the area follow the size: a quarter of the largest size gets radius
    // 50. The floor of 0.16 keeps tiny items visible, so 1 of 100 gets 16 instead of 10.
    for (const double size : sizes) radii.push_back(100 * std::max(0.16, std::sqrt(size / largest)));
    const auto circles = CirclePacking::fit(CirclePacking::pack(radii, 9), width, height, 8);

    std::vector<Entry> entries;
    entries.reserve(circles.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        entries.push_back(Entry{kept[i]->path, kept[i], kept[i]->name, kept[i]->size, circles[i]});
    }
    if (smaller > 0) entries.push_back(Entry{kSmallerID, nullptr, tr("Smaller items"), smaller, circles.back()});
    return entries;
}

}  // namespace sorvanto::BubbleMap
