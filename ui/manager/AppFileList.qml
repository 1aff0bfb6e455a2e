import QtQuick
import Sorvanto.Manager

// The expanded content of an application row: its management options, then its files grouped
// by kind, over a guide bar that runs under the row's checkbox. Everything it shows and changes
// goes through the item's controller; only the open groups are kept here, for as long as the
// row stays expanded.
Item {
    id: list

    property var controller: null
    property string itemID

    implicitHeight: stack.height
    height: implicitHeight

    AppFileListView {
        id: listView
        controller: list.controller
        itemID: list.itemID
    }

    Rectangle {
        objectName: "appFilesGuide"
        x: 34
        width: 4
        height: stack.height
        radius: 2
        antialiasing: true
        color: ManagerPalette.splitter
    }

    Column {
        id: stack
        width: parent.width
        spacing: 0

        AppManagementOptions {
            width: stack.width
            view: listView
        }

        Repeater {
            model: listView.groupModel
            delegate: AppFileKindRow {
                width: stack.width
                view: listView
            }
        }
    }
}
