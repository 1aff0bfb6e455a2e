import QtQuick
import QtQuick.Shapes
import Sorvanto.Kit

// The translucent card: GlassCard { cornerRadius: 19; hoverable: false; <content> }. A faint
// white fill behind the content and a hairline border over it, brighter at the top; a hoverable
// card brightens its fill under the pointer over 0.15 s. Adds no padding, size or clipping.
Item {
    id: card

    property real cornerRadius: 19
    property bool hoverable: false
    default property alias content: holder.data
    // Whether the pointer is over the card (bound to the real state; a preview may pin it).
    property bool pointerInside: hover.hovered
    property real fillOpacity: Kit.glassCardFill(hoverable, pointerInside)

    implicitWidth: holder.childrenRect.x + holder.childrenRect.width
    implicitHeight: holder.childrenRect.y + holder.childrenRect.height

    Behavior on fillOpacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }

    HoverHandler { id: hover; enabled: card.hoverable }

    SmoothShape {
        anchors.fill: parent
        ShapePath {
            strokeColor: "transparent"
            fillColor: Colors.white(card.fillOpacity)
            PathSvg { path: Geometry.roundedRect(0, 0, card.width, card.height, card.cornerRadius) }
        }
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    SmoothShape {
        anchors.fill: parent
        ShapePath {
            strokeColor: "transparent"
            fillRule: ShapePath.OddEvenFill
            fillGradient: LinearGradient {
                x1: 0; y1: 0; x2: 0; y2: card.height
                GradientStop { position: 0; color: Colors.white(0.18) }
                GradientStop { position: 1; color: Colors.white(0.08) }
            }
            PathSvg { path: Geometry.roundedRectBorder(0, 0, card.width, card.height, card.cornerRadius, 1) }
        }
    }
}
