import QtQuick
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit
import Sorvanto.Flow

// The rising curve of the time saved: the area under it fading down, the line brightening to
// the right, and a glowing dot on the last point. The points come from the screen's rules.
Item {
    id: curve
    property ActivityScreen screen: null
    property var revision
    readonly property var points: {
        revision
        return screen ? screen.curvePoints(width, height) : []
    }
    readonly property int count: points.length / 2

    function pathText(closed) {
        if (count === 0)
            return ""
        let text = ""
        if (closed)
            text = "M " + points[0] + " " + height + " L " + points[0] + " " + points[1]
        else
            text = "M " + points[0] + " " + points[1]
        for (let i = 1; i < count; ++i)
            text += " L " + points[2 * i] + " " + points[2 * i + 1]
        if (closed)
            text += " L " + points[2 * (count - 1)] + " " + height + " Z"
        return text
    }

    SmoothShape {
        anchors.fill: parent
        ShapePath {
            strokeColor: "transparent"
            fillGradient: LinearGradient {
                x1: 0; y1: 0; x2: 0; y2: curve.height
                GradientStop { position: 0; color: Colors.white(0.22) }
                GradientStop { position: 1; color: Colors.white(0) }
            }
            PathSvg { path: curve.pathText(true) }
        }
    }
    // The line, drawn opaque and then painted with a gradient from white at 0.1 on the left to
    // white at 0.8 on the right where it is.
    SmoothShape {
        id: line
        anchors.fill: parent
        visible: false
        ShapePath {
            fillColor: "transparent"
            strokeWidth: 1.5
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10
            strokeColor: "white"
            PathSvg { path: curve.pathText(false) }
        }
    }
    Effects.LinearGradient {
        objectName: "curveLine"
        anchors.fill: parent
        source: line
        start: Qt.point(0, 0)
        end: Qt.point(curve.width, 0)
        gradient: Gradient {
            GradientStop { position: 0; color: Colors.white(0.1) }
            GradientStop { position: 1; color: Colors.white(0.8) }
        }
    }
    // The dot on the last point, with its glow.
    Item {
        visible: curve.count > 0
        x: curve.count > 0 ? curve.points[2 * (curve.count - 1)] - 6 : 0
        y: curve.count > 0 ? curve.points[2 * (curve.count - 1) + 1] - 6 : 0
        SoftShadow {
            outline: "capsule"
            outlineWidth: 12
            outlineHeight: 12
            color: Qt.rgba(111 / 255, 224 / 255, 1, 1)
            radius: 8
        }
        Rectangle {
            width: 12
            height: 12
            radius: 6
            color: Qt.rgba(191 / 255, 244 / 255, 1, 1)
        }
    }
}
