import QtQuick
import Sorvanto.Settings

// A selectable row: an icon in 32 by 32, the title, and the rest of the width, all clickable.
Item {
    id: row
    property string title
    property bool selected: false
    property real iconInset: 16
    property alias icon: iconHolder.data
    signal clicked()
    implicitHeight: 44
    width: parent ? parent.width : 200

    Rectangle { anchors.fill: parent; color: row.selected ? SettingsStyle.selection : "transparent" }
    Row {
        x: row.iconInset
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        Item { id: iconHolder; width: 32; height: 32 }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: row.title
            font.pixelSize: 14
            font.weight: Font.Medium
            color: row.selected ? SettingsStyle.selectedListText : SettingsStyle.listText
            textFormat: Text.PlainText
        }
    }
    MouseArea { anchors.fill: parent; onClicked: row.clicked() }
}
