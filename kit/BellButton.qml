import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit

// The notification bell of the main window: a 32-point glass tile with a bell, an optional badge
// dot overhanging its top-right corner, and a popover below it. The application keeps no list of
// notifications, so the popover always shows its empty state.
Item {
    id: bell

    property bool hasBadge: false
    property bool showing: false

    implicitWidth: 32
    implicitHeight: 32

    Item {
        id: tile
        width: 32
        height: 32

        SmoothShape {
            anchors.fill: parent
            ShapePath {
                strokeColor: "transparent"
                fillColor: Colors.white(0.17)
                PathSvg { path: Geometry.roundedRect(0, 0, 32, 32, 10) }
            }
            ShapePath {
                strokeColor: "transparent"
                fillColor: Colors.white(0.22)
                fillRule: ShapePath.OddEvenFill
                PathSvg { path: Geometry.roundedRectBorder(0, 0, 32, 32, 10, 1) }
            }
        }

        Symbol {
            anchors.centerIn: parent
            name: "bell.fill"
            size: 14
            color: "white"
            bottomColor: Colors.rgb(217, 204, 235)
        }
    }

    Rectangle {
        objectName: "badge"
        visible: bell.hasBadge
        width: 12
        height: 12
        radius: 6
        x: tile.width - width + 5
        y: -5
        color: Colors.badgePink
    }

    MouseArea {
        anchors.fill: tile
        cursorShape: Qt.PointingHandCursor
        onClicked: bell.showing = !bell.showing
    }

    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Notifications")

    Popup {
        id: popover
        objectName: "popover"

        readonly property real arrowHeight: 8
        y: bell.height + 4
        x: (bell.width - width) / 2
        padding: 0
        topPadding: arrowHeight
        visible: bell.showing
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        onClosed: bell.showing = false
        margins: 8

        // The popover's frame: the panel's surface with an arrow pointing at the bell, wherever
        // the window's edge pushed the popover (it keeps `margins` from the window's edges), a
        // hairline border and a soft shadow, as the system draws popovers.
        background: Item {
            id: frame
            property real tip: {
                const width = popover.width
                const window = bell.Window.window
                if (!window || width <= 0)
                    return width / 2
                const origin = bell.mapToItem(null, 0, 0)
                const wanted = origin.x + popover.x
                const placed = Math.max(popover.margins, Math.min(wanted, window.width - width - popover.margins))
                return origin.x + bell.width / 2 - placed
            }

            // Made while the popover shows: the frame and its shadow are drawn by the effect.
            Loader {
                anchors.fill: outline
                active: popover.visible
                sourceComponent: Effects.DropShadow {
                    source: outline
                    color: Qt.rgba(0, 0, 0, 0.45)
                    radius: 16
                    samples: 33
                    verticalOffset: 6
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
                        GradientStop { position: 0; color: Colors.withOpacity(Colors.surfaceTop, Colors.surfaceOpacity) }
                        GradientStop { position: 1; color: Colors.withOpacity(Colors.surfaceBottom, Colors.surfaceOpacity) }
                    }
                    PathSvg { path: Geometry.callout(frame.width, frame.height, 10, frame.tip, 18, popover.arrowHeight) }
                }
                ShapePath {
                    strokeColor: "transparent"
                    fillColor: Colors.white(0.12)
                    fillRule: ShapePath.WindingFill
                    PathSvg { path: Geometry.calloutBorder(frame.width, frame.height, 10, frame.tip, 18, popover.arrowHeight, 1) }
                }
            }
        }

        contentItem: ThemedPanel {
            width: 260
            drawsSurface: false
            Column {
                width: 260
                spacing: 10
                topPadding: 24
                bottomPadding: 24
                leftPadding: 24
                rightPadding: 24

                Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "bell.slash"
                    size: 30
                    color: Colors.textSecondary
                }
                Text {
                    width: 212
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("No notifications yet")
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: Colors.textPrimary
                    wrapMode: Text.WordWrap
                }
                Text {
                    width: 212
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("Updates about your computer will appear here.")
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Colors.textSecondary
                    wrapMode: Text.WordWrap
                }
            }
        }
    }
}
