import QtQuick
import Sorvanto.Kit

// The whole text of an elided Text, shown while the pointer rests on it and only when the text
// is cut. Place it inside the Text:
//   Text { text: row.name; elide: Text.ElideMiddle; CutTextToolTip {} }
Item {
    id: cut

    // The Text it sits in.
    readonly property Item target: parent

    anchors.fill: parent
    // Watches the pointer without taking any press: a click still reaches what lies below (a
    // row that ticks its item).
    MouseArea {
        id: hover
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        hoverEnabled: true
    }
    KitToolTip {
        objectName: "cutTextToolTip"
        visible: hover.containsMouse && cut.target !== null && cut.target.truncated === true
        text: cut.target && cut.target.text !== undefined ? cut.target.text : ""
        width: Math.min(implicitWidth, 420)
    }
}
