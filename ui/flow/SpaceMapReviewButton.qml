import QtQuick
import Sorvanto.Kit

// The large blue "Review and Remove" button of the Space Map results screen.
Item {
    id: button

    property string text
    property bool enabled_: true
    signal activated()

    implicitWidth: label.implicitWidth + 32
    height: 40
    Accessible.role: Accessible.Button
    Accessible.name: text
    Rectangle {
        anchors.fill: parent
        radius: 10
        gradient: Gradient {
            GradientStop { position: 0; color: button.enabled_ ? Colors.blueAction : Colors.blueActionDisabled }
            GradientStop { position: 1; color: button.enabled_ ? Colors.blueActionBottom : Colors.blueActionDisabled }
        }
        border.width: 1
        border.color: Colors.white(button.enabled_ ? 0.2 : 0.06)
    }
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: mouse.pressed ? Qt.rgba(0, 0, 0, 0.06) : (mouse.containsMouse && button.enabled_ ? Colors.white(0.04) : "transparent")
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        textFormat: Text.PlainText
        color: button.enabled_ ? "white" : Colors.textTertiary
        font.family: Fonts.sans
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled_
        onClicked: button.activated()
    }
}
