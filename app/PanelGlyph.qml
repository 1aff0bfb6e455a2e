import QtQuick
import Sorvanto.Kit

// A tile's glyph: the symbol in a light violet gradient, centred in a 24 x 24 frame.
Item {
    property alias symbol: image.name
    property real size: 17

    width: 24
    height: 24
    Symbol {
        id: image
        anchors.centerIn: parent
        size: parent.size
        color: Qt.rgba(238 / 255, 234 / 255, 246 / 255, 1)
        bottomColor: Qt.rgba(156 / 255, 145 / 255, 194 / 255, 1)
    }
}
