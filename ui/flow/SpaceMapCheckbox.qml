import QtQuick
import Sorvanto.Kit

// The tick box of a Space Map list row: a 16-point square, filled blue with a check mark when on;
// the whole 36 by 36 cell takes clicks.
Item {
    id: box

    property bool on: false
    signal toggled()

    width: 36; height: 36
    Accessible.role: Accessible.CheckBox
    Accessible.name: on ? qsTr("Selected") : qsTr("Not selected")
    Rectangle {
        anchors.centerIn: parent
        width: 16; height: 16; radius: 4
        color: box.on ? Colors.blueAction : "transparent"
        border.width: box.on ? 0 : 1.2
        border.color: Colors.white(0.6)
        Symbol { anchors.centerIn: parent; visible: box.on; name: "checkmark"; size: 10; color: "white" }
    }
    MouseArea { anchors.fill: parent; onClicked: box.toggled() }
}
