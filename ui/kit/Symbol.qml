import QtQuick
import Sorvanto.Kit

// A symbol by its name (see symbols.table): Symbol { name: "bell.fill"; size: 14 }.
// `size` is the point size the symbol stands for; the artwork fills a square of that side.
// The colour fills the artwork; a different `bottomColor` makes a vertical gradient.
Image {
    id: root

    property string name
    property real size: 13
    property color color: "white"
    property color bottomColor: color

    width: size
    height: size
    sourceSize: Qt.size(Math.ceil(size * Screen.devicePixelRatio), Math.ceil(size * Screen.devicePixelRatio))
    source: name.length > 0 ? Kit.symbolSource(name, color, bottomColor) : ""
    fillMode: Image.PreserveAspectFit
    smooth: true
    mipmap: false
    Accessible.ignored: true
}
