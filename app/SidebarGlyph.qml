import QtQuick
import QtQuick.Window
import QtQuick.Shapes
import Sorvanto.Kit
import Sorvanto.App

// The small picture of a module in its sidebar row, in the module theme's tint while active and
// a pale lilac-grey otherwise: a symbol painted with a gradient, a filled tile with a heavy
// symbol in a darker ink, or (Cleanup) a disc with a dot. It always occupies size x size.
Item {
    id: glyph

    property string module: "checkup"
    property bool active: false
    property real size: 24
    readonly property var drawing: Shell.glyph(module, size)
    readonly property var colors: Shell.glyphColors(module, active)

    width: size
    height: size

    // The glyph's shadow, blurred in C++: its outline is the symbol, the tile or the disc.
    Item {
        readonly property string form: glyph.drawing.form
        readonly property real side: form === "symbol" ? Kit.symbolArtworkSide(glyph.drawing.symbolSize)
                                     : form === "tile" ? glyph.drawing.tileSide : glyph.drawing.discSide
        // Where anchors.centerIn puts the glyph's parts (whole pixels).
        x: Math.round((glyph.width - side) / 2)
        y: Math.round((glyph.height - side) / 2)
        width: side
        height: side
        SoftShadow {
            outline: parent.form === "symbol" ? "symbol:" + glyph.drawing.symbol
                     : parent.form === "disc" ? "circle"
                     : glyph.drawing.tile === "hexagon" ? "polygon:6:" + glyph.drawing.hexagonCornerRadius + ":0"
                     : "rounded:" + glyph.drawing.tileCornerRadius
            outlineWidth: parent.side
            outlineHeight: parent.side
            color: Qt.rgba(0, 0, 0, 0.25)
            radius: 2
            verticalOffset: 1
        }
    }

    Item {
        id: group
        anchors.fill: parent
        // Supersampled for smooth edges, as SmoothShape is.
        layer.enabled: true
        layer.textureSize: Qt.size(Math.ceil(width * 2 * Screen.devicePixelRatio),
                                   Math.ceil(height * 2 * Screen.devicePixelRatio))
        layer.smooth: true

        Symbol {
            anchors.centerIn: parent
            visible: glyph.drawing.form === "symbol"
            name: glyph.drawing.form === "symbol" ? glyph.drawing.symbol : ""
            size: glyph.drawing.symbolSize
            color: glyph.colors.bodyTop
            bottomColor: glyph.colors.bodyBottom
        }

        Item {
            id: tile
            anchors.centerIn: parent
            visible: glyph.drawing.form === "tile"
            width: glyph.drawing.tileSide
            height: glyph.drawing.tileSide

            Shape {
                anchors.fill: parent
                ShapePath {
                    strokeColor: "transparent"
                    fillGradient: LinearGradient {
                        x1: 0; y1: 0; x2: 0; y2: tile.height
                        GradientStop { position: 0; color: glyph.colors.bodyTop }
                        GradientStop { position: 1; color: glyph.colors.bodyBottom }
                    }
                    PathSvg {
                        path: glyph.drawing.tile === "hexagon"
                              ? Geometry.roundedPolygon(6, glyph.drawing.hexagonCornerRadius, 0, tile.width, tile.height)
                              : Geometry.roundedRect(0, 0, tile.width, tile.height, glyph.drawing.tileCornerRadius)
                    }
                }
            }

            Symbol {
                anchors.centerIn: parent
                name: glyph.drawing.form === "tile" ? glyph.drawing.symbol : ""
                size: glyph.drawing.tileSymbolSize
                weight: Font.ExtraBold
                color: glyph.colors.ink
            }
        }

        Item {
            anchors.centerIn: parent
            visible: glyph.drawing.form === "disc"
            width: glyph.drawing.discSide
            height: glyph.drawing.discSide

            Rectangle {
                anchors.fill: parent
                radius: width / 2
                antialiasing: true
                gradient: Gradient {
                    GradientStop { position: 0; color: glyph.colors.bodyTop }
                    GradientStop { position: 1; color: glyph.colors.bodyBottom }
                }
            }

            Rectangle {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: glyph.drawing.dotOffsetY
                width: glyph.drawing.dotSide
                height: glyph.drawing.dotSide
                radius: width / 2
                antialiasing: true
                color: glyph.colors.ink
            }
        }
    }
}
