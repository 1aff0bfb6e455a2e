/*
 * Turns image ids into pictures. requestImage() first tries render(), which parses ids made of a
 * kind and its parameters, then renderNamed(), which asks the drawings added by addNamedArtwork().
 * The functions ending in Source write the ids that render() takes apart, so both sides must keep
 * the same order and number of parts. The list of added drawings is shared between threads and is
 * touched only under its mutex.
 */
#include "kit/ArtworkImageProvider.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "kit/AmbientMotion.h"
#include "kit/BlurredArtwork.h"
#include "kit/Palette.h"
#include "kit/ShadowArtwork.h"

namespace sorvanto {
namespace {

// HexArgb gives a '#' and eight digits. The '#' is dropped because it would start a fragment in
// the image URL, and colorFromHex() puts it back.
QString hex(const QColor& color) { return color.name(QColor::HexArgb).mid(1); }

std::optional<QColor> colorFromHex(const QString& text) {
    // QColor also accepts shorter forms such as three or six digits, so the length is checked to
    // insist on alpha, red, green and blue.
    if (text.size() != 8) return std::nullopt;
    const QColor color(QLatin1Char('#') + text);
    if (!color.isValid()) return std::nullopt;
    return color;
}

std::optional<double> positive(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value > 0) || value > 4096) return std::nullopt;
    return value;
}

// Differs from positive() in accepting 0, which as a mask radius means square corners.
std::optional<double> nonNegative(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value >= 0) || value > 4096) return std::nullopt;
    return value;
}

struct NamedDrawings {
    std::mutex mutex;
    std::vector<ArtworkImageProvider::NamedArtwork> list;
};

NamedDrawings& namedDrawings() {
    // Built on first use, so a drawing can be added even during static initialisation, and the
    // language makes that first construction thread-safe.
    static NamedDrawings drawings;
    return drawings;
}

}  // namespace

ArtworkImageProvider::ArtworkImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage ArtworkImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    auto rendered = render(id);
    // An id of a known kind with bad parameters also gets here, since render() answers nothing for
    // it just as for an unknown name.
    if (!rendered) rendered = renderNamed(id, requestedSize);
    const QImage image = rendered.value_or(QImage());
    if (size) *size = image.size();
    return image;
}

std::optional<QImage> ArtworkImageProvider::render(const QString& id) {
    const QStringList parts = id.split(QLatin1Char('/'));
    // For example "halo-glow/ff3366cc/120/2" splits into four parts: the kind, an opaque blue, a
    // side of 120 points and 2 pixels per point.
    if (parts.size() == 4 && parts[0] == QLatin1String("halo-glow")) {
        const auto tint = colorFromHex(parts[1]);
        const auto side = positive(parts[2]);
        const auto scale = positive(parts[3]);
        if (!tint || !side || !scale) return std::nullopt;
        const QColor stroke = Palette::withOpacity(*tint, AmbientMotion::kHaloGlowOpacity);
        const double s = *side;
        // The key carries the kind and the tint; the stroke's opacity and width are constants and
        // need no place in it. A new parameter that changes the drawing would have to be added to
        // the key or the arguments.
        auto artwork = BlurredArtwork::image("halo-glow|" + cacheKey(*tint), s, s, AmbientMotion::kHaloGlowBlur, *scale,
                                             [&](QPainter& painter) {
                                                 painter.setPen(QPen(stroke, AmbientMotion::kHaloGlowLineWidth));
                                                 painter.setBrush(Qt::NoBrush);
                                                 painter.drawEllipse(QRectF(0, 0, s, s));
                                             });
        if (!artwork) return std::nullopt;
        return artwork->image;
    }
    if (parts.size() == 3 && parts[0] == QLatin1String("aurora")) {
        const auto color = colorFromHex(parts[1]);
        const auto scale = positive(parts[2]);
        if (!color || !scale) return std::nullopt;
        const double d = AmbientMotion::kAuroraLightSize;
        auto artwork = BlurredArtwork::image("aurora|" + cacheKey(*color), d, d, AmbientMotion::kAuroraLightBlur,
                                             *scale, [&](QPainter& painter) {
                                                 painter.setPen(Qt::NoPen);
                                                 painter.setBrush(*color);
                                                 painter.drawEllipse(QRectF(0, 0, d, d));
                                             });
        if (!artwork) return std::nullopt;
        return artwork->image;
    }
    // Only the number of parts is checked here. mid(7) cuts off "shadow/" and hands on the other
    // six parts unparsed.
    if (parts.size() == 7 && parts[0] == QLatin1String("shadow")) return ShadowArtwork::render(id.mid(7));
    if (parts.size() == 5 && parts[0] == QLatin1String("rounded-mask")) {
        const auto width = positive(parts[1]);
        const auto height = positive(parts[2]);
        const auto radius = nonNegative(parts[3]);
        const auto scale = positive(parts[4]);
        if (!width || !height || !radius || !scale) return std::nullopt;
        return roundedMask(*width, *height, *radius, *scale);
    }
    return std::nullopt;
}

std::optional<QImage> ArtworkImageProvider::roundedMask(double width, double height, double radius, double scale) {
    // Part pixels are rounded up so the far edge is not cut off: 10.5 points at scale 1.5 make
    // 15.75, so 16 pixels.
    const double pixelWidth = std::ceil(width * scale), pixelHeight = std::ceil(height * scale);
    // Width and scale may each be 4096 in an id, a product of over 16 million pixels a side, so
    // the size is limited before the casts to int and the allocation. NaN fails the negated tests.
    if (!(pixelWidth >= 1) || !(pixelHeight >= 1) || pixelWidth > 16384 || pixelHeight > 16384) return std::nullopt;
    QImage image(static_cast<int>(pixelWidth), static_cast<int>(pixelHeight), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    // A new QImage holds undefined pixels, and the antialiased corners must blend into
    // transparency.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // A radius above half the shorter side is reduced: 40 on a 100 x 60 mask becomes 30.
    const double r = std::min({radius, width / 2, height / 2});
    painter.drawRoundedRect(QRectF(0, 0, width, height), r, r);
    return image;
}

void ArtworkImageProvider::addNamedArtwork(NamedArtwork draw) {
    // An empty function would throw when renderNamed() called it.
    if (!draw) return;
    auto& drawings = namedDrawings();
    std::lock_guard lock(drawings.mutex);
    drawings.list.push_back(std::move(draw));
}

std::optional<QImage> ArtworkImageProvider::renderNamed(const QString& name, const QSize& requestedSize) {
    std::vector<NamedArtwork> list;
    {
        auto& drawings = namedDrawings();
        std::lock_guard lock(drawings.mutex);
        // Copied so that the drawings run without the lock: a slow one does not hold up other
        // threads, and one that adds a drawing itself cannot deadlock.
        list = drawings.list;
    }
    for (const auto& draw : list) {
        if (auto image = draw(name, requestedSize)) return image;
    }
    return std::nullopt;
}

QString ArtworkImageProvider::haloGlowSource(const QColor& tint, double side, double scale) {
    return QStringLiteral("image://artwork/halo-glow/%1/%2/%3").arg(hex(tint)).arg(side).arg(scale);
}

QString ArtworkImageProvider::roundedMaskSource(double width, double height, double radius, double scale) {
    return QStringLiteral("image://artwork/rounded-mask/%1/%2/%3/%4").arg(width).arg(height).arg(radius).arg(scale);
}

QString ArtworkImageProvider::auroraLightSource(const QColor& color, double scale) {
    return QStringLiteral("image://artwork/aurora/%1/%2").arg(hex(color)).arg(scale);
}

std::string ArtworkImageProvider::cacheKey(const QColor& color) {
    // toRgb() brings colours given in another model, such as HSV, to the same components before
    // they are written.
    QColor c = color.isValid() ? color.toRgb() : QColor(Qt::white);
    float r = 1, g = 1, b = 1, a = 1;
    c.getRgbF(&r, &g, &b, &a);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f,%.4f,%.4f,%.4f", r, g, b, a);
    return buffer;
}

}  // namespace sorvanto
