import QtQuick
import QtQuick.Shapes
import Sorvanto.Kit

// A module's glyph outline filled with one colour: ModuleShapeView { shape: "octagon" }.
// Shapes: squircle, disc, octagon, chevron, hexagon, quatrefoil, roundedSquare, cloud.
SmoothShape {
    id: view

    property string shape: "roundedSquare"
    property color color: "white"

    ShapePath {
        strokeColor: "transparent"
        fillColor: view.color
        fillRule: ShapePath.WindingFill
        PathSvg { path: Geometry.moduleShape(view.shape, view.width, view.height) }
    }
}
