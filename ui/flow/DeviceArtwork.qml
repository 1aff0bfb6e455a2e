import QtQuick
import Sorvanto.Kit

// The Mac drawn on the health card: a blue plate with a light rim, glowing in the grade's
// colour, with the device family's symbol.
Item {
    id: art
    property string symbol: "desktopcomputer"
    property color glow: "white"

    width: 120
    height: 42

    SoftShadow {
        outline: "rounded:12"
        outlineWidth: 120
        outlineHeight: 42
        color: Colors.withOpacity(art.glow, 0.8)
        radius: 18
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(91 / 255, 123 / 255, 1, 1) }
            GradientStop { position: 1; color: Qt.rgba(52 / 255, 67 / 255, 201 / 255, 1) }
        }
        border.width: 1.5
        border.color: Qt.rgba(1, 1, 1, 0.4)
    }
    Symbol {
        anchors.centerIn: parent
        name: art.symbol
        size: 20
        color: Colors.white(0.85)
    }
}
