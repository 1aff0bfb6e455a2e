import QtQuick
import Sorvanto.Settings
import Sorvanto.Kit

// A small drawing of the menu-bar panel: four tiles on a blue rounded square. Decorative only.
Item {
    width: 100
    height: 100
    Accessible.ignored: true

    component Dot: Rectangle { width: 5; height: 5; radius: 2.5 }
    component Bar: Rectangle { height: 4; radius: 2; color: Qt.rgba(1, 1, 1, 0.35) }
    component Tile: Rectangle { width: 32.5; height: 32.5; radius: 7; color: Colors.withOpacity(Colors.surfaceInset, 0.8) }
    readonly property color green: Qt.rgba(91 / 255, 227 / 255, 122 / 255, 1)
    readonly property color blue: Qt.rgba(87 / 255, 183 / 255, 255 / 255, 1)

    // The square's shadow, blurred in C++ like the kit's other shadows.
    SoftShadow {
        outline: "rounded:23"
        outlineWidth: 100
        outlineHeight: 100
        color: Colors.withOpacity(Colors.blueActionBottom, 0.45)
        radius: 8
        verticalOffset: 4
    }
    Rectangle {
        id: square
        anchors.fill: parent
        radius: 23
        gradient: Gradient {
            GradientStop { position: 0; color: Colors.blueAction }
            GradientStop { position: 1; color: Colors.blueActionBottom }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 23
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.3)
    }
    Grid {
        anchors.centerIn: parent
        columns: 2
        spacing: 7
        Tile {
            Column {
                anchors.centerIn: parent
                spacing: 5
                Row { spacing: 3; Dot { color: green } Bar { width: 15; anchors.verticalCenter: parent.verticalCenter } }
                Bar { width: 12 }
            }
        }
        Tile {
            Row { anchors.centerIn: parent; spacing: 3; Dot { color: blue } Dot { color: blue } Dot { color: blue } }
        }
        Tile {
            Column { anchors.centerIn: parent; spacing: 4; Dot { color: blue } Dot { color: green } }
        }
        Rectangle {
            width: 32.5
            height: 32.5
            radius: 9
            gradient: Gradient {
                GradientStop { position: 0; color: Colors.blueAccent }
                GradientStop { position: 1; color: Colors.blueAction }
            }
            Symbol { anchors.centerIn: parent; name: "sparkles"; size: 15; weight: Font.DemiBold; color: "white" }
        }
    }
}
