import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import Sorvanto.Kit

// The dark pull-down menu of the kit's menu buttons.
Menu {
    id: menu

    padding: 5
    // As wide as its widest entry, so that no title is cut, and at least 180.
    readonly property real widestItem: {
        let widest = 0
        for (let i = 0; i < count; ++i) {
            const entry = itemAt(i)
            if (entry)
                widest = Math.max(widest, entry.implicitWidth)
        }
        return widest
    }
    implicitWidth: Math.max(180, Math.max(contentItem.implicitWidth, widestItem) + leftPadding + rightPadding)
    palette.window: Colors.surfaceInset
    palette.windowText: Colors.textPrimary
    palette.highlight: Colors.surfaceSelection

    background: Item {
        implicitWidth: 180
        SmoothShape {
            anchors.fill: parent
            ShapePath {
                strokeColor: "transparent"
                fillColor: Colors.surfaceInset
                PathSvg { path: Geometry.roundedRect(0, 0, menu.width, menu.height, 8) }
            }
            ShapePath {
                strokeColor: "transparent"
                fillColor: Colors.white(0.12)
                fillRule: ShapePath.OddEvenFill
                PathSvg { path: Geometry.roundedRectBorder(0, 0, menu.width, menu.height, 8, 1) }
            }
        }
    }

    delegate: KitMenuItem {}
}
