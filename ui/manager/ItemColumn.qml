import QtQuick
import Sorvanto.Manager

// The items of the current group (or of the only group of a single list) under its heading and
// the "Select:" menu.
Item {
    id: column

    property var screen: null
    property var session: null
    property Component appFileList: null
    readonly property bool duplicates: screen !== null && screen.categoryID === "duplicates"
    readonly property bool hasGroup: screen !== null && screen.hasCurrentGroup
    readonly property var heading: screen ? screen.itemHeading : ({})

    objectName: "itemColumn"

    Column {
        id: top
        width: column.width
        visible: column.hasGroup

        Item { width: 1; height: 30; visible: headingView.visible }
        ColumnHeading {
            id: headingView
            x: 23
            width: column.width - 23 - 40
            visible: column.hasGroup && column.heading.title !== undefined
            title: column.heading.title || ""
            description: column.heading.description || ""
            note: column.heading.note || ""
        }
        Item { width: 1; height: column.duplicates ? 31 : 23 }
        SelectionControl {
            x: 12
            screen: column.screen
        }
        Item { width: 1; height: 6 }
    }

    ItemList {
        anchors.top: column.hasGroup ? top.bottom : column.top
        anchors.bottom: column.bottom
        width: column.width
        screen: column.screen
        session: column.session
        appFileList: column.appFileList
        topInset: 0
    }
}
