#pragma once
// The kit's computed values for QML, in one place: `Kit.sizeText(bytes)`, `Kit.pillLook(...)`,
// the overlay indicator, the ambient motions, the alternate-action switch. Every function here
// forwards to a pure function that has its own unit test; QML only lays out and styles.

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace sorvanto {

class KitRules : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Kit)
    QML_SINGLETON
    // The host's reduce-motion setting; the ambient decorations stand still while it is on.
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    // Blur radius of the busy halo's glow, in points.
    Q_PROPERTY(double haloGlowBlur READ haloGlowBlur CONSTANT)
    // Decorative motion rests (DecorativeMotion: software rendering and nobody using the
    // application), and the frames per second it may draw.
    Q_PROPERTY(bool motionResting READ motionResting NOTIFY motionChanged)
    Q_PROPERTY(int decorativeFrameRate READ decorativeFrameRate NOTIFY motionChanged)

public:
    explicit KitRules(QObject* parent = nullptr);

    bool motionResting() const;
    int decorativeFrameRate() const;

    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool value);
    double haloGlowBlur() const;

    Q_INVOKABLE QString sizeText(qint64 bytes) const;
    // The image source of a path's file icon (IconCache).
    Q_INVOKABLE QString fileIcon(const QString& path) const;

    // kind: "primary", "secondary", "glass", "cta" or "accent". Keys: fillTop, fillBottom
    // (colours), border, semibold (bools), brightness, opacity, cornerRadius, borderOpacity.
    Q_INVOKABLE QVariantMap pillLook(const QString& kind, bool hovering, bool pressed, bool enabled) const;

    // Fill opacity of a glass card: 0.11 while hovered, else 0.08. A card that does not take
    // hovering never counts as hovered.
    Q_INVOKABLE double glassCardFill(bool hoverable, bool pointerInside) const;

    // Keys: title, help, accent (bool), capsuleOpacity, identifier.
    Q_INVOKABLE QVariantMap alternateSwitch(const QString& itemId, const QString& primaryTitle, const QString& title,
                                            const QString& explanation, bool usingAlternate) const;
    Q_INVOKABLE QString alternateActionIdentifier(const QString& itemId) const;

    // Keys: symbolPointSize, symbolOffsetY, rimWidth, glossEnd, symbolShadowRadius,
    // symbolShadowOffsetY, badgeShadowRadius, badgeShadowOffsetY.
    Q_INVOKABLE QVariantMap categoryIcon(const QString& shape, double size) const;

    // The big button: whether a progress value is present (a number, possibly not finite),
    // where its outline ends, and the state looks.
    Q_INVOKABLE bool hasProgress(const QVariant& progress) const;
    Q_INVOKABLE double progressTrimEnd(const QVariant& progress) const;
    Q_INVOKABLE double bigButtonBrightness(bool hovering, bool enabled) const;
    Q_INVOKABLE double bigButtonOpacity(bool enabled) const;
    Q_INVOKABLE double pressScale(bool pressed) const;
    Q_INVOKABLE double bigButtonTitleWidth(double symbolWidth) const;

    // Keys: visible, trackLength, thumbLength, thumbOffset, progress.
    Q_INVOKABLE QVariantMap overlayIndicator(double viewport, double contentHeight, double offset, double topInset,
                                             double bottomInset, double trailingInset) const;

    // Ambient decorations.
    Q_INVOKABLE bool ambientShouldRun(bool hasWindow, bool windowVisible, bool applicationActive,
                                      bool reduceMotion) const;
    Q_INVOKABLE double haloSweepDegrees(double time) const;
    Q_INVOKABLE double haloBreatheScale(double time) const;
    Q_INVOKABLE double haloSide(double width, double height) const;
    Q_INVOKABLE QPointF auroraLightPosition(int light, double elapsed, double width, double height) const;
    Q_INVOKABLE double auroraOpacity(double intensity) const;
    // Points of room around a blurred artwork for a blur radius.
    Q_INVOKABLE double blurMargin(double blurRadius) const;
    // Image sources of the pre-blurred artwork ("image://artwork/...").
    Q_INVOKABLE QString haloGlowSource(const QColor& tint, double side, double scale) const;
    Q_INVOKABLE QString auroraLightSource(const QColor& color, double scale) const;
    // The mask of a layer with rounded corners, as an image (no render pass of its own).
    // A drop shadow of a known outline blurred in C++ (ShadowArtwork), and the room it takes on
    // every side of the outline's box.
    Q_INVOKABLE QString shadowSource(const QString& outline, double width, double height, const QColor& color,
                                     double radius, double scale) const;
    Q_INVOKABLE double shadowMargin(double radius, double scale) const;
    Q_INVOKABLE QString roundedMaskSource(double width, double height, double radius, double scale) const;

    // Image source of a symbol at `weight` (100-900, as Font.Weight) drawn in one colour, or in a
    // vertical gradient from `color` at the top to `bottomColor` at the bottom ("image://symbol/...").
    Q_INVOKABLE QString symbolSource(const QString& name, const QColor& color, const QColor& bottomColor,
                                     int weight = 400) const;
    // The side of the square a symbol at `points` points draws its artwork in (see Symbols.h),
    // rounded to whole pixels of the same parity as `points` so the artwork stays centred on
    // the pixel grid.
    Q_INVOKABLE double symbolArtworkSide(double points) const;

    Q_INVOKABLE bool showsClearButton(const QString& text) const { return !text.isEmpty(); }

signals:
    void reduceMotionChanged();
    void motionChanged();

private:
    bool reduceMotion_ = false;
};

}  // namespace sorvanto
