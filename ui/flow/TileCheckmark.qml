import QtQuick
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit

// The white disc with a green check that marks a status tile's artwork.
Item {
    id: mark

    width: 38
    height: 38

    Effects.DropShadow {
        anchors.fill: disc
        source: disc
        color: Qt.rgba(0, 0, 0, 0.25)
        radius: 4
        samples: 9
        verticalOffset: 2
    }
    Rectangle {
        id: disc
        anchors.fill: parent
        radius: width / 2
        color: "white"
        Symbol {
            anchors.centerIn: parent
            name: "checkmark"
            size: 17
            color: Qt.rgba(43 / 255, 178 / 255, 76 / 255, 1)
        }
    }
}
