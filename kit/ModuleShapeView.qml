import QtQuick
import QtQuick.Shapes
import Sorvanto.Kit

// A module's glyph outline filled with one colour: ModuleShapeView { shape: "octagon" }.
// Shapes: squircle, disc, octagon, chevron, hexagon, quatrefoil, roundedSquare, cloud.
Item {
    id: view

    property string shape: "roundedSquare"
    property color color: "white"
    // A cloud in a wide rectangle has puffs (sized by the width) above the rectangle's top.
    readonly property real overflow: shape === "cloud" ? Math.max(0, width - height) : 0

    SmoothShape {
        x: -view.overflow
        y: -view.overflow
        width: view.width + 2 * view.overflow
        height: view.height + 2 * view.overflow
        ShapePath {
            strokeColor: "transparent"
            fillColor: view.color
            fillRule: ShapePath.WindingFill
            PathSvg { path: Geometry.moduleShape(view.shape, view.width, view.height, view.overflow, view.overflow) }
        }
    }
}
