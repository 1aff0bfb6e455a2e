#pragma once
// Serves the pre-blurred artwork of the ambient decorations to QML images:
//   image://artwork/halo-glow/<tint>/<side>/<scale>   the halo's glowing ring, side x side points
//   image://artwork/aurora/<colour>/<scale>           one aurora light, 92 x 92 points
//   image://artwork/rounded-mask/<w>/<h>/<radius>/<scale>   a white rounded rectangle of w x h
//                                                      points on transparent, the mask of a layer
//   image://artwork/shadow/...                         a drop shadow (kit/ShadowArtwork.h)
// Colours are written as eight hex digits, alpha first. The image covers the artwork plus the
// blur margin on every side (Kit.blurMargin), at `scale` pixels per point.
// Named pictures (image://artwork/<name>) are drawn by the subsystems that own them, which add
// their drawing at start-up; a name nobody draws gives no image.

#include <QColor>
#include <QQuickImageProvider>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace sorvanto {

class ArtworkImageProvider : public QQuickImageProvider {
public:
    ArtworkImageProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The image for an id as above; nothing for an id of another shape or a failed render.
    static std::optional<QImage> render(const QString& id);

    // Draws a named picture at the requested pixel size (an empty size: the picture's own), or
    // nothing when the name is not one of its own. Called on the image loading threads.
    using NamedArtwork = std::function<std::optional<QImage>(const QString& name, const QSize& requestedSize)>;
    static void addNamedArtwork(NamedArtwork draw);
    // The named picture, from the first drawing that knows the name.
    static std::optional<QImage> renderNamed(const QString& name, const QSize& requestedSize);

    static QString haloGlowSource(const QColor& tint, double side, double scale);
    static QString auroraLightSource(const QColor& color, double scale);
    static QString roundedMaskSource(double width, double height, double radius, double scale);
    // A white antialiased rounded rectangle (circular corners, as a Rectangle's radius draws
    // them) of width x height points on transparent, at `scale` pixels per point.
    static std::optional<QImage> roundedMask(double width, double height, double radius, double scale);

    // The identity of a colour in cache keys: its sRGB components (white when it cannot be read
    // in sRGB) as "%.4f,%.4f,%.4f,%.4f", red, green, blue, alpha.
    static std::string cacheKey(const QColor& color);
};

}  // namespace sorvanto
