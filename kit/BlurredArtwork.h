#pragma once
// Soft shapes for the ambient decorations, blurred once and cached, so that the animations only
// move, turn or scale finished images.

#include <QImage>
#include <QPainter>

#include <functional>
#include <optional>
#include <string>

namespace sorvanto::BlurredArtwork {

struct Artwork {
    QImage image;   // (width + 2 margin) x (height + 2 margin) points, times the scale, in pixels
    double margin;  // points of room for the blur on every side
};

// Room left on every side for a blur of `blurRadius` points: three radii, rounded up.
double margin(double blurRadius);

// The cache key of a request: key, "|", width, "x", height, "|", blur radius, "|", scale; every
// number in its shortest form that reads back as the same double, with a decimal point
// ("120.0", "14.0", "2.0").
std::string fullKey(const std::string& key, double width, double height, double blurRadius, double scale);

// The artwork drawn by `draw` into a transparent sRGB bitmap of the size plus the margin on every
// side, with a Gaussian blur of standard deviation blurRadius x scale pixels (outside counts as
// transparent). `draw` works in points: the painter is scaled by `scale` and its origin moved in
// by the margin. Requests with the same full key come from the cache; the cache holds at most
// 65 images: one that holds more than 64 is emptied before a new image is stored. Nothing for a
// size that gives no bitmap. Thread-safe.
std::optional<Artwork> image(const std::string& key, double width, double height, double blurRadius, double scale,
                             const std::function<void(QPainter&)>& draw);

// How many images the cache holds now.
std::size_t cachedCount();
// Empties the cache.
void clearCache();

// The blur used above, on any image, in place (the result is premultiplied RGBA): three box blurs
// in each direction, which approximate a Gaussian of `sigma` pixels in linear time whatever the
// radius; pixels beyond the edge count as transparent. It works a line at a time and keeps the
// rows' result in the image's own bytes: besides the image it needs room for a few lines only.
// A wide blur (sigma of sixteen pixels or more) works on the picture shrunk by a whole factor and
// scales the result back up, which differs from blurring every pixel by a few levels at most. With a disk cache set up
// (BlurDiskCache), a picture blurred the same way before is read back.
void gaussianBlur(QImage& image, double sigma);

// The same blur on every pixel at the picture's own size, whatever the sigma (no disk cache).
void gaussianBlurAtFullResolution(QImage& image, double sigma);

}  // namespace sorvanto::BlurredArtwork
