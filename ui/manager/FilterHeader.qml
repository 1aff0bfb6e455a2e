import QtQuick
import Sorvanto.Manager

// A section header of the filter column; it does not react to clicks.
Item {
    property string title

    implicitHeight: 40
    Accessible.role: Accessible.Heading
    Accessible.name: title

    Text {
        x: 11
        width: parent.width - 11
        anchors.verticalCenter: parent.verticalCenter
        text: parent.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: ManagerPalette.primaryText
    }
}
