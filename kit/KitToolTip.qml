import QtQuick
import QtQuick.Controls.Basic
import Sorvanto.Kit

// A tooltip in the kit's dark look, placed beside what it describes so that it covers none of it
// nor its neighbours in a column: `placement` "right" puts it right of its parent, vertically
// centred (the collapsed sidebar's rows), "below" under it, horizontally centred, "above" over it.
// The text is shown as it stands, never as markup.
ToolTip {
    id: tip

    property string placement: "below"
    readonly property real gap: 6

    delay: 600
    x: placement === "right" ? (parent ? parent.width : 0) + gap
                             : Math.round(((parent ? parent.width : 0) - width) / 2)
    y: placement === "right" ? Math.round(((parent ? parent.height : 0) - height) / 2)
       : placement === "above" ? -height - gap
       : (parent ? parent.height : 0) + gap
    padding: 6
    leftPadding: 9
    rightPadding: 9

    contentItem: Text {
        objectName: "toolTipText"
        text: tip.text
        textFormat: Text.PlainText
        color: Colors.textPrimary
        font.family: Fonts.sans
        font.pixelSize: 12
        wrapMode: Text.WordWrap
    }
    background: Rectangle {
        objectName: "toolTipBackground"
        color: Colors.controlFill
        radius: 6
        border.width: 1
        border.color: Colors.glassStroke
    }
}
