import QtQuick
import Sorvanto.Manager

// One category of the category column.
Item {
    id: row

    property string title
    property bool selected: false
    readonly property bool hovering: area.containsMouse

    signal clicked()

    implicitWidth: 234
    implicitHeight: 40
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.selected: selected
    Accessible.onPressAction: row.clicked()

    ManagerRowBackground {
        anchors.fill: parent
        chosen: row.selected
        hovering: row.hovering
    }

    Text {
        x: 13
        width: parent.width - 13
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 14
        font.weight: Font.Medium
        color: row.selected ? ManagerPalette.primaryText : ManagerPalette.secondaryText
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.clicked()
    }
}
