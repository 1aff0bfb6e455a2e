/*
 * Gives QML one object to ask for the kit's looks, measures, motion values and image sources, so
 * the numbers stay in C++. Most methods convert their arguments, call the rule class concerned and
 * convert the answer back, packing results of several values into a QVariantMap. Motion is the
 * part with state: resting and frame rate are read from the shared DecorativeMotion, whose change
 * signal is relayed from here, while reduceMotion_ is kept in this object.
 */
#include "kit/KitRules.h"

#include <cmath>

#include "kit/AlternateSwitchLook.h"
#include "kit/AmbientClock.h"
#include "kit/AmbientMotion.h"
#include "kit/ArtworkImageProvider.h"
#include "kit/BigButtonLook.h"
#include "kit/BlurredArtwork.h"
#include "kit/CategoryIconMetrics.h"
#include "kit/DecorativeMotion.h"
#include "kit/IconCache.h"
#include "kit/ShadowArtwork.h"
#include "kit/OverlayIndicator.h"
#include "kit/PillButtonLook.h"
#include "platform/SizeFormat.h"
#include "kit/SymbolImageProvider.h"
#include "kit/Symbols.h"

namespace sorvanto {

KitRules::KitRules(QObject* parent) : QObject(parent) {
    // One signal is forwarded straight into the other, so listeners need not know
    // DecorativeMotion. Naming this object as receiver ends the connection when it is destroyed,
    // even if the shared object lives on.
    connect(&DecorativeMotion::shared(), &DecorativeMotion::changed, this, &KitRules::motionChanged);
}

bool KitRules::motionResting() const { return DecorativeMotion::shared().resting(); }

// The rate is 15 under software rendering and 30 otherwise, whether or not motion is resting; a
// view that must stand still has to read motionResting as well.
int KitRules::decorativeFrameRate() const { return DecorativeMotion::shared().frameRate(); }

void KitRules::setReduceMotion(bool value) {
    // Setting the value it already has emits nothing, so bindings are not evaluated again for no
    // change.
    if (reduceMotion_ == value) return;
    reduceMotion_ = value;
    emit reduceMotionChanged();
}

double KitRules::haloGlowBlur() const { return AmbientMotion::kHaloGlowBlur; }

QString KitRules::sizeText(qint64 bytes) const { return QString::fromStdString(SizeFormat::standard(bytes)); }

QString KitRules::fileIcon(const QString& path) const { return IconCache::source(path); }

QVariantMap KitRules::pillLook(const QString& kind, bool hovering, bool pressed, bool enabled) const {
    // A kind name that is not recognised gets the secondary look instead of failing.
    const PillButtonLook look = PillButtonLook::of(pillKindFromName(kind.toStdString()).value_or(PillKind::secondary),
                                                   hovering, pressed, enabled);
    // The keys are the names QML reads. Renaming one here breaks no build, but the view then finds
    // undefined, so change both together.
    return {
        {QStringLiteral("fillTop"), look.fillTop},
        {QStringLiteral("fillBottom"), look.fillBottom},
        {QStringLiteral("border"), look.border},
        {QStringLiteral("semibold"), look.semibold},
        {QStringLiteral("brightness"), look.brightness},
        {QStringLiteral("opacity"), look.opacity},
        {QStringLiteral("cornerRadius"), PillButtonLook::kCornerRadius},
        {QStringLiteral("borderOpacity"), PillButtonLook::kBorderOpacity},
    };
}

double KitRules::glassCardFill(bool hoverable, bool pointerInside) const {
    // The brighter fill needs both flags: a card that is not hoverable stays at 0.08 even with the
    // pointer over it.
    return hoverable && pointerInside ? 0.11 : 0.08;
}

QVariantMap KitRules::alternateSwitch(const QString& itemId, const QString& primaryTitle, const QString& title,
                                      const QString& explanation, bool usingAlternate) const {
    // Only the three texts are filled in; other fields of the action, if it has them, keep their
    // defaults.
    AlternateItemAction alternate;
    alternate.primaryTitle = primaryTitle.toStdString();
    alternate.title = title.toStdString();
    alternate.explanation = explanation.toStdString();
    const AlternateSwitchLook look = AlternateSwitchLook::of(alternate, itemId.toStdString(), usingAlternate);
    return {
        {QStringLiteral("title"), QString::fromStdString(look.title)},
        {QStringLiteral("help"), QString::fromStdString(look.help)},
        {QStringLiteral("accent"), look.accent},
        {QStringLiteral("capsuleOpacity"), look.capsuleOpacity},
        {QStringLiteral("identifier"), QString::fromStdString(look.accessibilityIdentifier)},
    };
}

QString KitRules::alternateActionIdentifier(const QString& itemId) const {
    return QString::fromStdString(AlternateSwitchLook::identifier(itemId.toStdString()));
}

QVariantMap KitRules::categoryIcon(const QString& shape, double size) const {
    // The size goes in with the shape, and the measures come back together from one call, so they
    // belong to the same badge.
    const CategoryIconMetrics m = CategoryIconMetrics::of(shape.toStdString(), size);
    return {
        {QStringLiteral("symbolPointSize"), m.symbolPointSize},
        {QStringLiteral("symbolOffsetY"), m.symbolOffsetY},
        {QStringLiteral("rimWidth"), m.rimWidth},
        {QStringLiteral("glossEnd"), m.glossEnd},
        {QStringLiteral("symbolShadowRadius"), m.symbolShadowRadius},
        {QStringLiteral("symbolShadowOffsetY"), m.symbolShadowOffsetY},
        {QStringLiteral("badgeShadowRadius"), m.badgeShadowRadius},
        {QStringLiteral("badgeShadowOffsetY"), m.badgeShadowOffsetY},
    };
}

bool KitRules::hasProgress(const QVariant& progress) const {
    // An undefined value from QML arrives as an invalid variant and null as a null one; both mean
    // no progress. canConvert looks at the type and not the content, so a number of 0 counts as
    // progress.
    return progress.isValid() && !progress.isNull() && progress.canConvert<double>();
}

double KitRules::progressTrimEnd(const QVariant& progress) const {
    bool ok = false;
    const double value = progress.toDouble(&ok);
    return BigButtonLook::trimEnd(ok ? value : std::nan(""));
}

double KitRules::bigButtonBrightness(bool hovering, bool enabled) const {
    return BigButtonLook::brightness(hovering, enabled);
}
double KitRules::bigButtonOpacity(bool enabled) const { return BigButtonLook::opacity(enabled); }
double KitRules::pressScale(bool pressed) const { return BigButtonLook::pressScale(pressed); }
double KitRules::bigButtonTitleWidth(double symbolWidth) const { return BigButtonLook::titleWidth(symbolWidth); }

QVariantMap KitRules::overlayIndicator(double viewport, double contentHeight, double offset, double topInset,
                                       double bottomInset, double trailingInset) const {
    // The insets are filled by position: top, bottom, trailing.
    const OverlayIndicator indicator = OverlayIndicator::compute(
        viewport, contentHeight, offset, OverlayIndicator::Insets{topInset, bottomInset, trailingInset});
    return {
        {QStringLiteral("visible"), indicator.visible},         {QStringLiteral("trackLength"), indicator.trackLength},
        {QStringLiteral("thumbLength"), indicator.thumbLength}, {QStringLiteral("thumbOffset"), indicator.thumbOffset},
        {QStringLiteral("progress"), indicator.progress},
    };
}

bool KitRules::ambientShouldRun(bool hasWindow, bool windowVisible, bool applicationActive, bool reduceMotion) const {
    // Decided from the arguments alone: the reduceMotion parameter hides no link to reduceMotion_,
    // so a caller that wants the stored setting must pass it in.
    return AmbientClock::shouldRun(hasWindow, windowVisible, applicationActive, reduceMotion);
}

double KitRules::haloSweepDegrees(double time) const { return AmbientMotion::haloSweepDegrees(time); }
double KitRules::haloBreatheScale(double time) const { return AmbientMotion::haloBreatheScale(time); }
double KitRules::haloSide(double width, double height) const { return AmbientMotion::haloSide(width, height); }

QPointF KitRules::auroraLightPosition(int light, double elapsed, double width, double height) const {
    // Width and height matter only through the centre computed from them.
    return AmbientMotion::auroraLightPosition(light, elapsed, AmbientMotion::auroraCentre(width, height));
}

double KitRules::auroraOpacity(double intensity) const { return AmbientMotion::auroraOpacity(intensity); }
double KitRules::blurMargin(double blurRadius) const { return BlurredArtwork::margin(blurRadius); }

QString KitRules::shadowSource(const QString& outline, double width, double height, const QColor& color, double radius,
                               double scale) const {
    return ShadowArtwork::source(outline, width, height, color, radius, scale);
}

double KitRules::shadowMargin(double radius, double scale) const { return ShadowArtwork::margin(radius, scale); }

QString KitRules::roundedMaskSource(double width, double height, double radius, double scale) const {
    return ArtworkImageProvider::roundedMaskSource(width, height, radius, scale);
}

QString KitRules::haloGlowSource(const QColor& tint, double side, double scale) const {
    return ArtworkImageProvider::haloGlowSource(tint, side, scale);
}

QString KitRules::auroraLightSource(const QColor& color, double scale) const {
    return ArtworkImageProvider::auroraLightSource(color, scale);
}

QString KitRules::symbolSource(const QString& name, const QColor& color, const QColor& bottomColor, int weight) const {
    return SymbolImageProvider::source(name, color, bottomColor, weight);
}

double KitRules::symbolArtworkSide(double points) const {
    // Written as a negation so that NaN, for which every comparison is false, returns 0 together
    // with zero and negative sizes.
    if (!(points > 0)) return 0;
    const double base = std::round(points);
    // Rounds the margin on each side up to a whole number, so the symbol's rounded box can sit
    // centred without a half-point offset. If points is 17.4 and artworkSide gave 22.5, base is
    // 17, half the difference is 2.75, rounded up to 3, and the side is 23.
    return base + 2 * std::ceil((Symbols::artworkSide(points) - base) / 2);
}

}  // namespace sorvanto
