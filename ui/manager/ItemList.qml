import QtQuick
import Sorvanto.Manager

// The item list: one row per visible item, built lazily as rows scroll into view, or a centred
// text when nothing is listed. Which rows are expanded is remembered by item id, so a row that
// scrolls away and back keeps its state.
Item {
    id: list

    property var screen: null
    property var session: null
    property real topInset: 0
    property Component appFileList: null
    property var expandedIDs: ({})

    Text {
        objectName: "emptyText"
        anchors.centerIn: parent
        visible: list.screen !== null && list.screen.items.count === 0
        text: list.screen ? list.screen.emptyText : ""
        textFormat: Text.PlainText
        font.pixelSize: 14
        color: ManagerPalette.secondaryText
    }

    ListView {
        id: view
        objectName: "itemList"
        anchors.fill: parent
        visible: list.screen !== null && list.screen.items.count > 0
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: list.screen ? list.screen.items : null
        header: Item { width: 1; height: list.topInset }
        footer: Item { width: 1; height: 12 }
        reuseItems: false
        delegate: ItemRow {
            width: view.width
            screen: list.screen
            session: list.session
            rowStyle: list.session ? list.session.rowStyle : ({})
            appFileList: list.appFileList
            expanded: list.expandedIDs[itemID] === true
            onExpansionToggled: {
                const next = Object.assign({}, list.expandedIDs)
                if (next[itemID]) delete next[itemID]
                else next[itemID] = true
                list.expandedIDs = next
            }
        }
    }

    ListScrollIndicator { flickable: view }
}
