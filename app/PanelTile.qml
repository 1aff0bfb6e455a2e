import QtQuick

// A reading tile of the menu-bar panel: a translucent plate that brightens under the pointer and
// opens its page when clicked. Its content is laid out from its top-left corner.
Item {
    id: tile

    signal open()
    default property alias content: body.data
    readonly property bool hovering: area.containsMouse

    width: 200

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Qt.rgba(1, 1, 1, tile.hovering ? 0.10 : 0.07)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: tile.open()
    }
    Item {
        id: body
        anchors.fill: parent
    }
}
