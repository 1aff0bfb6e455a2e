/*
 * Turns a decoded grey thumbnail into the values by which pictures are compared. `fingerprint`
 * drives the work: it decodes, measures quality on the full thumbnail, averages that down to a 32
 * x 32 grid, and takes both the uniformity test and the four hashes from the grid. The grid passes
 * through a partial cosine transform whose 64 coefficients become bits, and the three turned
 * hashes are derived from the same coefficients without turning the picture. The functions keep no
 * state between calls except the cosine table, which is built on first use.
 */
#include "modules/clutter/PerceptualHash.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imagedecoder/DecoderPool.h"
#include "platform/ExifDate.h"

namespace sorvanto {

std::optional<GrayImage> GrayImage::make(ImageDecoder::Gray gray) {
    if (gray.width < 3 || gray.height < 3) return std::nullopt;
    // The sides are widened before multiplying so that the product cannot overflow an `int`.
    // Surplus pixels are accepted and ignored; `reduced` relies on at least width x height being
    // there.
    if (gray.pixels.size() < static_cast<std::size_t>(gray.width) * static_cast<std::size_t>(gray.height)) {
        return std::nullopt;
    }
    return GrayImage{gray.width, gray.height, std::move(gray.pixels)};
}

std::vector<double> GrayImage::reduced(int n) const {
    std::vector<double> grid(static_cast<std::size_t>(n) * n, 0.0);
    const long long w = width;
    const long long h = height;
    for (int i = 0; i < n; ++i) {
        const long long r0 = i * h / n;
        // Each cell takes at least one source row, even when the picture has fewer than n. With h
        // = 20 and n = 32, cells 0 and 1 both read row 0; with h = 100, cell 1 averages rows 3 to
        // 5. Columns work alike.
        const long long r1 = std::min(h, std::max(r0 + 1, (i + 1) * h / n));
        for (int j = 0; j < n; ++j) {
            const long long c0 = j * w / n;
            const long long c1 = std::min(w, std::max(c0 + 1, (j + 1) * w / n));
            std::uint64_t sum = 0;
            long long count = 0;
            for (long long r = r0; r < r1; ++r) {
                for (long long c = c0; c < c1; ++c) sum += pixels[static_cast<std::size_t>(r * w + c)];
                count += c1 - c0;
            }
            grid[static_cast<std::size_t>(i) * n + j] = count > 0 ? static_cast<double>(sum) / count : 0.0;
        }
    }
    return grid;
}

namespace PerceptualHash {

const std::array<double, 256>& cosine() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> values{};
        for (int u = 0; u < 8; ++u) {
            // Row 0 is constant and needs the smaller factor to have unit length like the other
            // rows.
            const double alpha = u == 0 ? std::sqrt(1.0 / 32.0) : std::sqrt(2.0 / 32.0);
            for (int k = 0; k < 32; ++k) values[u * 32 + k] = alpha * std::cos((2 * k + 1) * u * M_PI / 64.0);
        }
        return values;
    }();
    return table;
}

// The transform is split into a pass down the columns and one along the rows, about 10,000
// products instead of 65,536. `grid` must hold 32 x 32 values. In the result, u counts vertical
// and v horizontal frequency.
std::array<double, 64> lowFrequencies(const std::vector<double>& grid) {
    const auto& c = cosine();
    std::array<double, 8 * 32> t{};
    for (int u = 0; u < 8; ++u) {
        for (int x = 0; x < 32; ++x) {
            double sum = 0;
            for (int y = 0; y < 32; ++y) sum += c[u * 32 + y] * grid[static_cast<std::size_t>(y) * 32 + x];
            t[u * 32 + x] = sum;
        }
    }
    std::array<double, 64> low{};
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            double sum = 0;
            for (int x = 0; x < 32; ++x) sum += t[u * 32 + x] * c[v * 32 + x];
            low[u * 8 + v] = sum;
        }
    }
    return low;
}

std::uint64_t bits(const std::vector<double>& coefficients) {
    const std::size_t n = coefficients.size();
    if (n < 2) return 0;
    std::vector<double> rest(coefficients.begin() + 1, coefficients.end());
    std::sort(rest.begin(), rest.end());
    // Coefficient 0 carries the mean brightness and is kept out of the median, which it would
    // otherwise skew. For 64 coefficients, 63 remain and index 31 is their middle.
    const double median = rest[(n - 1) / 2];
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < std::min<std::size_t>(n, 64); ++k) {
        // Bit k stands for coefficient k, and coefficient 0 is tested too. The comparison is
        // strict, so a coefficient equal to the median leaves its bit clear; a block of equal
        // values hashes to 0.
        if (coefficients[k] > median) value |= std::uint64_t{1} << k;
    }
    return value;
}

namespace {

std::array<std::uint64_t, 4> hashesOfGrid(const std::vector<double>& grid) {
    const auto low = lowFrequencies(grid);
    std::vector<double> l(low.begin(), low.end());
    std::vector<double> quarter(64);
    std::vector<double> half(64);
    std::vector<double> threeQuarter(64);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            // A quarter turn swaps the axes and mirrors one of them. Swapping transposes the
            // coefficients, and mirroring negates those of odd frequency on that axis. At r = 0, c
            // = 1 the quarter turn holds -low[8], the half turn -low[1] and the three-quarter turn
            // +low[8].
            quarter[r * 8 + c] = ((c % 2) ? -1.0 : 1.0) * low[c * 8 + r];
            half[r * 8 + c] = (((r + c) % 2) ? -1.0 : 1.0) * low[r * 8 + c];
            threeQuarter[r * 8 + c] = ((r % 2) ? -1.0 : 1.0) * low[c * 8 + r];
        }
    }
    return {bits(l), bits(quarter), bits(half), bits(threeQuarter)};
}

}  // namespace

std::array<std::uint64_t, 4> hashes(const GrayImage& image) { return hashesOfGrid(image.reduced(32)); }

bool isNearUniform(const std::vector<double>& grid) {
    // An empty grid counts as uniform, which also keeps the divisions below from dividing by zero.
    if (grid.empty()) return true;
    double sum = 0;
    for (double v : grid) sum += v;
    const double mean = sum / static_cast<double>(grid.size());
    double spread = 0;
    for (double v : grid) spread += (v - mean) * (v - mean);
    // The limit itself is not uniform: a grid half at 126 and half at 130 has a deviation of
    // exactly 2.0 and still takes part.
    return std::sqrt(spread / static_cast<double>(grid.size())) < kUniformSpread;
}

std::optional<Date> parseExifDate(const std::string& text) { return platform::parseExifDate(text); }

std::optional<Date> captureDate(const ImageDecoder::Properties& properties) {
    if (!properties.dateTimeOriginal) return std::nullopt;
    return parseExifDate(*properties.dateTimeOriginal);
}

std::optional<ImageFingerprint> fingerprint(const std::string& path) {
    auto decoded = DecoderPool::decode(path, 256);
    // Refusals are handled before the thumbnail is looked at, so a refused picture still returns
    // the metrics from its properties instead of nothing.
    if (decoded && decoded->refusal != ImageDecoder::Refusal::none) {
        ImageFingerprint refused;
        refused.path = path;
        refused.metrics = ImageQualityPolicy::Metrics::fromProperties(path, decoded->properties);
        refused.refusal = decoded->refusal;
        return refused;
    }
    if (!decoded || !decoded->thumbnail) return std::nullopt;
    // Only the thumbnail is moved out of `decoded`; its properties are still read below for the
    // metrics and the date.
    auto gray = GrayImage::make(std::move(*decoded->thumbnail));
    if (!gray) return std::nullopt;
    ImageFingerprint result;
    result.path = path;
    result.metrics = ImageQualityPolicy::Metrics::fromProperties(path, decoded->properties);
    result.metrics.sharpness = ImageQualityPolicy::sampledSharpness(gray->pixels, gray->width, gray->height);
    result.metrics.noise = ImageQualityPolicy::sampledNoise(gray->pixels, gray->width, gray->height);
    result.metrics.dynamicRange = ImageQualityPolicy::dynamicRange(gray->pixels);
    // One grid serves both the uniformity test and the hashes; calling `hashes` here would average
    // the picture a second time.
    const auto grid = gray->reduced(32);
    result.nearUniform = isNearUniform(grid);
    const auto four = hashesOfGrid(grid);
    result.hashes.assign(four.begin(), four.end());
    result.captured = captureDate(decoded->properties);
    return result;
}

}  // namespace PerceptualHash

}  // namespace sorvanto
