import QtQuick
import Sorvanto.Kit
import Sorvanto.Manager

// One group of the group column: its icon, title, size or item count, and a pill with what is
// selected in it (or its item count, where the column counts items).
Item {
    id: cell

    property string groupID
    property string title
    property string summary
    property string sizeText
    property string pillText
    // 0: no pill, 1: the selected size, 2: the item count.
    property int pillKind: 0
    property bool selected: false
    property string iconSymbol
    property string iconPath
    property bool isImage: false
    property var theme: ({})
    readonly property bool hovering: area.containsMouse

    signal clicked()

    objectName: "scan-group:" + groupID
    implicitHeight: Math.max(64, content.implicitHeight + 16)
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: sizeText
    Accessible.selected: selected
    Accessible.onPressAction: cell.clicked()

    ManagerRowBackground {
        anchors.fill: parent
        radius: 10
        chosen: cell.selected
        hovering: cell.hovering
    }

    Row {
        id: content
        x: 11
        width: parent.width - 22
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        ManagerIcon {
            anchors.verticalCenter: parent.verticalCenter
            symbol: cell.iconSymbol
            path: cell.iconPath
            isImage: cell.isImage
            theme: cell.theme
        }

        Column {
            width: content.width - 52
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            Text {
                width: parent.width
                text: cell.title
                font.preferShaping: false  // a name is drawn as written, with no contextual alternates
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: ManagerPalette.primaryText
            }
            Item {
                width: parent.width
                height: 20
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, parent.width - pill.width - 8)
                    text: cell.summary
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    color: ManagerPalette.secondaryText
                }
                Rectangle {
                    id: pill
                    objectName: "pill"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: cell.pillKind !== 0
                    width: Math.max(cell.pillKind === 2 ? 19 : 0, pillText.implicitWidth + 10)
                    height: 20
                    radius: 5
                    color: cell.pillKind === 1 ? ManagerPalette.badge
                         : cell.selected ? ManagerPalette.controlFill : ManagerPalette.selectedRow
                    Text {
                        id: pillText
                        anchors.centerIn: parent
                        text: cell.pillText
                        textFormat: Text.PlainText
                        font.family: Fonts.tabular
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: cell.pillKind === 1 ? "white" : ManagerPalette.secondaryText
                    }
                }
            }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: cell.clicked()
    }
}
