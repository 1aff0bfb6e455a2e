import QtQuick
import Sorvanto.Manager

// The filter rows of the shown category under its heading, each with its count; the active one
// is highlighted.
Flickable {
    id: column

    property var screen: null
    readonly property var heading: screen ? screen.categoryHeading : ({})

    objectName: "filterColumn"
    clip: true
    contentWidth: width
    contentHeight: stack.height + 30 + 12
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: stack
        y: 30
        width: column.width

        ColumnHeading {
            x: 23
            width: column.width - 23 - 40
            visible: column.heading.title !== undefined
            title: column.heading.title || ""
            description: column.heading.description || ""
        }
        Item { width: 1; height: 15; visible: column.heading.title !== undefined }
        Column {
            id: rows
            x: 12
            width: column.width - 12 - 29
            Repeater {
                model: column.screen ? column.screen.filters : null
                delegate: Item {
                    id: entry
                    readonly property string filterID: model.id
                    readonly property string title: model.title
                    readonly property string value: model.value
                    readonly property bool isHeader: model.isHeader
                    readonly property bool selected: model.selected
                    width: rows.width
                    height: 40
                    FilterHeader {
                        anchors.fill: parent
                        visible: entry.isHeader
                        title: entry.title
                    }
                    FilterRow {
                        objectName: "filter:" + entry.filterID
                        anchors.fill: parent
                        visible: !entry.isHeader
                        title: entry.title
                        value: entry.value
                        selected: entry.selected
                        onClicked: column.screen.filterID = entry.filterID
                    }
                }
            }
        }
    }
}
