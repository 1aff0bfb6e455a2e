import QtQuick
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit
import Sorvanto.Flow

// The round badge on the hero after a run: green with a checkmark, or orange with an
// exclamation mark.
Item {
    id: badge

    property bool success: true

    width: 64
    height: 64

    Effects.DropShadow {
        anchors.fill: disc
        source: disc
        color: Qt.rgba(0, 0, 0, 0.35)
        radius: 10
        samples: 21
        verticalOffset: 6
        transparentBorder: true
    }
    Item {
        id: disc
        anchors.fill: parent
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            gradient: Gradient {
                GradientStop { position: 0; color: badge.success ? Qt.rgba(124 / 255, 240 / 255, 138 / 255, 1) : Qt.rgba(1, 197 / 255, 107 / 255, 1) }
                GradientStop { position: 1; color: badge.success ? Qt.rgba(31 / 255, 168 / 255, 74 / 255, 1) : Qt.rgba(229 / 255, 122 / 255, 18 / 255, 1) }
            }
            border.width: 2
            border.color: Qt.rgba(1, 1, 1, 0.7)
        }
        Symbol {
            anchors.centerIn: parent
            name: badge.success ? "checkmark" : "exclamationmark"
            size: 28
            color: "white"
        }
    }
}
