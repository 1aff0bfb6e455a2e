/*
 * Measures images and ranks a group of similar ones to recommend which to keep. analyze decodes
 * one file, takes its size and version hint from the decoded properties, and fills sharpness,
 * noise and tonal range from the grayscale thumbnail. rank then takes the collected metrics,
 * narrows the candidates by version preference and pixel count, orders them by score, and attaches
 * the result of flaws. Scores and flaws are relative to the group passed in, so values from
 * different groups cannot be compared. Each sampled measure is optional, and a missing one is
 * handled as unknown rather than as zero.
 */
#include "modules/clutter/ImageQualityPolicy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>

#include "imagedecoder/DecoderPool.h"
#include "platform/AsciiText.h"
#include "platform/Localization.h"
#include "platform/PathText.h"

namespace sorvanto::ImageQualityPolicy {

namespace {

// Searched as substrings of the lowercased software name, so entries must be lowercase.
const char* const kEditingSoftware[] = {"photoshop", "lightroom", "affinity photo", "pixelmator", "gimp"};

using platform::AsciiText::lowercased;

// Treats an unset value and a NaN or infinity alike as missing.
bool finite(const std::optional<double>& value) { return value && std::isfinite(*value); }

// The 3 x 3 windows need at least one interior pixel, which also keeps the callers' sample counts
// above zero. Rows are taken to be packed without padding. Dividing the size by height avoids
// multiplying width by height: 8 bytes at height 3 give 2, so width 3 is refused, while 9 bytes
// pass.
bool enoughPixels(const std::vector<std::uint8_t>& pixels, int width, int height) {
    if (width < 3 || height < 3) return false;
    return static_cast<long long>(pixels.size()) / height >= width;
}

// The value of a measure scaled to the group's range: 0 when nobody has it or all are equal.
template <typename Read>
double scaled(const Metrics& member, const std::vector<Metrics>& group, Read read) {
    std::vector<double> values;
    for (const auto& m : group) {
        if (auto v = read(m); v && std::isfinite(*v)) values.push_back(*v);
    }
    if (values.empty()) return 0;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    // Equal values would otherwise divide zero by zero below.
    if (*lo == *hi) return 0;
    double own = 0;
    if (auto v = read(member); v && std::isfinite(*v)) {
        own = *v;
    } else {
        // A member without the measure takes the mean of those that have it, so the gap neither
        // favours nor punishes it. With known values 2, 4 and 9 the mean is 5, which scales to
        // 3/7.
        double sum = 0;
        for (double x : values) sum += x;
        own = sum / static_cast<double>(values.size());
    }
    return (own - *lo) / (*hi - *lo);
}

std::int64_t pixelCount(const Metrics& m) {
    if (m.width < 0 || m.height < 0) return 0;
    const auto w = static_cast<std::int64_t>(m.width);
    const auto h = static_cast<std::int64_t>(m.height);
    if (h != 0 && w > std::numeric_limits<std::int64_t>::max() / h) return std::numeric_limits<std::int64_t>::max();
    return w * h;
}

}  // namespace

std::string toRaw(VersionHint hint) {
    switch (hint) {
        case VersionHint::original:
            return "original";
        case VersionHint::edited:
            return "edited";
        case VersionHint::unknown:
            return "unknown";
    }
    return "unknown";
}

std::string toRaw(Flaw flaw) { return flaw == Flaw::blur ? "blur" : "noise"; }

Metrics Metrics::fromProperties(const std::string& path, const ImageDecoder::Properties& properties) {
    Metrics metrics;
    metrics.path = path;
    // Negative sizes become 0, which pixelCount and score treat as unknown.
    metrics.width = std::max(0, properties.width);
    metrics.height = std::max(0, properties.height);
    const auto version = versionHint(path, properties);
    metrics.version = version.hint;
    metrics.versionEvidence = version.evidence;
    return metrics;
}

Metrics Metrics::empty(const std::string& path) {
    Metrics metrics;
    metrics.path = path;
    return metrics;
}

std::string Metrics::summary() const {
    std::string text;
    if (width >= 1 && height >= 1) {
        text = std::to_string(width) + " \u00d7 " + std::to_string(height);
    } else {
        text = tr("Resolution unavailable");
    }
    text += " \u00b7 ";
    if (finite(sharpness)) {
        char number[64];
        std::snprintf(number, sizeof number, "%.2f", *sharpness);
        // The translated text has to keep the %1 marker, since that is where the number is written
        // in.
        std::string detail = tr("Sampled detail: %1");
        detail.replace(detail.find("%1"), 2, number);
        text += detail;
    } else {
        text += tr("Sampled detail unavailable");
    }
    if (versionEvidence) text += " \u00b7 " + *versionEvidence;
    return text;
}

// Variance of the four-neighbour Laplacian over the interior pixels: strong local detail spreads
// the responses, while a flat or evenly graded image gives about 0. A 3 x 3 image has one interior
// pixel, so its result is 0.
std::optional<double> sampledSharpness(const std::vector<std::uint8_t>& pixels, int width, int height) {
    if (!enoughPixels(pixels, width, height)) return std::nullopt;
    double sum = 0;
    double sumSquares = 0;
    std::size_t count = 0;
    for (int y = 1; y < height - 1; ++y) {
        const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * width;
        for (int x = 1; x < width - 1; ++x) {
            // Lies between -4 and 4; a white pixel surrounded by black gives -4.
            const double l =
                (static_cast<double>(row[x - 1]) + row[x + 1] + row[x - width] + row[x + width] - 4.0 * row[x]) / 255.0;
            sum += l;
            sumSquares += l * l;
            ++count;
        }
    }
    const double mean = sum / static_cast<double>(count);
    const double variance = sumSquares / static_cast<double>(count) - mean * mean;
    // Subtracting two nearly equal figures can round to slightly below zero.
    return (variance < 0 || std::isnan(variance)) ? 0.0 : variance;
}

// Mean absolute difference between each interior pixel and the median of its 3 x 3 window, from 0
// to 1. An isolated speck differs from its median and counts, while a straight edge mostly equals
// it and adds little.
std::optional<double> sampledNoise(const std::vector<std::uint8_t>& pixels, int width, int height) {
    if (!enoughPixels(pixels, width, height)) return std::nullopt;
    // The median of each 3 x 3 window is the median of three figures taken from its columns,
    // each column sorted once per band of three rows: the largest of their smallest values, the
    // median of their middle values and the smallest of their largest values.
    static const std::array<double, 256> scaled = [] {
        std::array<double, 256> values{};
        for (int v = 0; v < 256; ++v) values[static_cast<std::size_t>(v)] = v / 255.0;
        return values;
    }();
    const auto median3 = [](int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); };
    const auto w = static_cast<std::size_t>(width);
    // One entry per column, refilled for each band. The border columns are sorted too because the
    // windows beside them read them.
    std::vector<std::uint8_t> low(w);
    std::vector<std::uint8_t> middle(w);
    std::vector<std::uint8_t> high(w);
    double total = 0;
    std::size_t count = 0;
    for (int y = 1; y < height - 1; ++y) {
        const std::uint8_t* above = pixels.data() + static_cast<std::size_t>(y - 1) * w;
        const std::uint8_t* row = above + w;
        const std::uint8_t* below = row + w;
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t a = above[x];
            const std::uint8_t b = row[x];
            const std::uint8_t c = below[x];
            const std::uint8_t lo = std::min(a, b);
            const std::uint8_t hi = std::max(a, b);
            low[x] = std::min(lo, c);
            high[x] = std::max(hi, c);
            middle[x] = std::max(lo, std::min(hi, c));
        }
        for (std::size_t x = 1; x + 1 < w; ++x) {
            // For columns (1,2,3), (4,5,6) and (7,8,9), lows is 7, middles is 5 and highs is 3;
            // their median, 5, is the median of all nine.
            const int lows = std::max({low[x - 1], low[x], low[x + 1]});
            const int highs = std::min({high[x - 1], high[x], high[x + 1]});
            const int middles = median3(middle[x - 1], middle[x], middle[x + 1]);
            const int median = median3(lows, middles, highs);
            total += scaled[static_cast<std::size_t>(std::abs(static_cast<int>(row[x]) - median))];
            ++count;
        }
    }
    return total / static_cast<double>(count);
}

// Ratio of the 99th to the 1st percentile brightness in decibels. Percentiles keep a few stray
// pixels from setting the range, and adding 1 keeps a black percentile out of the logarithm and
// the division. Equal percentiles give 0; 0 against 255 gives about 48.2.
std::optional<double> dynamicRange(const std::vector<std::uint8_t>& pixels) {
    if (pixels.empty()) return std::nullopt;
    std::array<std::size_t, 256> histogram{};
    for (std::uint8_t p : pixels) ++histogram[p];
    const auto percentile = [&](double q) {
        // Zero-based rank in sorted order. For 256 pixels and q = 0.99 it is 252, so the answer is
        // the first value whose running count exceeds 252.
        const double index = std::round(static_cast<double>(pixels.size() - 1) * q);
        double running = 0;
        for (int value = 0; value < 256; ++value) {
            running += static_cast<double>(histogram[static_cast<std::size_t>(value)]);
            if (running > index) return value;
        }
        return 255;
    };
    return 20.0 * std::log10((percentile(0.99) + 1.0) / (percentile(0.01) + 1.0));
}

// Overwrites all three measures, clearing any that this thumbnail cannot provide.
void sample(Metrics& metrics, const ImageDecoder::Gray& thumbnail) {
    metrics.sharpness = sampledSharpness(thumbnail.pixels, thumbnail.width, thumbnail.height);
    metrics.noise = sampledNoise(thumbnail.pixels, thumbnail.width, thumbnail.height);
    metrics.dynamicRange = dynamicRange(thumbnail.pixels);
}

// The first match wins, so a name holding both words, such as "original-edited", counts as edited,
// and the filename outranks the software metadata.
Version versionHint(const std::string& path, const ImageDecoder::Properties& properties) {
    // A word counts only between separators or at the ends of the name: "beach_edited" matches,
    // "credited" does not. The img_e form must be the whole name.
    static const std::regex edited(
        "(^|[-_ ])(edit(?:ed)?|retouch(?:ed)?|crop(?:ped)?|adjusted)([-_ ]|$)|^img_e[0-9]+$");
    static const std::regex original("(^|[-_ ])(original|unedited|raw)([-_ ]|$)");
    std::string name = platform::PathText::lastComponent(path);
    const std::string extension = platform::PathText::pathExtension(name);
    // Removes the extension and its dot, since a dot is not a separator in the patterns:
    // "beach-edit.jpg" becomes "beach-edit", where "edit" now ends the name.
    if (!extension.empty()) name.resize(name.size() - extension.size() - 1);
    name = lowercased(name);
    if (std::regex_search(name, edited)) return {VersionHint::edited, tr("Filename suggests an edited version")};
    if (std::regex_search(name, original)) return {VersionHint::original, tr("Filename suggests an original version")};
    if (properties.software) {
        const std::string software = lowercased(*properties.software);
        for (const char* word : kEditingSoftware) {
            if (software.find(word) != std::string::npos) {
                return {VersionHint::edited, tr("Metadata names photo-editing software")};
            }
        }
    }
    return {};
}

// Returns nothing when decoding fails or the size is unknown. A missing or tiny thumbnail still
// yields metrics, with the sampled measures left unfilled.
std::optional<Metrics> analyze(const std::string& path) {
    const auto decoded = DecoderPool::decode(path, 256);
    if (!decoded) return std::nullopt;
    Metrics metrics = Metrics::fromProperties(path, decoded->properties);
    if (metrics.width < 1 || metrics.height < 1) return std::nullopt;
    if (decoded->thumbnail && decoded->thumbnail->width >= 3 && decoded->thumbnail->height >= 3) {
        sample(metrics, *decoded->thumbnail);
    }
    return metrics;
}

// Compares each member with the rest, so a group of fewer than two has no flaws. Only paths with
// at least one flaw appear in the result.
std::map<std::string, std::set<Flaw>> flaws(const std::vector<Metrics>& group) {
    std::map<std::string, std::set<Flaw>> result;
    if (group.size() < 2) return result;
    double maxSharp = 0;
    bool anySharp = false;
    for (const auto& m : group) {
        if (finite(m.sharpness)) {
            maxSharp = anySharp ? std::max(maxSharp, *m.sharpness) : *m.sharpness;
            anySharp = true;
        }
    }
    if (!anySharp) maxSharp = 0;
    for (const auto& m : group) {
        std::set<Flaw> found;
        // With a sharpest value of 0.010, anything below 0.004 is blurred. The sharpest member
        // itself can never qualify.
        if (maxSharp > 0 && finite(m.sharpness) && *m.sharpness < 0.4 * maxSharp) found.insert(Flaw::blur);
        std::vector<double> others;
        for (const auto& o : group) {
            if (o.path != m.path && finite(o.noise)) others.push_back(*o.noise);
        }
        if (finite(m.noise) && !others.empty()) {
            std::sort(others.begin(), others.end());
            const double n = static_cast<double>(others.size());
            // For an even count this is the upper of the two middle values.
            const double median = others[others.size() / 2];
            double mean = 0;
            for (double x : others) mean += x;
            mean /= n;
            double spread = 0;
            for (double x : others) spread += (x - mean) * (x - mean);
            const double sd = std::sqrt(spread / n);
            // The margin is the larger of two deviations and half the median, so a tightly
            // clustered group does not flag trivial differences; the 0.01 floor does the same for
            // very clean groups. Others of 0.02, 0.02 and 0.03 have median 0.02 and deviation
            // about 0.0047, so the margin is 0.01 and noise above 0.03 is flagged.
            if (*m.noise > 0.01 && *m.noise > median + std::max(2 * sd, 0.5 * median)) found.insert(Flaw::noise);
        }
        if (!found.empty()) result[m.path] = std::move(found);
    }
    return result;
}

// Sharpness and freedom from noise combine as a distance from the worst corner, with tonal range
// and size as smaller additions. The result runs from 0 to about 1.91; a lone member, or one
// identical to all others, scores 1.
double score(const Metrics& member, const std::vector<Metrics>& group) {
    const double s = scaled(member, group, [](const Metrics& m) { return m.sharpness; });
    const double n = scaled(member, group, [](const Metrics& m) { return m.noise; });
    const double r = scaled(member, group, [](const Metrics& m) { return m.dynamicRange; });
    // An unknown size is passed as missing, so it takes the group mean instead of dragging the
    // minimum down to 0.
    const auto positive = [](int v) { return v > 0 ? std::optional<double>(v) : std::nullopt; };
    const double w = scaled(member, group, [&](const Metrics& m) { return positive(m.width); });
    const double h = scaled(member, group, [&](const Metrics& m) { return positive(m.height); });
    return std::sqrt(s * s + (1 - n) * (1 - n)) + 0.3 * r + 0.1 * w + 0.1 * h;
}

std::optional<Ranking> rank(const std::vector<Metrics>& group, SimilarImagePreference preference) {
    if (group.empty()) return std::nullopt;
    std::vector<Metrics> all = group;
    // Makes the result independent of input order when paths are distinct.
    std::stable_sort(all.begin(), all.end(), [](const Metrics& a, const Metrics& b) { return a.path < b.path; });
    Ranking ranking;
    ranking.reason =
        tr("Recommended to keep: the best balance of sharpness, low noise and tonal range among the full-resolution "
           "copies. Equal scores use a stable file-path order.");

    // These point into all, which must not be changed or reordered while they are in use; the
    // final sort works on a copy.
    std::vector<const Metrics*> eligible;
    for (const auto& m : all) eligible.push_back(&m);
    if (preference != SimilarImagePreference::quality) {
        const VersionHint wanted =
            preference == SimilarImagePreference::original ? VersionHint::original : VersionHint::edited;
        std::vector<const Metrics*> matching;
        for (const auto* m : eligible) {
            if (m->version == wanted) matching.push_back(m);
        }
        // When nobody matches the preference, everyone stays eligible and the general reason
        // stands.
        if (!matching.empty()) {
            eligible = std::move(matching);
            ranking.reason =
                wanted == VersionHint::original
                    ? tr("Recommended to keep because you prefer original versions and its filename has an "
                         "original-version indicator.")
                    : tr("Recommended to keep because you prefer edited versions and its filename or metadata has an "
                         "editing indicator.");
        }
    }
    // Measured among the members still eligible, so a preferred small version is not dropped
    // because of a larger one already excluded. If the largest has 12 million pixels, those under
    // 7.2 million drop out. With no known size the step is skipped.
    std::int64_t largest = 0;
    for (const auto* m : eligible) largest = std::max(largest, pixelCount(*m));
    if (largest > 0) {
        std::vector<const Metrics*> large;
        for (const auto* m : eligible) {
            if (static_cast<double>(pixelCount(*m)) >= 0.6 * static_cast<double>(largest)) large.push_back(m);
        }
        if (!large.empty()) eligible = std::move(large);
    }
    std::set<std::string> eligiblePaths;
    for (const auto* m : eligible) eligiblePaths.insert(m->path);

    // Scored against the whole group, including ineligible members, so the preference affects
    // order but not scores.
    for (const auto& m : all) ranking.scores.emplace(m.path, score(m, all));
    const auto scoreOf = [&](const std::string& path) {
        const auto found = ranking.scores.find(path);
        return found == ranking.scores.end() ? 0.0 : found->second;
    };
    ranking.ordered = all;
    std::stable_sort(ranking.ordered.begin(), ranking.ordered.end(), [&](const Metrics& x, const Metrics& y) {
        const bool xe = eligiblePaths.count(x.path) > 0;
        const bool ye = eligiblePaths.count(y.path) > 0;
        // Eligibility outranks score: an excluded member never comes before an eligible one.
        if (xe != ye) return xe;
        const double sx = scoreOf(x.path);
        const double sy = scoreOf(y.path);
        if (std::abs(sx - sy) > 1e-9) return sx > sy;
        return x.path < y.path;
    });
    // The front is always eligible, because neither filter can empty the list. If it scores 1.40,
    // other eligible members from 1.35 up are also good.
    const double cutoff = scoreOf(ranking.ordered.front().path) - 0.05;
    for (std::size_t i = 1; i < ranking.ordered.size(); ++i) {
        const auto& m = ranking.ordered[i];
        if (eligiblePaths.count(m.path) && scoreOf(m.path) >= cutoff) ranking.alsoGood.insert(m.path);
    }
    ranking.flaws = flaws(all);
    return ranking;
}

}  // namespace sorvanto::ImageQualityPolicy
