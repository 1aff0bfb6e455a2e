import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import Sorvanto.Kit

// The dark panel look of popovers and sheets: white text, the blue accent as tint, and the
// surface gradient (top-leading to bottom-trailing) behind everything. It adds no padding or
// size of its own; the content sets those.
Pane {
    id: panel

    // Corner radius of the surface (0: square, for sheets that the window frames).
    property real radius: 0
    // Whether the panel draws its surface; a host that draws its own frame (a popover with an
    // arrow) turns it off.
    property bool drawsSurface: true

    padding: 0
    palette.window: Colors.surfaceBottom
    palette.windowText: Colors.textPrimary
    palette.text: Colors.textPrimary
    palette.buttonText: Colors.textPrimary
    palette.highlight: Colors.blueAccent
    palette.link: Colors.blueAccent
    palette.base: Colors.surfaceInset
    palette.button: Colors.controlFill

    background: SmoothShape {
        visible: panel.drawsSurface
        ShapePath {
            strokeColor: "transparent"
            fillGradient: LinearGradient {
                x1: 0; y1: 0
                x2: panel.width; y2: panel.height
                GradientStop { position: 0; color: Colors.withOpacity(Colors.surfaceTop, Colors.surfaceOpacity) }
                GradientStop { position: 1; color: Colors.withOpacity(Colors.surfaceBottom, Colors.surfaceOpacity) }
            }
            PathSvg { path: Geometry.roundedRect(0, 0, panel.width, panel.height, panel.radius) }
        }
    }
}
