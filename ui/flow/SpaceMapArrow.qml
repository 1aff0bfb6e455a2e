import QtQuick
import Sorvanto.Kit

// A back or forward arrow of the Space Map's navigation bar: a plain button that calls its
// action; disabled, it shows its symbol faint and ignores clicks.
Item {
    id: arrow

    property string symbol
    property bool enabled_: true
    signal activated()

    width: 24; height: 24
    Accessible.role: Accessible.Button
    Rectangle { anchors.fill: parent; radius: 7; color: Colors.white(0.10) }
    Symbol {
        anchors.centerIn: parent
        name: arrow.symbol
        size: 13
        color: Colors.white(arrow.enabled_ ? 0.9 : 0.4)
    }
    MouseArea {
        anchors.fill: parent
        enabled: arrow.enabled_
        onClicked: arrow.activated()
    }
}
