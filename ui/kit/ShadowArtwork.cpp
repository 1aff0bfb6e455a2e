#include "ui/kit/ShadowArtwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>

#include "ui/kit/ArtworkImageProvider.h"
#include "ui/kit/BlurredArtwork.h"
#include "ui/kit/ShapeGeometry.h"
#include "ui/kit/SymbolImageProvider.h"
#include "ui/kit/Symbols.h"

namespace sorvanto::ShadowArtwork {
namespace {

std::optional<double> number(const QString& text, double low, double high) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value >= low) || !(value <= high)) return std::nullopt;
    return value;
}

std::optional<QColor> colorFromHex(const QString& text) {
    if (text.size() != 8) return std::nullopt;
    const QColor color(QLatin1Char('#') + text);
    if (!color.isValid()) return std::nullopt;
    return color;
}

// How an outline covers its box: a path, or a drawing of its own.
using Drawing = std::function<void(QPainter&)>;

std::optional<Drawing> outlineDrawing(const QString& outline, double width, double height, double scale) {
    const QRectF box(0, 0, width, height);
    const QStringList parts = outline.split(QLatin1Char(':'));
    const QString& kind = parts[0];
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
        if (!sides || !corner || !rotation || *sides != std::floor(*sides)) return std::nullopt;
        return fill(ShapeGeometry::roundedPolygonShape(box, static_cast<int>(*sides), *corner, *rotation));
    }
    if (kind == QLatin1String("symbol") && parts.size() == 2) {
        // The symbol as a Symbol item shows it: drawn at the item's pixel size, filling its box.
        const int side = static_cast<int>(std::ceil(std::max(width, height) * scale));
        if (side <= 0 || side > 4096) return std::nullopt;
        if (Symbols::resourcePath(parts[1]).isEmpty()) return std::nullopt;
        QImage artwork = SymbolImageProvider::render(parts[1], side, Qt::white, Qt::white);
        return Drawing([artwork = std::move(artwork), box](QPainter& painter) { painter.drawImage(box, artwork); });
    }
    if (kind == QLatin1String("plate") && parts.size() == 2) {
        const auto radius = number(parts[1], 0, 4096);
        if (!radius) return std::nullopt;
        const QPainterPath face = ShapeGeometry::continuousRoundedRect(box, *radius);
        QPainterPath rim = ShapeGeometry::roundedRectBorder(box, *radius, 1);
        rim.setFillRule(Qt::OddEvenFill);
        return Drawing([face, rim, width, height](QPainter& painter) {
            QLinearGradient coverage(0, 0, width, height);
            coverage.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.25f));
            coverage.setColorAt(0.55, QColor::fromRgbF(1, 1, 1, 0.05f));
            coverage.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0.12f));
            painter.fillPath(face, coverage);
            painter.fillPath(rim, QColor::fromRgbF(1, 1, 1, 0.5f));
        });
    }
    return std::nullopt;
}

}  // namespace

double sigma(double radius, double scale) {
    if (!(scale > 0)) scale = 1;
    return (std::max(0.0, radius) * scale + 1) / (3.3333 * scale);
}

double margin(double radius, double scale) { return BlurredArtwork::margin(sigma(radius, scale)); }

QString source(const QString& outline, double width, double height, const QColor& color, double radius, double scale) {
    return QStringLiteral("image://artwork/shadow/%1/%2/%3/%4/%5/%6")
        .arg(outline)
        .arg(width)
        .arg(height)
        .arg(color.name(QColor::HexArgb).mid(1))
        .arg(radius)
        .arg(scale);
}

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
    auto artwork = BlurredArtwork::image("shadow|" + parts[0].toStdString() + "|" + ArtworkImageProvider::cacheKey(tint), w, h,
                                         blur, *scale, [&](QPainter& painter) {
                                             painter.setRenderHint(QPainter::SmoothPixmapTransform);
                                             (*drawing)(painter);
                                             // The coverage, in the shadow's colour.
                                             painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
                                             const double room = BlurredArtwork::margin(blur);
                                             painter.fillRect(QRectF(-room, -room, w + 2 * room, h + 2 * room), tint);
                                         });
    if (!artwork) return std::nullopt;
    return artwork->image;
}

}  // namespace sorvanto::ShadowArtwork
