import QtQuick
import Sorvanto.Kit
import Sorvanto.Manager

// The label of the manager's menus: a caption, the current value in the accent colour and a
// down chevron. The whole 32-point-high area is clickable.
Item {
    id: label

    property string caption
    property string value
    readonly property bool hovering: area.containsMouse

    signal clicked()

    implicitWidth: row.implicitWidth + 24
    implicitHeight: 32
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: caption + " " + value
    Accessible.onPressAction: label.clicked()

    ManagerRowBackground {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 28
        hovering: label.hovering
    }

    Row {
        id: row
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        Text {
            anchors.verticalCenter: parent.verticalCenter
            rightPadding: 6
            text: label.caption
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.Medium
            color: ManagerPalette.primaryText
        }
        Text {
            objectName: "value"
            anchors.verticalCenter: parent.verticalCenter
            rightPadding: 2
            text: label.value
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.Medium
            color: ManagerPalette.accent
        }
        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: 15
            height: 9
            Symbol {
                anchors.centerIn: parent
                name: "chevron.down"
                size: 10
                weight: Font.DemiBold
                color: ManagerPalette.accent
            }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: label.clicked()
    }
}
