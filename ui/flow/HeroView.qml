import QtQuick
import QtQuick.Shapes
import Sorvanto.Kit
import Sorvanto.Flow

// A module's hero artwork, drawn here from shapes: two soft orbit rings, the module's glyph
// outline in its gradient with a light rim, and the module's symbol; it floats and tilts slowly.
Item {
    id: hero

    property var theme: ({ shape: "roundedSquare", iconTop: "#afb8f0", iconBottom: "#666fa8", ring: "#b6bcf3" })
    property string symbol: "sparkles"
    property real scale_: 1
    property bool animating: true
    property real phase: 0

    implicitWidth: 300 * scale_
    implicitHeight: 300 * scale_

    NumberAnimation on phase {
        running: hero.animating && !Kit.reduceMotion
        from: 0; to: Math.PI * 2; duration: 9000; loops: Animation.Infinite
    }

    Item {
        id: art
        width: 300 * hero.scale_
        height: 300 * hero.scale_
        anchors.centerIn: parent
        anchors.verticalCenterOffset: Math.sin(hero.phase) * 6 * hero.scale_
        rotation: Math.sin(hero.phase * 0.5) * 2.5

        Repeater {
            model: 2
            Rectangle {
                anchors.centerIn: parent
                width: art.width * (index === 0 ? 0.98 : 0.8)
                height: width
                radius: width / 2
                color: "transparent"
                border.width: 1.5
                border.color: Colors.withOpacity(hero.theme.ring, index === 0 ? 0.18 : 0.32)
            }
        }

        Rectangle {
            anchors.centerIn: parent
            width: art.width * 0.74
            height: width
            radius: width / 2
            opacity: 0.35
            gradient: Gradient {
                GradientStop { position: 0; color: Colors.withOpacity(hero.theme.iconTop, 0.55) }
                GradientStop { position: 1; color: "transparent" }
            }
        }

        CategoryIcon {
            anchors.centerIn: parent
            size: art.width * 0.56
            shape: hero.theme.shape
            topColor: hero.theme.iconTop
            bottomColor: hero.theme.iconBottom
            symbol: hero.symbol
        }

        Rectangle {
            x: art.width * 0.5 + Math.cos(hero.phase) * art.width * 0.4 - width / 2
            y: art.height * 0.5 + Math.sin(hero.phase) * art.height * 0.4 - height / 2
            width: 12 * hero.scale_
            height: width
            radius: width / 2
            color: hero.theme.ring
            opacity: 0.85
        }
    }
}
