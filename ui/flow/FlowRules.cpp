/*
 * Turns the constants and functions of the hero, log sheet, banner, intro and artwork helpers into
 * maps, strings and numbers that QML can read. The four map getters back constant properties,
 * while the invokable methods compute an answer from their arguments. A module arrives as raw text
 * and passes through one lookup that rejects unknown names and modules without a hero, before its
 * artwork or pose is asked for. The class keeps no fields, so the caller supplies the times and
 * flags that drive the animation.
 */
#include "ui/flow/FlowRules.h"

#include "permissions/PermissionCenter.h"
#include "platform/Localization.h"
#include "ui/flow/CleanLogSheet.h"
#include "ui/flow/FlowArtwork.h"
#include "ui/flow/FullDiskAccessBanner.h"
#include "ui/flow/HeroView.h"
#include "ui/flow/IntroView.h"

namespace sorvanto {

namespace {

// Folds two failures into one empty result: a name that is no module, and a module that has no
// hero. Callers then need a single test.
std::optional<ModuleKind> heroModule(const QString& raw) {
    const auto module = moduleKindFromRaw(raw.toStdString());
    // The empty test must come first, because drawsHero is given the dereferenced module.
    if (!module || !HeroView::drawsHero(*module)) return std::nullopt;
    return module;
}

}  // namespace

// The keys are the names QML looks up. A key renamed here alone still compiles, but QML then reads
// undefined for it.
QVariantMap FlowRules::hero() const {
    using namespace HeroView;
    return {{"frameWidth", kFrameWidth},
            {"frameHeight", kFrameHeight},
            {"shadowHeight", kShadowHeight},
            {"shadowFill", kShadowFill},
            {"shadowBlur", kShadowBlur},
            {"shadowOffsetY", kShadowOffsetY},
            {"hoverSeconds", kHoverSeconds},
            {"hoverScale", kHoverScale},
            {"bandWidth", kBandWidth},
            {"bandHeight", kBandHeight},
            {"bandRotation", kBandRotation},
            {"bandPeak", kBandPeak},
            {"perspective", kPerspective},
            {"frameInterval", kFrameInterval},
            {"shadowSource", FlowArtwork::source(QLatin1String(FlowArtwork::kHeroShadow))}};
}

// The using directive stays inside the function because other namespaces here reuse its names:
// kHeight and kSpacing also exist for the banner, kTitleSize for the intro. At file level those
// names would be ambiguous.
QVariantMap FlowRules::logSheet() const {
    using namespace CleanLogSheet;
    // tr is qualified because inside a QObject class the plain name finds QObject's own tr, which
    // returns a QString and asks Qt's translators instead.
    return {{"width", kWidth},
            {"height", kHeight},
            {"padding", kPadding},
            {"spacing", kSpacing},
            {"minimumLogHeight", kMinimumLogHeight},
            {"titleSize", kTitleSize},
            {"logSize", kLogSize},
            {"title", QString::fromStdString(sorvanto::tr("Log"))},
            {"closeTitle", QString::fromStdString(sorvanto::tr("Close"))}};
}

QVariantMap FlowRules::banner() const {
    using namespace FullDiskAccessBanner;
    // message and actionTitle come from the banner's namespace. A member of FlowRules with either
    // name would hide them.
    return {{"symbol", QString::fromLatin1(kSymbol)},
            {"message", QString::fromStdString(message())},
            {"actionTitle", QString::fromStdString(actionTitle())},
            {"height", kHeight},
            {"spacing", kSpacing},
            {"leadingPadding", kLeadingPadding},
            {"trailingPadding", kTrailingPadding},
            {"symbolSize", kSymbolSize},
            {"textSize", kTextSize},
            {"textOpacity", kTextOpacity},
            {"fillOpacity", kFillOpacity},
            {"strokeOpacity", kStrokeOpacity}};
}

QVariantMap FlowRules::intro() const {
    using namespace IntroView;
    // Two entries are worked out rather than fixed: entranceDuration, and signatureSaysBy, which
    // depends on the localization chosen from the available ones and the user's languages.
    return {{"heroSpacing", kHeroSpacing},
            {"heroCaptionSize", kHeroCaptionSize},
            {"entranceScale", kEntranceScale},
            {"entranceSlide", kEntranceSlide},
            {"entranceDelay", kEntranceDelay},
            {"springResponse", kSpringResponse},
            {"springDamping", kSpringDamping},
            {"textColumnHeight", kTextColumnHeight},
            {"textTrailingPadding", kTextTrailingPadding},
            {"titleSize", kTitleSize},
            {"titleTracking", kTitleTracking},
            {"titleMinimumScale", kTitleMinimumScale},
            {"subtitleSize", kSubtitleSize},
            {"subtitleTracking", kSubtitleTracking},
            {"subtitleLineSpacing", kSubtitleLineSpacing},
            {"subtitleWidth", kSubtitleWidth},
            {"subtitleMinimumHeight", kSubtitleMinimumHeight},
            {"featuresTop", kFeaturesTop},
            {"featureSpacing", kFeatureSpacing},
            {"featureRowSpacing", kFeatureRowSpacing},
            {"featureIconSize", kFeatureIconSize},
            {"featureIconFrame", kFeatureIconFrame},
            {"featureTitleSize", kFeatureTitleSize},
            {"accessoryTop", kAccessoryTop},
            {"signatureInset", kSignatureInset},
            {"entranceDuration", entranceDuration()},
            {"signatureSaysBy",
             signatureSaysBy(preferredLocalization(availableLocalizations(), userLanguages(), kDevelopmentLanguage))},
            {"brandSource", FlowArtwork::source(QLatin1String(FlowArtwork::kBrandIcon))},
            {"ribbonSource", FlowArtwork::source(QLatin1String(FlowArtwork::kRibbonBackground))}};
}

bool FlowRules::drawsHero(const QString& module) const { return heroModule(module).has_value(); }

QString FlowRules::heroSource(const QString& module) const {
    const auto kind = heroModule(module);
    // Without a module there is no artwork name to build, so QML gets an empty source.
    if (!kind) return {};
    return FlowArtwork::source(QString::fromStdString(HeroView::artworkName(*kind)));
}

QString FlowRules::artworkSource(const QString& name) const { return FlowArtwork::source(name); }

bool FlowRules::heroIsLive(bool animating, bool reduceMotion, bool sceneActive) const {
    return HeroView::isLive(animating, reduceMotion, sceneActive);
}

// The clock values come in milliseconds and are turned into seconds first: 12500 and 10000 become
// 12.5 and 10.0, which lie 2.5 seconds apart.
double FlowRules::heroElapsed(bool live, double nowMilliseconds, double startedAtMilliseconds) const {
    return HeroView::elapsed(live, nowMilliseconds / 1000.0, startedAtMilliseconds / 1000.0);
}

QVariantMap FlowRules::heroPose(const QString& module, double t, bool live, bool hovering) const {
    const auto kind = heroModule(module);
    // Where heroSource answers with an empty text, this falls back to myTools, so QML finds the
    // same keys in the map even for an unknown module.
    const auto p = HeroView::pose(kind.value_or(ModuleKind::myTools), t, live, hovering);
    return {{"shadowWidth", p.shadowWidth},
            {"shadowOpacity", p.shadowOpacity},
            {"tilt", p.tilt},
            {"turn", p.turn},
            {"offsetX", p.offsetX},
            {"offsetY", p.offsetY},
            {"scale", p.scale},
            {"sweepShown", p.sweepShown}};
}

QVariantMap FlowRules::lightSweep(double t) const {
    const auto s = HeroView::lightSweep(t);
    return {{"offsetX", s.offsetX}, {"opacity", s.opacity}};
}

// Takes seconds directly, unlike heroElapsed, which takes milliseconds.
double FlowRules::introEntrance(double secondsSinceShown) const {
    return IntroView::entranceProgress(secondsSinceShown);
}

void FlowRules::allowFullDiskAccess(QObject* permissions) const {
    // QML hands over a plain QObject. The cast gives null for a null pointer or another type, and
    // the call then does nothing.
    if (auto* center = qobject_cast<PermissionCenter*>(permissions)) FullDiskAccessBanner::allowAccess(*center);
}

}  // namespace sorvanto
