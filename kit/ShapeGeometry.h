#pragma once
// The outlines the kit draws, as pure functions of the rectangle they fill: the module glyph
// outlines, rounded polygons with tangent-arc corners, rounded rectangles with continuous
// corners, the capsule and its trimmed progress outline, and inner borders that never spill
// outside a shape. Coordinates are view coordinates, y growing downwards. QML draws the results
// with Shapes through their SVG path data (see KitGeometry).

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace sorvanto::ShapeGeometry {

// Straight edges through the points joined by circular corners of `radius`: starts at the
// midpoint of the last and the first point and adds, for every point, an arc tangent to the two
// lines through it (towards the midpoint of it and the next point), then closes. The corners are
// not clamped to the edges. Fewer than three points give the empty path.
QPainterPath roundedPolygon(const std::vector<QPointF>& points, double radius);

// `sides` vertices on the ellipse inscribed in `rect`, the first at the top centre when
// `rotationDegrees` is 0 and the others following clockwise on screen; corner radius
// `cornerRadius` times the shorter side.
QPainterPath roundedPolygonShape(const QRectF& rect, int sides, double cornerRadius, double rotationDegrees);

// An upward chevron: a gabled top whose peak is at the top centre and a notch cut into the
// bottom edge, both `notch` of the height deep; corners `cornerRadius` of the shorter side.
QPainterPath chevronBadge(const QRectF& rect, double cornerRadius, double notch);

// The square with rounded corners whose edge midpoints are pulled in by `inset` of the width
// (left, right) or height (top, bottom). Inset 0 gives straight edges between the corners.
QPainterPath quatrefoil(const QRectF& rect, double inset);

// A base of rounded rectangle with three round puffs, as one outline (their union). The puffs
// are sized by the width, the base by the height.
QPainterPath cloud(const QRectF& rect);

// A rectangle with continuous (curvature-smoothed) corners of about `radius`. Where such a
// corner would not fit in half the shorter side the corners are circular; the radius never
// exceeds half the shorter side.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);

// The circle centred in `rect` with the diameter of its shorter side.
QPainterPath centredCircle(const QRectF& rect);

// The capsule filling `rect` (ends of radius half the shorter side). It starts where the top
// straight edge begins on the left (the left end of the left straight edge of a tall capsule:
// its top) and runs clockwise on screen.
QPainterPath capsule(const QRectF& rect);

// The capsule outline from its start to `fraction` of its length (0 to 1, clamped), following
// the capsule's own start and direction. Fraction 1 is the closed outline.
QPainterPath capsuleTrim(const QRectF& rect, double fraction);

// What a stroke of twice `lineWidth` along the outline leaves inside the shape: a border of
// `lineWidth` on the inside of the edge that never shows outside, also on concave parts. Butt
// caps, miter joins with limit 10.
QPainterPath innerBorder(const QPainterPath& shape, double lineWidth);

// The border of `lineWidth` on the inside of a rounded rectangle: the rectangle less the same
// rectangle inset by the width (corner radius reduced by the width). Fill it with the odd-even
// rule.
QPainterPath roundedRectBorder(const QRectF& rect, double radius, double lineWidth, bool continuous = true);

// A popover's frame: a rounded rectangle `arrowHeight` below the top of `rect`, with a
// triangular arrow `arrowWidth` wide rising from its top edge to a tip at (tipX, rect top). The
// tip is kept clear of the rounded corners.
QPainterPath callout(const QRectF& rect, double radius, double tipX, double arrowWidth, double arrowHeight);

// Module glyph outlines, by the case names of the module shape, in declaration order.
inline constexpr std::array<std::string_view, 8> kModuleShapeNames{
    "squircle", "disc", "octagon", "chevron", "hexagon", "quatrefoil", "roundedSquare", "cloud",
};

// The outline of the named module shape drawn into `rect`, or nothing for an unknown name.
std::optional<QPainterPath> moduleShape(std::string_view name, const QRectF& rect);

// SVG path data ("M x y L x y C ... Z") of the path, numbers to three decimals. A subpath that
// ends on its start point is closed with Z.
QString svgPathData(const QPainterPath& path);

}  // namespace sorvanto::ShapeGeometry
