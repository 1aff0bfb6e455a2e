import QtQuick
import Sorvanto.Kit
import Sorvanto.Manager

// A labelled checkbox of the management options. It changes nothing itself: a click reports
// the value the user asks for, and the caller writes it to the controller.
Item {
    id: option

    property bool checked: false
    property string text
    property string identifier
    property int fontSize: 13

    signal toggled(bool value)

    objectName: identifier.length > 0 ? identifier : "option:" + text
    implicitWidth: box.width + 7 + label.implicitWidth
    implicitHeight: Math.max(18, label.implicitHeight)
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checked: checked
    Accessible.onPressAction: option.toggled(!option.checked)
    Accessible.onToggleAction: option.toggled(!option.checked)

    Rectangle {
        id: box
        anchors.verticalCenter: parent.verticalCenter
        width: 14
        height: 14
        radius: 4
        antialiasing: true
        color: option.checked ? ManagerPalette.checkbox : "transparent"
        border.width: option.checked ? 0 : 1
        border.color: ManagerPalette.checkbox
        Symbol {
            anchors.centerIn: parent
            visible: option.checked
            name: "checkmark"
            size: 10
            color: "white"
        }
    }

    Text {
        id: label
        x: box.width + 7
        width: Math.min(implicitWidth, option.width - x)
        anchors.verticalCenter: parent.verticalCenter
        text: option.text
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pixelSize: option.fontSize
        color: ManagerPalette.primaryText
    }

    MouseArea {
        anchors.fill: parent
        onClicked: option.toggled(!option.checked)
    }
}
