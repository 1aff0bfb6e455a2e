#pragma once
// The pictures the flow screens and the main window draw from: the hero artwork of every module
// with a scan flow ("Hero-" and the module's raw value), the soft shadow under a hero
// ("HeroShadow"), the dark ribbon backdrop ("RibbonBackground") and the product mark
// ("BrandIcon"). They are drawn here with the painter,
// once per size, and served as image://artwork/<name>.

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

#include "model/ModuleKind.h"

namespace sorvanto::FlowArtwork {

inline constexpr const char* kRibbonBackground = "RibbonBackground";
inline constexpr const char* kBrandIcon = "BrandIcon";
// The application's icon in the resources, which BrandIcon draws.
inline constexpr const char* kBrandIconResource = ":/sorvanto/flow/BrandIcon.svg";
inline constexpr const char* kHeroShadow = "HeroShadow";

// The pictures' own sizes in points; they are drawn at two pixels per point unless a size is
// asked for.
inline constexpr double kHeroWidth = 380;
inline constexpr double kHeroHeight = 320;
inline constexpr double kRibbonWidth = 1200;
inline constexpr double kRibbonHeight = 720;
inline constexpr double kBrandSide = 20;
// The hero's shadow is a disc whose darkness falls off from its centre to its rim; the hero view
// stretches it to the ellipse it needs, so one picture serves every pose.
inline constexpr double kHeroShadowSide = 128;

// Adds these pictures to the artwork image provider. Once per process; later calls do nothing.
void install();

// The picture of a name at the requested pixel size (empty: two pixels per point), or nothing
// for a name that is not one of these (a module without a scan flow has no hero). The aspect
// ratio of a requested size is kept: a size of another shape is fitted inside it.
std::optional<QImage> render(const QString& name, const QSize& requestedSize = {});

// The module a hero name belongs to, when it names one that draws a hero.
std::optional<ModuleKind> heroModule(const QString& name);

// The image source QML loads for a name.
QString source(const QString& name);

}  // namespace sorvanto::FlowArtwork
