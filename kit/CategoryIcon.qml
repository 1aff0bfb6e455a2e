import QtQuick
import QtQuick.Window
import QtQuick.Shapes
import Sorvanto.Kit

// The glossy badge of a module, tool or category: a glyph outline in a two-colour gradient with
// a gloss, a light rim and a white symbol, all scaled from `size`:
//   CategoryIcon { shape: "hexagon"; topColor: theme.iconTop; bottomColor: theme.iconBottom
//                  symbol: "app.badge"; size: 64 }
// The bottom colour also tints the shadows.
Item {
    id: icon

    property string shape: "roundedSquare"
    property color topColor: "#afb8f0"
    property color bottomColor: "#666fa8"
    property string symbol
    property real size: 64
    readonly property var metrics: Kit.categoryIcon(shape, size)

    implicitWidth: size
    implicitHeight: size

    // The badge's shadow, blurred in C++: the shape in the bottom colour.
    Item {
        x: badge.x
        y: badge.y
        SoftShadow {
            outline: "shape:" + icon.shape
            outlineWidth: icon.size
            outlineHeight: icon.size
            color: Colors.withOpacity(icon.bottomColor, 0.35)
            radius: Math.max(1, icon.metrics.badgeShadowRadius * 2)
            verticalOffset: icon.metrics.badgeShadowOffsetY
        }
    }

    Item {
        id: badge
        width: icon.size
        height: icon.size
        anchors.centerIn: parent
        // Supersampled for smooth edges, as SmoothShape is.
        layer.enabled: true
        layer.textureSize: Qt.size(Math.ceil(width * 2 * Screen.devicePixelRatio),
                                   Math.ceil(height * 2 * Screen.devicePixelRatio))
        layer.smooth: true

        Shape {
            anchors.fill: parent
            ShapePath {
                strokeColor: "transparent"
                fillRule: ShapePath.WindingFill
                fillGradient: LinearGradient {
                    x1: 0; y1: 0; x2: 0; y2: icon.size
                    GradientStop { position: 0; color: icon.topColor }
                    GradientStop { position: 1; color: icon.bottomColor }
                }
                PathSvg { path: Geometry.moduleShape(icon.shape, icon.size, icon.size) }
            }
            ShapePath {
                strokeColor: "transparent"
                fillRule: ShapePath.WindingFill
                fillGradient: LinearGradient {
                    x1: 0; y1: 0; x2: 0; y2: icon.size * icon.metrics.glossEnd
                    GradientStop { position: 0; color: Colors.white(0.38) }
                    GradientStop { position: 1; color: Colors.white(0) }
                }
                PathSvg { path: Geometry.moduleShape(icon.shape, icon.size, icon.size) }
            }
            ShapePath {
                strokeColor: "transparent"
                fillRule: ShapePath.WindingFill
                fillGradient: LinearGradient {
                    x1: 0; y1: 0; x2: 0; y2: icon.size
                    GradientStop { position: 0; color: Colors.white(0.65) }
                    GradientStop { position: 1; color: Colors.white(0.05) }
                }
                PathSvg { path: Geometry.moduleShapeBorder(icon.shape, icon.size, icon.size, icon.metrics.rimWidth) }
            }
        }

        // The symbol's shadow, blurred in C++, under the symbol.
        Item {
            x: glyph.x
            y: glyph.y
            SoftShadow {
                outline: "symbol:" + icon.symbol
                outlineWidth: glyph.width
                outlineHeight: glyph.height
                color: Colors.withOpacity(Colors.darker(icon.bottomColor, 0.4), 0.55)
                radius: Math.max(1, icon.metrics.symbolShadowRadius * 2)
                verticalOffset: icon.metrics.symbolShadowOffsetY
            }
        }
        Symbol {
            id: glyph
            anchors.centerIn: parent
            anchors.verticalCenterOffset: icon.metrics.symbolOffsetY
            name: icon.symbol
            size: icon.metrics.symbolPointSize
            color: "white"
            bottomColor: Colors.white(0.82)
        }
    }
}
