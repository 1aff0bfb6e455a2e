import QtQuick
import QtQuick.Controls.Basic
import Sorvanto.Kit
import Sorvanto.Manager

// "Select:" over a list: smartly, all but the recommended, all, or none of the listed items.
Item {
    id: control

    property var screen: null

    objectName: "selectionControl"
    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    ValueMenuLabel {
        id: label
        caption: qsTr("Select:")
        value: control.screen ? control.screen.selectLabel : ""
        onClicked: menu.popup(control, 0, control.height)
    }

    KitMenu {
        id: menu
        objectName: "selectMenu"
        Instantiator {
            model: control.screen ? control.screen.selectEntries : []
            delegate: KitMenuItem {
                required property var modelData
                objectName: "select:" + modelData.id
                text: modelData.title
                enabled: modelData.enabled
                // Closed before the selection changes: the change rebuilds these entries, and an
                // entry taken away while it is being triggered would leave the menu open.
                onTriggered: {
                    const id = modelData.id
                    menu.close()
                    control.screen.applySelection(id)
                }
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
