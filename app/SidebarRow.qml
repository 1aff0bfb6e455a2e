import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import Sorvanto.Kit
import Sorvanto.App

// One module in the sidebar: its glyph and, when expanded, its title, on a plate in the module
// theme's colours while selected (a faint one while hovered). Collapsed, a small badge on the
// glyph tells whether the module has results waiting or is busy. Clicking selects the module;
// clicking My Tools while a tool's flow shows goes back to the tools grid.
Item {
    id: row

    required property AppState appState
    required property string module
    required property string title
    property bool collapsed: false

    readonly property bool selected: appState.selection === module
    readonly property bool hovering: pointer.containsMouse
    readonly property string plate: Shell.rowPlate(selected, hovering)
    readonly property var theme: Shell.theme(module)
    readonly property var plateFrame: Shell.plateFrame(collapsed)
    readonly property real radius: Shell.sidebar.plateCornerRadius

    width: Shell.rowFrameWidth(collapsed)
    height: Shell.sidebar.rowHeight

    Accessible.role: Accessible.Button
    Accessible.name: row.title
    Accessible.onPressAction: row.appState.openFromSidebar(row.module)

    // The selection plate, with its two coloured shadows; made while the row is selected or
    // its plate still fades out, so that the other rows carry none.
    Loader {
        id: selectedPlate
        x: row.plateFrame.x
        y: row.plateFrame.y
        width: row.plateFrame.width
        height: row.plateFrame.height
        opacity: row.plate === "selected" ? 1 : 0
        visible: opacity > 0
        active: visible
        Behavior on opacity { NumberAnimation { duration: Shell.animations.rowSelection; easing.type: Easing.InOutQuad } }

        sourceComponent: Item {
            // The plate's two shadows: its own face in each shadow colour, blurred and offset.
            Repeater {
                model: [
                    { color: row.theme.sidebarShadow1, dx: -3 },
                    { color: row.theme.sidebarShadow2, dx: 3 }
                ]
                SoftShadow {
                    required property var modelData
                    // The face itself, overlaid with the shadow colour at 22 %.
                    outline: "plate:" + row.radius + ":" + String(row.theme.tint).substring(1) + ":"
                             + String(row.theme.accentDark).substring(1)
                    outlineWidth: selectedPlate.width
                    outlineHeight: selectedPlate.height
                    color: Colors.withOpacity(modelData.color, 0.22)
                    radius: 10
                    horizontalOffset: modelData.dx
                    verticalOffset: 4
                }
            }

            SmoothShape {
                id: selectedFace
                width: selectedPlate.width
                height: selectedPlate.height
                ShapePath {
                    strokeColor: "transparent"
                    fillGradient: LinearGradient {
                        x1: 0; y1: 0
                        x2: selectedFace.width; y2: selectedFace.height
                        GradientStop { position: 0; color: Colors.withOpacity(row.theme.tint, 0.25) }
                        GradientStop { position: 0.55; color: Colors.withOpacity(row.theme.accentDark, 0.05) }
                        GradientStop { position: 1; color: Colors.withOpacity(row.theme.tint, 0.12) }
                    }
                    PathSvg { path: Geometry.roundedRect(0, 0, selectedFace.width, selectedFace.height, row.radius) }
                }
                ShapePath {
                    strokeColor: "transparent"
                    fillRule: ShapePath.OddEvenFill
                    fillGradient: LinearGradient {
                        x1: 0; y1: 0; x2: 0; y2: selectedFace.height
                        GradientStop { position: 0; color: Colors.withOpacity(row.theme.tint, 0.5) }
                        GradientStop { position: 1; color: Colors.withOpacity(row.theme.accentDark, 0.5) }
                    }
                    PathSvg {
                        path: Geometry.roundedRectBorder(0, 0, selectedFace.width, selectedFace.height, row.radius, 1)
                    }
                }
            }
        }
    }

    // The hover plate.
    SmoothShape {
        id: hoverPlate
        x: row.plateFrame.x
        y: row.plateFrame.y
        width: row.plateFrame.width
        height: row.plateFrame.height
        opacity: row.plate === "hovered" ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Shell.animations.rowHover; easing.type: Easing.OutQuad } }
        ShapePath {
            strokeColor: "transparent"
            fillColor: Colors.white(0.08)
            PathSvg { path: Geometry.roundedRect(0, 0, hoverPlate.width, hoverPlate.height, row.radius) }
        }
        ShapePath {
            strokeColor: "transparent"
            fillColor: Colors.white(0.12)
            fillRule: ShapePath.OddEvenFill
            PathSvg { path: Geometry.roundedRectBorder(0, 0, hoverPlate.width, hoverPlate.height, row.radius, 1) }
        }
    }

    Row {
        x: Shell.rowLeadingPadding(row.collapsed)
        anchors.verticalCenter: parent.verticalCenter
        spacing: Shell.sidebar.rowSpacing

        Item {
            width: Shell.sidebar.glyphFrame
            height: Shell.sidebar.glyphFrame
            SidebarGlyph {
                anchors.centerIn: parent
                module: row.module
                active: Shell.glyphActive(row.selected, row.hovering)
                size: Shell.sidebar.glyphSize
            }
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: row.title
            textFormat: Text.PlainText
            color: "white"
            font.family: Fonts.sans
            font.pixelSize: Shell.sidebar.titleFontSize
            font.weight: Font.Medium
            maximumLineCount: 1
            opacity: row.collapsed ? 0 : 1
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: Shell.animations.collapse; easing.type: Easing.InOutQuad } }
        }
    }

    SidebarStatusBadge {
        x: Shell.sidebar.badgeX
        y: Shell.sidebar.badgeY
        // The table of controllers is read again whenever a controller is created.
        controller: row.appState.controllerRevision >= 0 ? row.appState.existingControllerFor(row.module) : null
        opacity: Shell.badgeOpacity(row.collapsed)
        Behavior on opacity { NumberAnimation { duration: Shell.animations.collapse; easing.type: Easing.InOutQuad } }
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.appState.openFromSidebar(row.module)
    }

    KitToolTip {
        visible: pointer.containsMouse && text.length > 0
        delay: 700
        placement: "right"
        text: Shell.rowHelp(row.collapsed, row.title)
    }
}
