import QtQuick
import QtQuick.Templates as T
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit

// The text button of the application: PillButton { kind: "glass"; pillHeight: 34;
// horizontalPadding: 13; fontSize: 14; text: qsTr("View Log") }. A rounded rectangle of corner
// radius 8 whatever its height; the width follows the label. Every use gives all four measures.
T.AbstractButton {
    id: control

    property string kind: "secondary"
    property real pillHeight: 32
    property real fontSize: 13
    // The pointer and press states the look follows (bound to the real ones; a preview may pin them).
    property bool hoverLook: hovered
    property bool pressLook: pressed
    readonly property var look: Kit.pillLook(kind, hoverLook, pressLook, enabled)

    hoverEnabled: true
    horizontalPadding: 13
    topPadding: 0
    bottomPadding: 0
    implicitHeight: pillHeight
    implicitWidth: Math.ceil(label.implicitWidth) + leftPadding + rightPadding
    opacity: look.opacity
    font.family: Fonts.sans
    font.pixelSize: Math.round(fontSize)
    font.weight: look.semibold ? Font.DemiBold : Font.Medium
    containmentMask: ShapeMask { width: control.width; height: control.height; radius: control.look.cornerRadius }

    contentItem: Text {
        id: label
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    background: Item {
        SmoothShape {
            anchors.fill: parent
            ShapePath {
                strokeColor: "transparent"
                fillGradient: LinearGradient {
                    x1: 0; y1: 0; x2: 0; y2: control.height
                    GradientStop { position: 0; color: control.look.fillTop }
                    GradientStop { position: 1; color: control.look.fillBottom }
                }
                PathSvg { path: Geometry.roundedRect(0, 0, control.width, control.height, control.look.cornerRadius) }
            }
        }
        SmoothShape {
            anchors.fill: parent
            visible: control.look.border
            ShapePath {
                strokeColor: "transparent"
                fillColor: Colors.white(control.look.borderOpacity)
                fillRule: ShapePath.OddEvenFill
                PathSvg { path: Geometry.roundedRectBorder(0, 0, control.width, control.height, control.look.cornerRadius, 1) }
            }
        }
    }

    layer.enabled: look.brightness !== 0
    layer.samples: 4
    layer.effect: Effects.BrightnessContrast { brightness: control.look.brightness }
}
