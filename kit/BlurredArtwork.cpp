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

void gaussianBlur(QImage& image, double sigma) {
    if (image.isNull() || !(sigma > 0)) return;
    // In place where the image is not shared: no second copy of a large picture.
    image.convertTo(QImage::Format_RGBA8888_Premultiplied);
    // The same picture was blurred the same way at an earlier start: read back, not blurred.
    const auto stored = BlurDiskCache::keyOf(image, sigma);
    if (stored && BlurDiskCache::load(*stored, image)) return;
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
    if (stored) BlurDiskCache::store(*stored, image);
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
