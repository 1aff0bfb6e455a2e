#pragma once
// The kit's outlines for QML, as SVG path data for a Shapes PathSvg:
//   ShapePath { PathSvg { path: Geometry.moduleShape("octagon", width, height) } }
// All numbers are points in the drawing item's own coordinates.

#include <QObject>
#include <QPointF>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace sorvanto {

class KitGeometry : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Geometry)
    QML_SINGLETON

public:
    using QObject::QObject;

    // The named module glyph outline in (x, y, width, height); empty for an unknown name.
    Q_INVOKABLE QString moduleShape(const QString& name, double width, double height, double x = 0, double y = 0) const;
    // The part of the module outline `lineWidth` deep inside its edge (never outside it).
    Q_INVOKABLE QString moduleShapeBorder(const QString& name, double width, double height, double lineWidth) const;
    Q_INVOKABLE QString roundedPolygon(int sides, double cornerRadius, double rotation, double width,
                                       double height) const;
    // A rounded rectangle with continuous corners at (x, y).
    Q_INVOKABLE QString roundedRect(double x, double y, double width, double height, double radius) const;
    // The inside border of that rectangle; fill with the odd-even rule.
    Q_INVOKABLE QString roundedRectBorder(double x, double y, double width, double height, double radius,
                                          double lineWidth) const;
    Q_INVOKABLE QString capsule(double x, double y, double width, double height) const;
    // The capsule's inside border of `lineWidth`; fill with the odd-even rule.
    Q_INVOKABLE QString capsuleBorder(double x, double y, double width, double height, double lineWidth) const;
    Q_INVOKABLE QString capsuleTrim(double x, double y, double width, double height, double fraction) const;
    // The circle in the centred square of (x, y, width, height).
    // A popover frame with an arrow on its top edge pointing up at tipX, and its inside border.
    Q_INVOKABLE QString callout(double width, double height, double radius, double tipX, double arrowWidth,
                                double arrowHeight) const;
    Q_INVOKABLE QString calloutBorder(double width, double height, double radius, double tipX, double arrowWidth,
                                      double arrowHeight, double lineWidth) const;
    Q_INVOKABLE QString circle(double x, double y, double width, double height) const;
    // A ring `lineWidth` wide centred on that circle's outline; fill with the odd-even rule.
    Q_INVOKABLE QString ring(double x, double y, double width, double height, double lineWidth) const;
};

}  // namespace sorvanto
