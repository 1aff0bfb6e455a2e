import QtQuick
import QtQuick.Controls.Basic
import Sorvanto.Kit

// The information button beside a protected Space Map row: opens and closes a popover that says
// why the item cannot be ticked.
Item {
    id: info

    property string message

    width: 36; height: 36
    Accessible.role: Accessible.Button
    Accessible.name: message
    // The letter in a rounded square outline: the symbol set has the letter alone.
    Rectangle {
        objectName: "infoFrame"
        anchors.centerIn: parent
        width: 15; height: 15
        radius: 3.5
        color: "transparent"
        border.width: 1.3
        border.color: Qt.rgba(183 / 255, 181 / 255, 190 / 255, 1)
        antialiasing: true
        Symbol { anchors.centerIn: parent; name: "info.square"; size: 11; weight: Font.DemiBold; color: parent.border.color }
    }
    MouseArea { anchors.fill: parent; onClicked: popup.opened ? popup.close() : popup.open() }
    Popup {
        id: popup
        y: -height - 4
        x: info.width / 2 - width / 2
        padding: 0
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        background: Rectangle { radius: 10; color: Colors.surfaceBottom; border.color: Colors.white(0.12) }
        contentItem: Text {
            width: Math.min(implicitWidth, 320)
            leftPadding: 14; rightPadding: 14; topPadding: 8; bottomPadding: 8
            text: info.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: "white"
            font.family: Fonts.sans
            font.pixelSize: 13
        }
        width: Math.min(contentItem.implicitWidth, 320)
    }
}
