import QtQuick
import Sorvanto.Kit
import Sorvanto.Flow

// The "Start Over" style button: a symbol and a title on a dark rounded plate that brightens at
// once while the pointer is over it.
Item {
    id: button

    property string title
    signal clicked()

    implicitWidth: row.implicitWidth + 24
    implicitHeight: 32

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Qt.rgba(0, 0, 0, hover.hovered ? 0.28 : 0.18)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        opacity: hover.hovered ? 0.95 : 0.78
        Symbol { name: "arrow.counterclockwise"; size: 13; width: 16; height: 16; anchors.verticalCenter: parent.verticalCenter }
        Text {
            text: button.title
            textFormat: Text.PlainText
            color: "white"
            font.family: Fonts.sans
            font.pixelSize: 14
            font.weight: Font.Medium
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: button.clicked() }
}
