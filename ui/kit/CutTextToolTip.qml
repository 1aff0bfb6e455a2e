import QtQuick
import Sorvanto.Kit

// The whole text of an elided Text, shown while the pointer rests on it and only when the text
// is cut. Place it inside the Text:
//   Text { text: row.name; elide: Text.ElideMiddle; CutTextToolTip {} }
Item {
    id: cut

    readonly property Text target: parent as Text

    anchors.fill: parent
    HoverHandler { id: hover }
    KitToolTip {
        objectName: "cutTextToolTip"
        visible: hover.hovered && cut.target !== null && cut.target.truncated
        text: cut.target ? cut.target.text : ""
        width: Math.min(implicitWidth, 420)
    }
}
