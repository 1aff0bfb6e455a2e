import QtQuick
import Sorvanto.Kit
import Sorvanto.Manager

// One row of the filter column: its title and its count. Rows sit 40 points apart with the
// 32-point highlight centred; the whole 40-point band is clickable.
Item {
    id: row

    property string title
    property string value
    property bool selected: false
    readonly property bool hovering: area.containsMouse

    signal clicked()

    implicitHeight: 40
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: value
    Accessible.selected: selected
    Accessible.onPressAction: row.clicked()

    ManagerRowBackground {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 32
        chosen: row.selected
        hovering: row.hovering
    }

    Text {
        x: 11
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, parent.width - 22 - valueText.implicitWidth - 10)
        text: row.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 14
        font.weight: Font.Medium
        color: row.selected ? ManagerPalette.primaryText : ManagerPalette.secondaryText
    }
    Text {
        id: valueText
        objectName: "value"
        anchors.right: parent.right
        anchors.rightMargin: 11
        anchors.verticalCenter: parent.verticalCenter
        text: row.value
        textFormat: Text.PlainText
        font.family: Fonts.tabular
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
