import QtQuick
import Sorvanto.Manager

// "Show:" of the duplicates: narrows the groups to those holding a file of one kind. Each entry
// carries the kind's total size; the current choice carries the check mark.
PopUpMenuButton {
    id: control

    property var screen: null

    objectName: "showFilter"
    entries: function() { return control.screen ? control.screen.showMenu() : [] }
    onChosen: entry => control.screen.showKind = entry.kind

    ValueMenuLabel {
        caption: qsTr("Show:")
        value: control.screen ? control.screen.showValue : ""
        onClicked: control.popUp()
    }
}
