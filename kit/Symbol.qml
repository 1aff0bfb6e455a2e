import QtQuick
import Sorvanto.Kit

// A symbol by its name (see symbols.table): Symbol { name: "bell.fill"; size: 14; weight: Font.Bold }.
// `size` is the point size the symbol stands for: the item is a square of that side, and the
// artwork is drawn centred on it at the size a symbol of that point size has beside text (its body
// as tall as the capitals of the interface font at `size`, see Symbols.h), so wider artwork
// reaches past the square. `weight` takes the artwork set nearest to it.
// The colour fills the artwork; a different `bottomColor` makes a vertical gradient.
Item {
    id: root

    property string name
    property real size: 13
    property int weight: Font.Normal
    property color color: "white"
    property color bottomColor: color
    // An icon framed to the square rather than a symbol at a point size: the artwork's box fills
    // the square, as a file icon would.
    property bool framed: false
    // The side of the square the artwork (its 24-unit box) is drawn in, centred on the item.
    readonly property real artworkSide: framed ? size : Kit.symbolArtworkSide(size)

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.ignored: true

    Image {
        objectName: "symbolArtwork"
        anchors.centerIn: parent
        width: root.artworkSide
        height: root.artworkSide
        sourceSize: Qt.size(Math.ceil(root.artworkSide * Screen.devicePixelRatio),
                            Math.ceil(root.artworkSide * Screen.devicePixelRatio))
        source: root.name.length > 0 ? Kit.symbolSource(root.name, root.color, root.bottomColor, root.weight) : ""
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: false
    }
}
