/*
 * Turns the plain numbers a caller passes into outlines and returns them as SVG path data. Methods
 * pack their arguments into a QRectF, let ShapeGeometry build the path and write it out with
 * svgPathData; ring alone assembles its path here, from two circles. The object holds no fields,
 * so calls may come in any order. Methods without x and y start from a rectangle at the origin,
 * and the caller has to place the result.
 */
#include "kit/KitGeometry.h"

#include <algorithm>

#include "kit/ShapeGeometry.h"

namespace sorvanto {

namespace G = ShapeGeometry;

QString KitGeometry::moduleShape(const QString& name, double width, double height, double x, double y) const {
    const auto path = G::moduleShape(name.toStdString(), QRectF(x, y, width, height));
    return path ? G::svgPathData(*path) : QString();
}

QString KitGeometry::moduleShapeBorder(const QString& name, double width, double height, double lineWidth) const {
    // An unknown name is caught before innerBorder, which needs a path to work on; the answer is
    // then the empty string, as in moduleShape.
    const auto path = G::moduleShape(name.toStdString(), QRectF(0, 0, width, height));
    return path ? G::svgPathData(G::innerBorder(*path, lineWidth)) : QString();
}

QString KitGeometry::roundedPolygon(int sides, double cornerRadius, double rotation, double width,
                                    double height) const {
    return G::svgPathData(G::roundedPolygonShape(QRectF(0, 0, width, height), sides, cornerRadius, rotation));
}

QString KitGeometry::roundedRect(double x, double y, double width, double height, double radius) const {
    return G::svgPathData(G::continuousRoundedRect(QRectF(x, y, width, height), radius));
}

QString KitGeometry::roundedRectBorder(double x, double y, double width, double height, double radius,
                                       double lineWidth) const {
    return G::svgPathData(G::roundedRectBorder(QRectF(x, y, width, height), radius, lineWidth));
}

QString KitGeometry::capsule(double x, double y, double width, double height) const {
    return G::svgPathData(G::capsule(QRectF(x, y, width, height)));
}

QString KitGeometry::capsuleBorder(double x, double y, double width, double height, double lineWidth) const {
    // Half the shorter side makes the ends full semicircles: a 100 by 40 capsule gets radius 20.
    return G::svgPathData(
        G::roundedRectBorder(QRectF(x, y, width, height), std::min(width, height) / 2, lineWidth, false));
}

QString KitGeometry::capsuleTrim(double x, double y, double width, double height, double fraction) const {
    return G::svgPathData(G::capsuleTrim(QRectF(x, y, width, height), fraction));
}

QString KitGeometry::callout(double width, double height, double radius, double tipX, double arrowWidth,
                             double arrowHeight) const {
    return G::svgPathData(G::callout(QRectF(0, 0, width, height), radius, tipX, arrowWidth, arrowHeight));
}

QString KitGeometry::calloutBorder(double width, double height, double radius, double tipX, double arrowWidth,
                                   double arrowHeight, double lineWidth) const {
    // The border is cut from the same callout path the frame uses, so equal numbers give a border
    // that fits its frame.
    return G::svgPathData(
        G::innerBorder(G::callout(QRectF(0, 0, width, height), radius, tipX, arrowWidth, arrowHeight), lineWidth));
}

QString KitGeometry::circle(double x, double y, double width, double height) const {
    return G::svgPathData(G::centredCircle(QRectF(x, y, width, height)));
}

QString KitGeometry::ring(double x, double y, double width, double height, double lineWidth) const {
    const QRectF box(x, y, width, height);
    const double d = std::min(width, height);
    const QPointF c = box.center();
    // The stroke straddles the circle's outline, half outside and half inside. For a 100 by 60 box
    // and lineWidth 10, d is 60 and the circles measure 70 and 50 across, so the ring reaches 5
    // above and below the box.
    QPainterPath path = G::centredCircle(
        QRectF(c.x() - (d + lineWidth) / 2, c.y() - (d + lineWidth) / 2, d + lineWidth, d + lineWidth));
    // With lineWidth equal to d or more there is no room for a hole: the inner square would have a
    // zero or negative side, so the outer circle stays a full disc.
    if (d > lineWidth)
        path.addPath(G::centredCircle(
            QRectF(c.x() - (d - lineWidth) / 2, c.y() - (d - lineWidth) / 2, d - lineWidth, d - lineWidth)));
    return G::svgPathData(path);
}

}  // namespace sorvanto
