#include "kit/BlurredArtwork.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "kit/BlurDiskCache.h"

namespace sorvanto::BlurredArtwork {
namespace {

std::mutex cacheMutex;
std::map<std::string, QImage>& cache() {
    static std::map<std::string, QImage> images;
    return images;
}

constexpr std::size_t kCacheLimit = 64;

std::string shortest(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eni") == std::string::npos) text += ".0";
    return text;
}

// Widths of three successive box blurs whose result approximates a Gaussian of `sigma`.
std::vector<int> boxWidths(double sigma) {
    constexpr int passes = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double mIdeal =
        (12 * sigma * sigma - passes * lower * lower - 4.0 * passes * lower - 3.0 * passes) / (-4.0 * lower - 4);
    const int m = static_cast<int>(std::lround(mIdeal));
    std::vector<int> widths;
    for (int i = 0; i < passes; ++i) widths.push_back(i < m ? lower : upper);
    return widths;
}

// One box blur of odd `boxWidth` along a line of `span` pixels of four float channels, in place,
// with transparent pixels beyond its ends; `copy` is scratch room for one line.
void boxLine(float* base, int span, int boxWidth, std::vector<float>& copy) {
    const int radius = boxWidth / 2;
    const float scale = 1.0f / static_cast<float>(boxWidth);
    copy.assign(base, base + static_cast<std::ptrdiff_t>(span) * 4);
    double sum[4] = {0, 0, 0, 0};
    for (int j = 0; j <= std::min(radius, span - 1); ++j) {
        for (int c = 0; c < 4; ++c) sum[c] += copy[static_cast<std::size_t>(j) * 4 + c];
    }
    for (int i = 0; i < span; ++i) {
        for (int c = 0; c < 4; ++c) base[static_cast<std::ptrdiff_t>(i) * 4 + c] = static_cast<float>(sum[c]) * scale;
        const int entering = i + radius + 1;
        const int leaving = i - radius;
        if (entering < span) {
            for (int c = 0; c < 4; ++c) sum[c] += copy[static_cast<std::size_t>(entering) * 4 + c];
        }
        if (leaving >= 0) {
            for (int c = 0; c < 4; ++c) sum[c] -= copy[static_cast<std::size_t>(leaving) * 4 + c];
        }
    }
}

// Rounded half up by adding a half and truncating: the clamped value is never negative, and the
// library's rounding call took a large share of the blur's time.
uchar toByte(float value) { return static_cast<uchar>(static_cast<int>(std::clamp(value, 0.0f, 255.0f) + 0.5f)); }

}  // namespace

double margin(double blurRadius) { return std::ceil(blurRadius * 3); }

std::string fullKey(const std::string& key, double width, double height, double blurRadius, double scale) {
    return key + "|" + shortest(width) + "x" + shortest(height) + "|" + shortest(blurRadius) + "|" + shortest(scale);
}

namespace {

// The rows, then the columns, through the three boxes, at the picture's own size.
void blurInPlace(QImage& image, double sigma) {
    const int width = image.width(), height = image.height();
    const std::vector<int> widths = boxWidths(sigma);
    std::vector<float> copy;
    // The rows, one at a time, through the three horizontal boxes; kept in the image's bytes in
    // between, so that the work needs room for a few lines rather than a float copy of the
    // whole picture (a window-sized backdrop would take tens of megabytes).
    std::vector<float> line(static_cast<std::size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        std::transform(row, row + static_cast<std::ptrdiff_t>(width) * 4, line.begin(),
                       [](uchar c) { return static_cast<float>(c); });
        for (int boxWidth : widths) boxLine(line.data(), width, boxWidth, copy);
        std::transform(line.begin(), line.end(), row, toByte);
    }
    // The columns, a block of neighbours at a time (whole cache lines of every row).
    constexpr int kBlock = 16;
    std::vector<float> columns(static_cast<std::size_t>(kBlock) * height * 4);
    for (int x0 = 0; x0 < width; x0 += kBlock) {
        const int count = std::min(kBlock, width - x0);
        for (int y = 0; y < height; ++y) {
            const uchar* row = image.constScanLine(y) + static_cast<std::ptrdiff_t>(x0) * 4;
            for (int k = 0; k < count; ++k) {
                float* to = columns.data() + (static_cast<std::size_t>(k) * height + y) * 4;
                for (int c = 0; c < 4; ++c) to[c] = row[k * 4 + c];
            }
        }
        for (int k = 0; k < count; ++k) {
            float* column = columns.data() + static_cast<std::size_t>(k) * height * 4;
            for (int boxWidth : widths) boxLine(column, height, boxWidth, copy);
        }
        for (int y = 0; y < height; ++y) {
            uchar* row = image.scanLine(y) + static_cast<std::ptrdiff_t>(x0) * 4;
            for (int k = 0; k < count; ++k) {
                const float* from = columns.data() + (static_cast<std::size_t>(k) * height + y) * 4;
                const uchar alpha = toByte(from[3]);
                row[k * 4 + 3] = alpha;
                // Premultiplied: a colour channel never exceeds its alpha.
                for (int c = 0; c < 3; ++c) row[k * 4 + c] = std::min(toByte(from[c]), alpha);
            }
        }
    }
}

// A blur this wide leaves no detail finer than a few sigma, so the picture is shrunk by a whole
// factor (every block of factor x factor pixels averaged), blurred by sigma / factor, and scaled
// back up by linear interpolation: a ninth of the pixels through the boxes at three, and no
// difference to see. At least eight pixels of sigma are left at the shrunk size, where linear
// interpolation between pixels is well within a level of the smooth result.
constexpr double kShrunkSigma = 8;
constexpr int kLargestShrink = 4;

int shrinkFor(double sigma) { return std::clamp(static_cast<int>(sigma / kShrunkSigma), 1, kLargestShrink); }

void blurShrunk(QImage& image, double sigma, int factor) {
    const int width = image.width(), height = image.height();
    const int smallWidth = (width + factor - 1) / factor, smallHeight = (height + factor - 1) / factor;
    const auto at = [smallWidth](int x, int y) {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(smallWidth) + static_cast<std::size_t>(x)) * 4;
    };
    // Each small pixel is the mean of its block; pixels past the picture's edge count as
    // transparent, as they do for the blur.
    std::vector<float> small(static_cast<std::size_t>(smallWidth) * static_cast<std::size_t>(smallHeight) * 4, 0.0f);
    const float share = 1.0f / static_cast<float>(factor * factor);
    for (int y = 0; y < height; ++y) {
        const uchar* row = image.constScanLine(y);
        float* to = small.data() + at(0, y / factor);
        for (int block = 0, x = 0; block < smallWidth; ++block) {
            float sum[4] = {0, 0, 0, 0};
            for (const int end = std::min(x + factor, width); x < end; ++x) {
                for (int c = 0; c < 4; ++c) sum[c] += static_cast<float>(row[x * 4 + c]);
            }
            for (int c = 0; c < 4; ++c) to[block * 4 + c] += sum[c] * share;
        }
    }
    // The averaging and the interpolation each spread the picture a little: the blur left to do
    // is what makes up the whole sigma with them.
    const double spread = (factor * factor - 1) / 12.0 + factor * factor / 6.0;
    const double smallSigma = std::sqrt(std::max(sigma * sigma - spread, sigma * sigma / 4)) / factor;
    const std::vector<int> widths = boxWidths(smallSigma);
    std::vector<float> copy;
    for (int y = 0; y < smallHeight; ++y) {
        for (int boxWidth : widths) boxLine(small.data() + at(0, y), smallWidth, boxWidth, copy);
    }
    std::vector<float> column(static_cast<std::size_t>(smallHeight) * 4);
    for (int x = 0; x < smallWidth; ++x) {
        for (int y = 0; y < smallHeight; ++y) std::copy_n(small.data() + at(x, y), 4, column.data() + y * 4);
        for (int boxWidth : widths) boxLine(column.data(), smallHeight, boxWidth, copy);
        for (int y = 0; y < smallHeight; ++y) std::copy_n(column.data() + y * 4, 4, small.data() + at(x, y));
    }
    // Back to the full size: each pixel's centre lies at (x + 0.5) / factor - 0.5 in the small
    // picture; between its four nearest small pixels, linearly. The outermost half small pixel
    // carries on the slope of the last two rather than repeating the last: next to a shape cut
    // by the picture's edge the blur still falls there.
    struct Tap {
        int low, high;
        float weight;  // of `high`
    };
    const auto taps = [factor](int count, int smallCount) {
        std::vector<Tap> result(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const double position = (i + 0.5) / factor - 0.5;
            const int low = std::clamp(static_cast<int>(std::floor(position)), 0, std::max(0, smallCount - 2));
            const int high = std::min(low + 1, smallCount - 1);
            result[static_cast<std::size_t>(i)] =
                Tap{low, high, high == low ? 0.0f : static_cast<float>(position - low)};
        }
        return result;
    };
    const std::vector<Tap> across = taps(width, smallWidth), down = taps(height, smallHeight);
    std::vector<float> line(static_cast<std::size_t>(smallWidth) * 4);
    for (int y = 0; y < height; ++y) {
        const Tap& row = down[static_cast<std::size_t>(y)];
        const float* upper = small.data() + at(0, row.low);
        const float* lower = small.data() + at(0, row.high);
        for (std::size_t i = 0; i < line.size(); ++i) line[i] = upper[i] + (lower[i] - upper[i]) * row.weight;
        uchar* out = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const Tap& tap = across[static_cast<std::size_t>(x)];
            const float* left = line.data() + static_cast<std::ptrdiff_t>(tap.low) * 4;
            const float* right = line.data() + static_cast<std::ptrdiff_t>(tap.high) * 4;
            uchar* pixel = out + static_cast<std::ptrdiff_t>(x) * 4;
            const uchar alpha = toByte(left[3] + (right[3] - left[3]) * tap.weight);
            pixel[3] = alpha;
            // Premultiplied: a colour channel never exceeds its alpha.
            for (int c = 0; c < 3; ++c) pixel[c] = std::min(toByte(left[c] + (right[c] - left[c]) * tap.weight), alpha);
        }
    }
}

}  // namespace

void gaussianBlur(QImage& image, double sigma) {
    if (image.isNull() || !(sigma > 0)) return;
    // In place where the image is not shared: no second copy of a large picture.
    image.convertTo(QImage::Format_RGBA8888_Premultiplied);
    // The same picture was blurred the same way at an earlier start: read back, not blurred.
    const auto stored = BlurDiskCache::keyOf(image, sigma);
    if (stored && BlurDiskCache::load(*stored, image)) return;
    if (const int factor = shrinkFor(sigma); factor > 1) {
        blurShrunk(image, sigma, factor);
    } else {
        blurInPlace(image, sigma);
    }
    if (stored) BlurDiskCache::store(*stored, image);
}

void gaussianBlurAtFullResolution(QImage& image, double sigma) {
    if (image.isNull() || !(sigma > 0)) return;
    image.convertTo(QImage::Format_RGBA8888_Premultiplied);
    blurInPlace(image, sigma);
}

std::optional<Artwork> image(const std::string& key, double width, double height, double blurRadius, double scale,
                             const std::function<void(QPainter&)>& draw) {
    const double room = margin(blurRadius);
    const std::string full = fullKey(key, width, height, blurRadius, scale);
    {
        std::lock_guard lock(cacheMutex);
        const auto found = cache().find(full);
        if (found != cache().end()) return Artwork{found->second, room};
    }
    const double pixelWidth = std::ceil((width + 2 * room) * scale);
    const double pixelHeight = std::ceil((height + 2 * room) * scale);
    if (!(pixelWidth >= 1) || !(pixelHeight >= 1) || pixelWidth > 16384 || pixelHeight > 16384) return std::nullopt;
    QImage bitmap(static_cast<int>(pixelWidth), static_cast<int>(pixelHeight), QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull()) return std::nullopt;
    bitmap.fill(Qt::transparent);
    {
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        painter.translate(room, room);
        draw(painter);
    }
    gaussianBlur(bitmap, blurRadius * scale);
    std::lock_guard lock(cacheMutex);
    if (cache().size() > kCacheLimit) cache().clear();
    cache()[full] = bitmap;
    return Artwork{bitmap, room};
}

std::size_t cachedCount() {
    std::lock_guard lock(cacheMutex);
    return cache().size();
}

void clearCache() {
    std::lock_guard lock(cacheMutex);
    cache().clear();
}

}  // namespace sorvanto::BlurredArtwork
