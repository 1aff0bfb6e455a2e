import QtQuick
import Sorvanto.Settings

// A framed list pane: its content clipped above a bar, on the pane fill, with a 1-point border.
Item {
    id: pane
    property color border: SettingsStyle.paneBorder
    default property alias content: body.data
    property alias bar: barHolder.data
    property real barHeight: 0

    Rectangle { anchors.fill: parent; color: SettingsStyle.paneFill }
    Item {
        id: body
        width: parent.width
        height: parent.height - pane.barHeight
        clip: true
    }
    Item {
        id: barHolder
        y: body.height
        width: parent.width
        height: pane.barHeight
    }
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: pane.border
    }
}
