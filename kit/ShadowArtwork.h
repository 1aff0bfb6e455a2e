#pragma once
// Soft drop shadows of outlines the kit knows, blurred once in C++ and served as images, so that
// a screen casts its shadows without a blur pass (and a shader built at run time) per shadow:
//   image://artwork/shadow/<outline>/<width>/<height>/<colour>/<radius>/<scale>
// The outline, width x height points:
//   capsule                               ShapeGeometry::capsule
//   rounded:<radius>                      a continuous rounded rectangle
//   circle                                the ellipse in the box
//   shape:<name>                          a module shape (ShapeGeometry::moduleShape)
//   polygon:<sides>:<corner>:<rotation>   a rounded regular polygon (ShapeGeometry::roundedPolygonShape)
//   symbol:<name>[:<weight>]              a symbol's artwork box filling the square box
//   plate:<radius>:<tint>:<accent>        (colours as six or eight hex digits)
//                                         a glass plate in its own colours: a continuous rounded
//                                         rectangle in tint at 25 %, accent at 5 % and tint at
//                                         12 % along its diagonal, under a 1-point rim from tint
//                                         to accent at 50 %, top to bottom
// filled with the colour (eight hex digits, alpha first) and blurred as a drop shadow of that
// radius is (see sigma()). A plate keeps its coverage and its colours are mixed towards the
// colour by the colour's alpha instead, as a colour overlay does. The image covers the box plus
// margin() points on every side, at `scale` pixels per point.

#include <QColor>
#include <QImage>
#include <QString>

#include <optional>

namespace sorvanto::ShadowArtwork {

// The standard deviation, in points, of the Gaussian a drop shadow of `radius` points blurs
// with on a display of `scale` pixels per point: the deviation of the graphical effects,
// (radius in pixels + 1) / 3.3333 pixels.
double sigma(double radius, double scale);

// Room on every side of the box for the blur: three deviations, rounded up to whole points.
double margin(double radius, double scale);

// The image source of a shadow.
QString source(const QString& outline, double width, double height, const QColor& color, double radius, double scale);

// The image for the part of an artwork id after "shadow/"; nothing for an unknown outline, a
// symbol missing from the table or an id of another shape.
std::optional<QImage> render(const QString& id);

}  // namespace sorvanto::ShadowArtwork
