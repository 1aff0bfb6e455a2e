import QtQuick
import Sorvanto.Manager

// One kind of an application's files: a header with the group's checkbox, its title and a
// disclosure chevron, and, while open, one row per file. A click on the header opens or closes
// the group; the checkbox and the chevron handle their own clicks.
Item {
    id: group

    // Roles of AppFileListView.groupModel.
    required property string kind
    required property string title
    required property string checkState
    required property bool selectable
    required property bool expanded
    required property string selectionID
    required property string disclosureID
    required property string accessibleName
    required property var files

    property var view: null

    objectName: "resource-group:" + kind
    implicitHeight: 48 + (expanded ? content.height + 6 : 0)
    height: implicitHeight
    clip: true
    Behavior on implicitHeight { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

    ManagerRowBackground {
        width: parent.width
        height: 48
        hovering: headerHover.hovered
        HoverHandler { id: headerHover }
        MouseArea {
            anchors.fill: parent
            onClicked: group.view.toggleExpanded(group.kind)
        }
    }

    Row {
        x: 66
        width: parent.width - 66 - 39.5
        height: 48
        spacing: 0

        ManagerCheckbox {
            anchors.verticalCenter: parent.verticalCenter
            on: group.checkState === "on"
            mixed: group.checkState === "mixed"
            enabled: group.selectable
            opacity: enabled ? 1 : 0.4
            name: group.accessibleName
            identifier: group.selectionID
            onClicked: group.view.toggleGroup(group.kind)
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 9
            width: parent.width - 36 - 26 - 8
            text: group.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 14
            font.weight: Font.Medium
            color: ManagerPalette.primaryText
        }
        Item { width: 8; height: 1 }
        DisclosureChevron {
            anchors.verticalCenter: parent.verticalCenter
            expanded: group.expanded
            name: group.accessibleName
            identifier: group.disclosureID
            onToggled: group.view.toggleExpanded(group.kind)
        }
    }

    Column {
        id: content
        x: 95
        y: 48
        width: parent.width - 95
        visible: opacity > 0
        opacity: group.expanded ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200 } }

        Repeater {
            model: group.expanded ? group.files : []
            delegate: AppFileRow {
                width: content.width
                view: group.view
            }
        }
    }
}
