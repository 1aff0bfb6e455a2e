import QtQuick
import Sorvanto.Kit
import Sorvanto.Manager

// One available update: tick box, the application's icon and name, its installed version and the
// smart-selection badge of a pre-selected update. A click on the tick box ticks; a click anywhere
// else shows its details. Ticking and focusing are independent.
Item {
    id: row

    required property int index
    required property string itemID
    required property string name
    required property string version
    required property bool checked
    required property string iconSymbol
    required property string iconPath
    required property bool isImage
    required property bool selectedByDefault
    required property bool focused

    property var screen: null
    property var session: null
    readonly property bool hovering: area.containsMouse
    readonly property alias checkbox: box

    objectName: "update-row:" + itemID
    implicitHeight: 64
    Accessible.role: Accessible.ListItem
    Accessible.name: name
    Accessible.selected: focused
    Accessible.onPressAction: row.focusItem()

    function focusItem() { row.screen.focusedItemID = row.itemID }

    ManagerRowBackground {
        anchors.fill: parent
        radius: 10
        chosen: row.focused
        hovering: row.hovering
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.focusItem()
    }

    Row {
        x: 6
        width: parent.width - 6 - 11
        height: parent.height

        ManagerCheckbox {
            id: box
            anchors.verticalCenter: parent.verticalCenter
            on: row.checked
            onClicked: row.screen.toggle(row.index)
        }
        Item { width: 9; height: 1 }
        ManagerIcon {
            anchors.verticalCenter: parent.verticalCenter
            symbol: row.iconSymbol
            path: row.iconPath
            isImage: row.isImage
            theme: row.session ? row.session.theme : ({})
        }
        Item { width: 14; height: 1 }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 36 - 9 - 42 - 14 - 6 - 24
            spacing: 2
            Text {
                width: parent.width
                height: 22
                verticalAlignment: Text.AlignVCenter
                text: row.name
                font.preferShaping: false  // a name is drawn as written, with no contextual alternates
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 14
                font.weight: Font.Medium
                color: ManagerPalette.primaryText
            }
            Text {
                objectName: "version"
                width: parent.width
                height: 18
                verticalAlignment: Text.AlignVCenter
                text: row.session ? row.session.versionText(row.version) : row.version
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 13
                font.weight: Font.Medium
                color: ManagerPalette.secondaryText
            }
        }
        Item { width: 6; height: 1 }
        SmartSelectBadge {
            anchors.verticalCenter: parent.verticalCenter
            opacity: row.selectedByDefault ? 1 : 0
        }
    }
}
