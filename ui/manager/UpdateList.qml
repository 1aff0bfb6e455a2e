import QtQuick
import Sorvanto.Manager

// The available updates under the category's heading and the "Select:" menu; the focused one
// is highlighted and its details show beside the list.
Item {
    id: list

    property var screen: null
    property var session: null
    readonly property var heading: screen ? screen.categoryHeading : ({})
    readonly property bool hasCategory: heading.title !== undefined

    objectName: "updateList"

    Column {
        id: top
        width: list.width
        visible: list.hasCategory
        Item { width: 1; height: 30 }
        ColumnHeading {
            x: 23
            width: list.width - 23 - 40
            title: list.heading.title || ""
            description: list.heading.description || ""
        }
        Item { width: 1; height: 23 }
        SelectionControl {
            x: 12
            screen: list.screen
        }
    }

    ListView {
        id: view
        objectName: "updateRows"
        anchors.top: list.hasCategory ? top.bottom : list.top
        anchors.bottom: list.bottom
        x: 12
        width: list.width - 12 - 29
        clip: true
        spacing: 8
        boundsBehavior: Flickable.StopAtBounds
        model: list.screen ? list.screen.items : null
        header: Item { width: 1; height: 10 }
        footer: Item { width: 1; height: 12 }
        delegate: UpdateRow {
            width: view.width
            screen: list.screen
            session: list.session
        }
    }
}
