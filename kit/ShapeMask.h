#pragma once
// A containment mask for QML items whose clickable area is a rounded rectangle or a capsule, so
// that clicks and hovering count only inside the shape: `containmentMask: ShapeMask { ... }`.

#include <QObject>
#include <QPointF>
#include <QtQml/qqmlregistration.h>

namespace sorvanto {

class ShapeMask : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double width MEMBER width_ NOTIFY changed)
    Q_PROPERTY(double height MEMBER height_ NOTIFY changed)
    // Corner radius; a negative radius makes a capsule (half the shorter side).
    Q_PROPERTY(double radius MEMBER radius_ NOTIFY changed)

public:
    using QObject::QObject;

    Q_INVOKABLE bool contains(const QPointF& point) const;

    static bool contains(double width, double height, double radius, const QPointF& point);

signals:
    void changed();

private:
    double width_ = 0;
    double height_ = 0;
    double radius_ = -1;
};

}  // namespace sorvanto
