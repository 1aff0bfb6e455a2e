import QtQuick
import Sorvanto.Kit
import Sorvanto.Manager

// One path of an expanded item row; a click reveals it in the file manager.
Item {
    id: row

    property string path
    readonly property bool hovering: area.containsMouse

    signal clicked()

    implicitHeight: 30
    Accessible.role: Accessible.Button
    Accessible.name: path
    Accessible.onPressAction: row.clicked()

    Row {
        x: 16
        width: parent.width - 56
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        Item {
            width: 22
            height: 22
            anchors.verticalCenter: parent.verticalCenter
            readonly property string source: typeof Kit.fileIcon === "function" ? Kit.fileIcon(row.path) : ""
            Image {
                anchors.fill: parent
                visible: parent.source.length > 0
                source: parent.source
                sourceSize: Qt.size(44, 44)
                fillMode: Image.PreserveAspectFit
                smooth: true
                asynchronous: true
            }
            Symbol {
                anchors.centerIn: parent
                visible: parent.source.length === 0
                name: "doc"
                size: 18
                framed: true
                color: ManagerPalette.secondaryText
            }
        }
        Text {
            width: parent.width - 32
            anchors.verticalCenter: parent.verticalCenter
            text: row.path
            font.preferShaping: false  // a name is drawn as written, with no contextual alternates
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            font.pixelSize: 12
            color: ManagerPalette.secondaryText
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.clicked()
    }
}
