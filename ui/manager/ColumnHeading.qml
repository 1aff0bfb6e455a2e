import QtQuick
import Sorvanto.Manager

// The heading of a column: a title, an optional description and an optional note. The caller
// gives the width; the texts wrap and are never cut off vertically.
Column {
    id: heading

    property string title
    property string description
    property string note

    Text {
        objectName: "headingTitle"
        width: heading.width
        height: 22
        verticalAlignment: Text.AlignVCenter
        text: heading.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 16
        font.weight: Font.DemiBold
        color: ManagerPalette.primaryText
    }
    Item { width: 1; height: 8.5; visible: heading.description.length > 0 }
    Text {
        width: heading.width
        visible: heading.description.length > 0
        text: heading.description
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        lineHeightMode: Text.FixedHeight
        lineHeight: 20.3
        font.pixelSize: 14
        color: ManagerPalette.secondaryText
    }
    Item { width: 1; height: 8; visible: heading.note.length > 0 }
    Text {
        width: heading.width
        visible: heading.note.length > 0
        text: heading.note
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        lineHeightMode: Text.FixedHeight
        lineHeight: 16.5
        font.pixelSize: 12
        color: ManagerPalette.secondaryText
    }
}
