import QtQuick
import Sorvanto.Manager

// The groups of the shown category under its heading; for the duplicates, the "Show:" control
// above them. When first shown it scrolls the group the manager was opened on into view.
Flickable {
    id: column

    property var screen: null
    property var session: null
    readonly property bool duplicates: screen !== null && screen.categoryID === "duplicates"
    readonly property var heading: screen ? screen.categoryHeading : ({})

    objectName: "groupColumn"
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
            note: column.heading.note || ""
        }
        Item { width: 1; height: column.duplicates ? 7 : 17; visible: column.heading.title !== undefined }
        ShowFilterControl {
            x: 12
            visible: column.duplicates
            screen: column.screen
        }
        Item { width: 1; height: 18; visible: column.duplicates }
        Column {
            id: cells
            x: 12
            width: column.width - 12 - 29
            spacing: 4
            Repeater {
                id: repeater
                model: column.screen ? column.screen.groups : null
                delegate: GroupCell {
                    width: cells.width
                    groupID: model.id
                    title: model.title
                    summary: model.summary
                    sizeText: column.session ? column.session.groupSizeText(model.id) : ""
                    pillText: model.pillText
                    pillKind: model.pillKind
                    selected: model.selected
                    iconSymbol: model.iconSymbol
                    iconPath: model.iconPath
                    isImage: model.isImage
                    theme: column.session ? column.session.theme : ({})
                    onClicked: column.screen.chooseGroup(model.id)
                }
            }
        }
    }

    Component.onCompleted: Qt.callLater(function() {
        const row = column.session ? column.session.initialGroupRow : -1
        const cell = row >= 0 ? repeater.itemAt(row) : null
        if (!cell) return
        const top = stack.y + cells.y + cell.y
        if (top + cell.height > column.height)
            column.contentY = Math.min(top - 12, Math.max(0, column.contentHeight - column.height))
    })
}
