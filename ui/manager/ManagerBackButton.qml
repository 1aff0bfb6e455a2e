import QtQuick
import Sorvanto.Kit
import Sorvanto.Manager

// "Back": leaves the manager.
Item {
    id: button

    readonly property bool hovering: area.containsMouse

    signal clicked()

    objectName: "managerBack"
    implicitWidth: row.implicitWidth + 24
    implicitHeight: 32
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Back")
    Accessible.onPressAction: button.clicked()

    ManagerRowBackground {
        anchors.fill: parent
        hovering: button.hovering
    }

    Row {
        id: row
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            Symbol {
                anchors.centerIn: parent
                name: "chevron.left"
                size: 14
                weight: Font.Medium
                color: ManagerPalette.accent
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Back")
            font.pixelSize: 14
            font.weight: Font.Medium
            color: ManagerPalette.primaryText
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
