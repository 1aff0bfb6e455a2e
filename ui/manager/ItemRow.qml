import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Sorvanto.Kit
import Sorvanto.Manager

// One item of the item list: checkbox, icon, name with its detail or folder, the alternate
// action switch, the smart-selection badge, the reason, date and size, and the disclosure
// chevron. A click anywhere outside its controls toggles the item; expanded, it lists the
// item's paths or, for applications, the application's files. It draws no background: the
// selection shows in the checkbox only.
Item {
    id: row

    // Roles of the item list (ItemListModel).
    required property int index
    required property string itemID
    required property string name
    required property string secondLine
    required property string sizeText
    required property string dateText
    required property bool checked
    required property bool mixed
    required property string iconSymbol
    required property string iconPath
    required property bool isImage
    required property bool badgeShown
    required property real badgeOpacity
    required property string badgeTooltip
    required property string reason
    required property bool canExpand
    required property var paths
    required property bool hasThreat

    property var screen: null
    property var session: null
    // The row style in force (ManagerSession.rowStyle).
    property var rowStyle: ({})
    property bool expanded: false
    // The application file list shown when an application row expands (see DataManagerView).
    property Component appFileList: null

    signal expansionToggled()

    readonly property var alternate: session ? (session.revision, session.alternate(index)) : ({ present: false })
    readonly property bool showsDate: rowStyle.showsDate === true
    readonly property bool chevronShown: rowStyle.reservesDisclosure === true || canExpand

    objectName: "item-row:" + itemID
    implicitHeight: 72 + (expanded ? expandedContent.height : 0)
    clip: true

    MouseArea {
        objectName: "rowArea"
        width: parent.width
        height: 72
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton) row.openContextMenu(mouse.x, mouse.y)
            else if (reasonMark.holds(mapToItem(reasonMark, mouse.x, mouse.y))) reasonMark.pinned = !reasonMark.pinned
            else row.screen.toggle(row.index)
        }
    }

    function openContextMenu(x, y) {
        if (!excludeEntry.shown && !revealEntry.shown) return
        contextMenu.popup(row, x, y)
    }

    RowLayout {
        x: 18
        width: parent.width - 18 - 39.5
        height: 72
        spacing: 0

        ManagerCheckbox {
            on: row.checked
            mixed: row.mixed
            name: row.name
            identifier: "item-selection:" + row.itemID
            onClicked: row.screen.toggle(row.index)
        }
        ManagerIcon {
            Layout.leftMargin: 9
            symbol: row.iconSymbol
            path: row.iconPath
            isImage: row.isImage
            theme: row.session ? row.session.theme : ({})
        }
        Column {
            Layout.leftMargin: 14
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 2
            // A name too long for its line goes on to a second one (the row has the room) before
            // anything of it is cut: between words where it has them ("KDE System Settings"),
            // anywhere in a name that is one long word.
            Text {
                id: itemNameText
                objectName: "itemName"
                width: parent.width
                height: Math.max(22, implicitHeight)
                verticalAlignment: Text.AlignVCenter
                text: row.name
                font.preferShaping: false  // a name is drawn as written, with no contextual alternates
                textFormat: Text.PlainText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                maximumLineCount: 2
                lineHeight: 0.95
                elide: Text.ElideRight
                font.pixelSize: 14
                font.weight: Font.Medium
                color: ManagerPalette.primaryText
                CutTextToolTip {}
            }
            // A detail too long for its line (a threat's reason, status, path and owner) goes on
            // to a second one while the name keeps to one: the row has the room. A folder
            // breadcrumb stays one line, cut in the middle.
            Text {
                id: detailText
                objectName: "itemDetail"
                readonly property bool wraps: row.rowStyle.detail !== "breadcrumb" && itemNameText.lineCount < 2
                width: parent.width
                height: row.rowStyle.detail === "breadcrumb" ? 24 : implicitHeight
                visible: text.length > 0
                verticalAlignment: Text.AlignVCenter
                text: row.secondLine
                font.preferShaping: false  // a name is drawn as written, with no contextual alternates
                textFormat: Text.PlainText
                wrapMode: wraps ? Text.WrapAtWordBoundaryOrAnywhere : Text.NoWrap
                maximumLineCount: wraps ? 2 : 1
                elide: wraps ? Text.ElideRight : Text.ElideMiddle
                font.pixelSize: row.rowStyle.detail === "breadcrumb" ? 13 : 12
                color: ManagerPalette.secondaryText
                CutTextToolTip {}
            }
        }
        Item { Layout.preferredWidth: 8 }
        AlternateActionSwitch {
            visible: row.alternate.present === true
            Layout.rightMargin: 10
            itemId: row.itemID
            primaryTitle: row.alternate.primaryTitle || ""
            title: row.alternate.title || ""
            explanation: row.alternate.explanation || ""
            usingAlternate: row.alternate.usingAlternate === true
            onChosen: useAlternate => row.session.setAlternate(row.index, useAlternate)
        }
        SmartSelectBadge {
            visible: row.badgeShown
            opacity: row.badgeOpacity
            help: row.badgeTooltip
        }
        Symbol {
            id: reasonMark
            objectName: "reason"
            visible: row.reason.length > 0
            Layout.leftMargin: 6
            name: "info.circle"
            size: 13
            color: ManagerPalette.secondaryText
            Accessible.ignored: false
            Accessible.name: row.reason
            // Reading the reason is not choosing the item. The mark has no area of its own: the
            // row's area takes the press and asks whether it fell on the shown mark (or just
            // around it), and then opens or closes the explanation instead of toggling the item.
            property bool pinned: false
            readonly property real reach: 4
            function holds(point) {
                return visible && point.x >= -reach && point.y >= -reach && point.x <= width + reach
                       && point.y <= height + reach
            }
            HoverHandler {
                id: reasonHover
                margin: reasonMark.reach
                onHoveredChanged: if (!hovered) reasonMark.pinned = false
            }
            KitToolTip {
                objectName: "reasonToolTip"
                visible: reasonHover.hovered || reasonMark.pinned
                delay: reasonMark.pinned ? 0 : 400
                placement: "below"
                text: row.reason
            }
        }
        Text {
            objectName: "itemDate"
            visible: row.showsDate
            Layout.leftMargin: 22
            Layout.preferredWidth: 102
            text: row.dateText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            font.weight: Font.Medium
            color: ManagerPalette.secondaryText
        }
        Text {
            objectName: "itemSize"
            Layout.leftMargin: row.showsDate ? 6 : 23
            Layout.preferredWidth: 62
            horizontalAlignment: Text.AlignRight
            text: row.sizeText
            textFormat: Text.PlainText
            font.family: Fonts.tabular
            font.pixelSize: 13
            font.weight: Font.Medium
            color: ManagerPalette.secondaryText
        }
        DisclosureChevron {
            visible: row.chevronShown
            Layout.leftMargin: 22
            opacity: row.canExpand ? 1 : 0
            enabled: row.canExpand
            expanded: row.expanded
            name: row.name
            identifier: "item-disclosure:" + row.itemID
            onToggled: row.expansionToggled()
        }
    }

    Item {
        id: expandedContent
        y: 72
        width: parent.width
        height: row.expanded ? (appFiles.active ? appFiles.height : pathColumn.height + 8) : 0
        visible: row.expanded
        opacity: row.expanded ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200 } }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.RightButton
            onClicked: mouse => row.openContextMenu(mouse.x, mouse.y + 72)
        }

        Loader {
            id: appFiles
            width: parent.width
            active: row.expanded && row.rowStyle.groupsAppFiles === true && row.appFileList !== null
            sourceComponent: row.appFileList
            onLoaded: {
                const props = { controller: row.session ? row.session.controller : null, screen: row.screen,
                                session: row.session, itemID: row.itemID, row: row.index }
                for (const key in props) {
                    if (item.hasOwnProperty(key)) item[key] = props[key]
                }
            }
        }

        Column {
            id: pathColumn
            visible: !appFiles.active
            x: 84
            width: parent.width - 84
            Repeater {
                model: row.expanded && !appFiles.active ? row.paths : []
                delegate: PathRow {
                    required property string modelData
                    width: pathColumn.width
                    path: modelData
                    onClicked: row.screen.reveal(modelData)
                }
            }
        }
        Rectangle {
            visible: !appFiles.active
            x: 84
            y: 4
            width: 1
            height: Math.max(0, pathColumn.height - 8)
            color: ManagerPalette.splitter
        }
    }

    KitMenu {
        id: contextMenu
        objectName: "contextMenu"
        KitMenuItem {
            id: excludeEntry
            objectName: "excludeEntry"
            readonly property bool shown: row.hasThreat && row.session !== null && row.session.controller !== null
            visible: shown
            height: shown ? implicitHeight : 0
            text: qsTr("Exclude these unchanged files from threat scans")
            onTriggered: row.screen.excludeFinding(row.index)
        }
        KitMenuItem {
            id: revealEntry
            objectName: "revealEntry"
            readonly property bool shown: row.paths.length > 0
            visible: shown
            height: shown ? implicitHeight : 0
            text: qsTr("Show in File Manager")
            onTriggered: row.screen.revealItem(row.index)
        }
    }
}
