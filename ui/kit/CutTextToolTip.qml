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
    HoverHandler { id: hover }
    KitToolTip {
        objectName: "cutTextToolTip"
        visible: hover.hovered && cut.target !== null && cut.target.truncated === true
        text: cut.target && cut.target.text !== undefined ? cut.target.text : ""
        width: Math.min(implicitWidth, 420)
    }
}
