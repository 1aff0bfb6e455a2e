import QtQuick
import Sorvanto.Manager

// The manager's categories, one row each; the shown one is highlighted.
Flickable {
    id: column

    property var screen: null

    objectName: "categoryColumn"
    clip: true
    contentWidth: width
    contentHeight: rows.height + 26 + 12
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: rows
        x: 12
        y: 26
        spacing: 6
        Repeater {
            model: column.screen ? column.screen.categories : null
            delegate: CategoryRow {
                objectName: "category:" + model.id
                title: model.title
                selected: model.selected
                onClicked: column.screen.chooseCategory(model.id)
            }
        }
    }
}
