import QtQuick
import QtQuick.Shapes
import Sorvanto.Kit

// A regular polygon with rounded corners, its vertices on the ellipse inscribed in the item:
// RoundedPolygon { sides: 6; cornerRadius: 0.2; rotation: 0 }. The corner radius is a fraction
// of the shorter side; `polygonRotation` turns it clockwise in degrees (0: a vertex at the top).
SmoothShape {
    id: polygon

    property int sides: 6
    property real cornerRadius: 0.16
    property real polygonRotation: 0
    property color color: "white"

    ShapePath {
        strokeColor: "transparent"
        fillColor: polygon.color
        PathSvg {
            path: Geometry.roundedPolygon(polygon.sides, polygon.cornerRadius, polygon.polygonRotation,
                                          polygon.width, polygon.height)
        }
    }
}
