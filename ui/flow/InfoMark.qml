import QtQuick
import Sorvanto.Kit

// The information mark of a My Activity card: its explanation shows while the pointer rests on
// the mark, and a click keeps it shown (another click, or leaving after one, hides it again).
//   InfoMark { text: qsTr("What the grade weighs.") }
Item {
    id: mark

    property string text: ""
    property bool pinned: false
    readonly property bool showing: text.length > 0 && (area.containsMouse || pinned)

    implicitWidth: glyph.width
    implicitHeight: glyph.height
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("About this card")
    Accessible.description: text
    Accessible.onPressAction: mark.pinned = !mark.pinned

    Symbol {
        id: glyph
        name: "info.circle.fill"
        size: 15
        color: area.containsMouse || mark.pinned ? Colors.white(0.95) : Colors.white(0.7)
    }
    MouseArea {
        id: area
        objectName: "infoMarkArea"
        anchors.fill: parent
        anchors.margins: -4
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: mark.pinned = !mark.pinned
        onContainsMouseChanged: if (!containsMouse) mark.pinned = false
    }
    KitToolTip {
        objectName: "infoMarkTip"
        visible: mark.showing
        delay: 0
        width: Math.min(implicitWidth, 260)
        text: mark.text
    }
}
