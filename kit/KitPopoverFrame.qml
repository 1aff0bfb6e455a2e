import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit

// The frame of a popover, as the system draws one: the panel's surface with an arrow pointing
// at what opened it, a hairline border and a soft shadow. It is the background of `popup`, which
// opens from `anchorItem` (its parent item): below it with the arrow on the top edge when it fits
// in the window, else above it with the arrow on the bottom edge. The popup calls `place()` as
// it is about to show and leaves `arrowHeight` of padding on the arrow's side.
Item {
    id: frame

    required property Popup popup
    required property Item anchorItem
    readonly property real arrowHeight: 8
    readonly property real gap: 4
    // Where the popup went when it opened.
    property bool below: true

    // The popup's y (relative to its anchor), choosing the side that has room; called as the popup
    // is about to show.
    function place() {
        const window = anchorItem.Window.window
        const bottom = anchorItem.mapToItem(null, 0, anchorItem.height).y
        below = !window || bottom + gap + popup.implicitHeight + popup.margins <= window.height
        popup.y = Qt.binding(() => frame.below ? frame.anchorItem.height + frame.gap : -frame.popup.height - frame.gap)
    }

    // The arrow's tip, from the frame's left edge, wherever the window's edge pushed the popup.
    readonly property real tip: {
        const width = popup.width
        const window = anchorItem.Window.window
        if (!window || width <= 0)
            return width / 2
        const origin = anchorItem.mapToItem(null, 0, 0)
        const wanted = origin.x + popup.x
        const placed = Math.max(popup.margins, Math.min(wanted, window.width - width - popup.margins))
        return Math.max(18, Math.min(width - 18, origin.x + anchorItem.width / 2 - placed))
    }

    // Made while the popup shows: the frame and its shadow are drawn by the effect, with the arrow
    // on top, mirrored for the bottom edge (the shadow still falls downwards).
    Loader {
        anchors.fill: outline
        active: frame.popup.visible
        transform: Scale { origin.y: frame.height / 2; yScale: frame.below ? 1 : -1 }
        sourceComponent: Effects.DropShadow {
            source: outline
            color: Qt.rgba(0, 0, 0, 0.45)
            radius: 16
            samples: 33
            verticalOffset: frame.below ? 6 : -6
            transparentBorder: true
        }
    }
    SmoothShape {
        id: outline
        anchors.fill: parent
        visible: false
        ShapePath {
            strokeColor: "transparent"
            fillRule: ShapePath.WindingFill
            fillGradient: LinearGradient {
                x1: 0; y1: 0
                x2: frame.width; y2: frame.height
                // Opaque: nothing of the screen under it shows through its rows.
                GradientStop { position: 0; color: Colors.surfaceTop }
                GradientStop { position: 1; color: Colors.surfaceBottom }
            }
            PathSvg { path: Geometry.callout(frame.width, frame.height, 10, frame.tip, 18, frame.arrowHeight) }
        }
        ShapePath {
            strokeColor: "transparent"
            fillColor: Colors.white(0.12)
            fillRule: ShapePath.WindingFill
            PathSvg { path: Geometry.calloutBorder(frame.width, frame.height, 10, frame.tip, 18, frame.arrowHeight, 1) }
        }
    }
}
