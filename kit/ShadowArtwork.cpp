/*
 * Writes a shadow's parameters into an image id and, given such an id, checks every field and
 * renders the blurred picture. The outline text becomes a drawing function first, and that
 * function runs inside the painter callback handed to BlurredArtwork, which supplies the blur and
 * the room around the box. Most outlines only provide coverage that is then recoloured, while a
 * plate is rastered with its own colours and tinted pixel by pixel. The function that writes the
 * id and the one that reads it must agree on the order and number of fields.
 */
#include "kit/ShadowArtwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>

#include "kit/ArtworkImageProvider.h"
#include "kit/BlurredArtwork.h"
#include "kit/ShapeGeometry.h"
#include "kit/SymbolImageProvider.h"
#include "kit/Symbols.h"

namespace sorvanto::ShadowArtwork {
namespace {

// Both range tests are negated so that a NaN, which fails every comparison, is refused along with
// text that is not a number. Infinity falls outside the finite limits the callers pass.
std::optional<double> number(const QString& text, double low, double high) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value >= low) || !(value <= high)) return std::nullopt;
    return value;
}

// Eight hex digits (alpha first) or six (opaque).
std::optional<QColor> colorFromHex(const QString& text) {
    // QColor also accepts other digit counts after the hash, such as three, so the length is
    // checked before it parses.
    if (text.size() != 8 && text.size() != 6) return std::nullopt;
    const QColor color(QLatin1Char('#') + text);
    if (!color.isValid()) return std::nullopt;
    return color;
}

// How an outline covers its box: a path, or a drawing of its own.
using Drawing = std::function<void(QPainter&)>;

// Splitting yields at least one part, so the kind can be read at once. Each kind also demands its
// exact number of parts, so "circle:3" is refused instead of being read as a circle. The scale
// matters only to symbols, which are rastered here; the other outlines stay vector drawings.
std::optional<Drawing> outlineDrawing(const QString& outline, double width, double height, double scale) {
    const QRectF box(0, 0, width, height);
    const QStringList parts = outline.split(QLatin1Char(':'));
    const QString& kind = parts[0];
    // White is only a carrier for coverage: render() replaces it with the shadow's colour
    // afterwards.
    auto fill = [](QPainterPath path) -> Drawing {
        return [path = std::move(path)](QPainter& painter) { painter.fillPath(path, Qt::white); };
    };
    if (kind == QLatin1String("capsule") && parts.size() == 1) return fill(ShapeGeometry::capsule(box));
    if (kind == QLatin1String("circle") && parts.size() == 1) {
        QPainterPath path;
        path.addEllipse(box);
        return fill(path);
    }
    if (kind == QLatin1String("rounded") && parts.size() == 2) {
        const auto radius = number(parts[1], 0, 4096);
        if (!radius) return std::nullopt;
        return fill(ShapeGeometry::continuousRoundedRect(box, *radius));
    }
    if (kind == QLatin1String("shape") && parts.size() == 2) {
        auto path = ShapeGeometry::moduleShape(parts[1].toStdString(), box);
        if (!path) return std::nullopt;
        return fill(*path);
    }
    if (kind == QLatin1String("polygon") && parts.size() == 4) {
        const auto sides = number(parts[1], 3, 64);
        const auto corner = number(parts[2], 0, 1);
        const auto rotation = number(parts[3], -360, 360);
        // The side count must be whole before the cast, or 5.5 would quietly become a pentagon.
        if (!sides || !corner || !rotation || *sides != std::floor(*sides)) return std::nullopt;
        return fill(ShapeGeometry::roundedPolygonShape(box, static_cast<int>(*sides), *corner, *rotation));
    }
    if (kind == QLatin1String("symbol") && (parts.size() == 2 || parts.size() == 3)) {
        // The symbol as a Symbol item shows it: its artwork's box filling the outline's box.
        const int side = static_cast<int>(std::ceil(std::max(width, height) * scale));
        // The raster is square, with the longer side in device pixels: a 24 x 24 box at scale 2
        // gives 48. Width and scale can each pass their own limits and still multiply to 65536
        // pixels, so the product is limited too.
        if (side <= 0 || side > 4096) return std::nullopt;
        const auto weight = parts.size() == 3 ? number(parts[2], 100, 900) : std::optional<double>(400);
        if (!weight || Symbols::resourcePath(parts[1]).isEmpty()) return std::nullopt;
        QImage artwork = SymbolImageProvider::render(parts[1], side, Qt::white, Qt::white, static_cast<int>(*weight));
        return Drawing([artwork = std::move(artwork), box](QPainter& painter) { painter.drawImage(box, artwork); });
    }
    if (kind == QLatin1String("plate") && parts.size() == 4) {
        const auto radius = number(parts[1], 0, 4096);
        const auto tint = colorFromHex(parts[2]);
        const auto accent = colorFromHex(parts[3]);
        if (!radius || !tint || !accent) return std::nullopt;
        const QPainterPath face = ShapeGeometry::continuousRoundedRect(box, *radius);
        QPainterPath rim = ShapeGeometry::roundedRectBorder(box, *radius, 1);
        rim.setFillRule(Qt::OddEvenFill);
        // This replaces the colour's alpha, it does not multiply it, so the alpha digits of an
        // eight-digit tint or accent have no effect.
        const auto withAlpha = [](QColor color, double alpha) {
            color.setAlphaF(static_cast<float>(alpha));
            return color;
        };
        // Everything is captured by value because the drawing runs after this function has
        // returned.
        return Drawing([face, rim, width, height, tint = *tint, accent = *accent, withAlpha](QPainter& painter) {
            QLinearGradient fill(0, 0, width, height);
            fill.setColorAt(0, withAlpha(tint, 0.25));
            fill.setColorAt(0.55, withAlpha(accent, 0.05));
            fill.setColorAt(1, withAlpha(tint, 0.12));
            painter.fillPath(face, fill);
            QLinearGradient edge(0, 0, 0, height);
            edge.setColorAt(0, withAlpha(tint, 0.5));
            edge.setColorAt(1, withAlpha(accent, 0.5));
            painter.fillPath(rim, edge);
        });
    }
    return std::nullopt;
}

// The drawing with its colours mixed towards `color` by the colour's alpha, its coverage kept: a
// colour overlay, as the graphical effects lay one.
QImage overlay(const Drawing& drawing, double width, double height, double scale, const QColor& color) {
    // Sizes round up so that a fractional edge keeps its pixels: 100.5 points at 1.5 is 150.75,
    // hence 151. This format stores bytes as red, green, blue, alpha on every platform, which the
    // loop below relies on when it indexes pixel[3].
    QImage image(static_cast<int>(std::ceil(width * scale)), static_cast<int>(std::ceil(height * scale)),
                 QImage::Format_RGBA8888_Premultiplied);
    // A new QImage has undefined contents, so it must be cleared before anything is blended onto
    // it.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read and rewritten directly.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        drawing(painter);
    }
    const float mix = color.alphaF();
    const float target[3] = {color.redF(), color.greenF(), color.blueF()};
    for (int y = 0; y < image.height(); ++y) {
        uchar* pixel = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, pixel += 4) {
            const float alpha = pixel[3] / 255.0f;
            // Fully transparent pixels have no colour to mix, and the division below would be by
            // zero.
            if (alpha <= 0) continue;
            for (int c = 0; c < 3; ++c) {
                // The stored channel is premultiplied, so it is divided by alpha, mixed, and
                // multiplied back. With alpha 128 and channel 64, own is 0.5; mixing halfway to a
                // target of 0 gives 0.25, stored as 32. Alpha itself is not written, which keeps
                // the coverage.
                const float own = pixel[c] / 255.0f / alpha;
                pixel[c] = static_cast<uchar>(
                    std::lround(std::clamp(own + (target[c] - own) * mix, 0.0f, 1.0f) * alpha * 255));
            }
        }
    }
    return image;
}

}  // namespace

double sigma(double radius, double scale) {
    // A zero, negative or NaN scale counts as 1, which also keeps the division below defined. A
    // radius of 12 at scale 2 gives 25 / 6.6666, about 3.75 points; a radius of 0 still blurs by
    // about 0.3 pixels.
    if (!(scale > 0)) scale = 1;
    return (std::max(0.0, radius) * scale + 1) / (3.3333 * scale);
}

double margin(double radius, double scale) { return BlurredArtwork::margin(sigma(radius, scale)); }

// The fields stand in the order render() reads them. The colour loses its leading hash, which
// would otherwise start a fragment in the URL.
QString source(const QString& outline, double width, double height, const QColor& color, double radius, double scale) {
    return QStringLiteral("image://artwork/shadow/%1/%2/%3/%4/%5/%6")
        .arg(outline)
        .arg(width)
        .arg(height)
        .arg(color.name(QColor::HexArgb).mid(1))
        .arg(radius)
        .arg(scale);
}

// The id splits on slashes into exactly six fields, so an outline cannot contain one. The limits
// bound the size of the work and keep width, height and scale above zero.
std::optional<QImage> render(const QString& id) {
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() != 6) return std::nullopt;
    const auto width = number(parts[1], 0.01, 4096);
    const auto height = number(parts[2], 0.01, 4096);
    const auto color = colorFromHex(parts[3]);
    const auto radius = number(parts[4], 0, 512);
    const auto scale = number(parts[5], 0.01, 16);
    if (!width || !height || !color || !radius || !scale) return std::nullopt;
    const auto drawing = outlineDrawing(parts[0], *width, *height, *scale);
    if (!drawing) return std::nullopt;
    const double blur = sigma(*radius, *scale);
    const QColor tint = *color;
    const double w = *width, h = *height;
    const bool overlaid = parts[0].startsWith(QLatin1String("plate:"));
    const double pixels = *scale;
    // The key names the outline and the colour, while size, blur and scale are passed beside it.
    // Anything new that the callback's drawing depends on has to enter one of these, or different
    // shadows would share a key.
    auto artwork =
        BlurredArtwork::image("shadow|" + parts[0].toStdString() + "|" + ArtworkImageProvider::cacheKey(tint), w, h,
                              blur, *scale, [&](QPainter& painter) {
                                  // Symbols and plates arrive as rasters that are scaled into the
                                  // box, so they need smooth sampling.
                                  painter.setRenderHint(QPainter::SmoothPixmapTransform);
                                  if (overlaid) {
                                      painter.drawImage(QRectF(0, 0, w, h), overlay(*drawing, w, h, pixels, tint));
                                      return;
                                  }
                                  (*drawing)(painter);
                                  // The coverage, in the shadow's colour.
                                  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
                                  const double room = BlurredArtwork::margin(blur);
                                  // SourceIn keeps the tint only in proportion to the coverage
                                  // already there: a tint of alpha 0.5 over half coverage leaves
                                  // 0.25. The rectangle includes the blur's room so that edge
                                  // pixels just outside the box are recoloured too.
                                  painter.fillRect(QRectF(-room, -room, w + 2 * room, h + 2 * room), tint);
                              });
    if (!artwork) return std::nullopt;
    return artwork->image;
}

}  // namespace sorvanto::ShadowArtwork
