import QtQuick
import QtQuick.Controls.Basic
import Sorvanto.Kit

// One entry of a KitMenu: plain text (names from the disk are never read as markup), a check
// mark while `checked`.
MenuItem {
    id: item

    implicitHeight: 26
    leftPadding: 24
    rightPadding: 12
    font.family: Fonts.sans
    font.pixelSize: 13

    indicator: Symbol {
        x: 7
        anchors.verticalCenter: parent.verticalCenter
        name: "checkmark"
        size: 12
        visible: item.checked
        color: Colors.textPrimary
    }

    contentItem: Text {
        text: item.text
        textFormat: Text.PlainText
        font: item.font
        color: item.enabled ? Colors.textPrimary : Colors.textTertiary
        elide: Text.ElideMiddle
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: 5
        color: item.highlighted ? Colors.surfaceSelection : "transparent"
    }
}
