/*
 * Answers whether a point lies inside a capsule or a rounded rectangle; the instance method passes
 * its properties to the static one.
 */
#include "kit/ShapeMask.h"

#include <algorithm>

#include "kit/ShapeGeometry.h"

namespace sorvanto {

bool ShapeMask::contains(const QPointF& point) const { return contains(width_, height_, radius_, point); }

bool ShapeMask::contains(double width, double height, double radius, const QPointF& point) {
    // The negated comparisons refuse NaN as well as zero and negative sizes.
    if (!(width > 0) || !(height > 0)) return false;
    const QRectF rect(0, 0, width, height);
    if (radius < 0) return ShapeGeometry::capsule(rect).contains(point);
    return ShapeGeometry::continuousRoundedRect(rect, radius).contains(point);
}

}  // namespace sorvanto
