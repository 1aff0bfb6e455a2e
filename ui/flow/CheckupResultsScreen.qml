import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit
import Sorvanto.Flow

// The Checkup results screen: the headline over six tiles in two rows of three. Each tile shows
// its module's artwork, its value and caption, a checkbox for its part of the selection and a
// Review button that opens the manager on its categories. The run button is the window's own.
Item {
    id: screen
    objectName: "checkupResults"

    property FlowScreen flow
    property alias model: checkup

    CheckupResults {
        id: checkup
        controller: screen.flow ? screen.flow.controller : null
        fullDiskAccess: screen.flow ? screen.flow.fullDiskAccess : "granted"
    }
    // The switched-off tasks are read when the screen is drawn again.
    onVisibleChanged: if (visible) checkup.refresh()

    Text {
        objectName: "checkupHeadline"
        width: screen.width
        height: 42
        y: 90
        text: checkup.headline
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
        color: "white"
        font.family: Fonts.sans
        font.pixelSize: 30
    }

    readonly property real tileWidth: checkup.tileWidth(screen.width)

    Column {
        x: 30.5
        y: 148
        spacing: 16
        Repeater {
            model: 2
            Row {
                required property int index
                readonly property int row: index
                spacing: 16
                Repeater {
                    model: 3
                    Item {
                        id: tile
                        required property int index
                        readonly property int tileIndex: parent.row * 3 + index
                        readonly property var data_: checkup.tiles[tileIndex] || ({})
                        readonly property bool hasItems: data_.hasItems === true
                        readonly property var glow: data_.glow || [255, 255, 255]
                        property bool hovering: hover.hovered
                        objectName: "checkupTile_" + (data_.card || "")
                        width: screen.tileWidth
                        height: 214

                        // The tile's shape: its fill, glow and artwork are cut to it.
                        Rectangle {
                            id: tileShape
                            anchors.fill: parent
                            radius: 16
                            visible: false
                        }
                        Rectangle {
                            id: shape
                            anchors.fill: parent
                            radius: 16
                            color: Colors.white(tile.hovering ? 0.11 : 0.08)
                            clip: true
                            layer.enabled: true
                            layer.effect: Effects.OpacityMask { maskSource: tileShape }
                            Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutCubic } }

                            // The card's glow from the upper right.
                            Canvas {
                                anchors.fill: parent
                                opacity: tile.hasItems ? 0.30 : 0.12
                                onPaint: {
                                    const ctx = getContext("2d")
                                    ctx.reset()
                                    const cx = width * 0.85, cy = height * 0.1
                                    const g = ctx.createRadialGradient(cx, cy, 0, cx, cy, 260)
                                    const c = tile.glow
                                    g.addColorStop(0, Qt.rgba(c[0] / 255, c[1] / 255, c[2] / 255, 1))
                                    g.addColorStop(1, Qt.rgba(c[0] / 255, c[1] / 255, c[2] / 255, 0))
                                    ctx.fillStyle = g
                                    ctx.fillRect(0, 0, width, height)
                                }
                                onWidthChanged: requestPaint()
                            }

                            HeroView {
                                width: 320; height: 320
                                x: tile.width - 30 - width / 2
                                y: 60 - height / 2
                                module: tile.data_.heroModule || ""
                                scale_: 0.5
                                animating: false
                                opacity: tile.hasItems ? 1.0 : 0.75
                                enabled: false
                            }
                        }
                        // The 1-point border inside the edge, fading from white at 0.22 at the
                        // top to 0.08 at the bottom.
                        Canvas {
                            objectName: "tileBorder"
                            anchors.fill: parent
                            onPaint: {
                                const ctx = getContext("2d")
                                ctx.reset()
                                const g = ctx.createLinearGradient(0, 0, 0, height)
                                g.addColorStop(0, Qt.rgba(1, 1, 1, 0.22))
                                g.addColorStop(1, Qt.rgba(1, 1, 1, 0.08))
                                ctx.strokeStyle = g
                                ctx.lineWidth = 1
                                ctx.beginPath()
                                ctx.roundedRect(0.5, 0.5, width - 1, height - 1, 15.5, 15.5)
                                ctx.stroke()
                            }
                            onWidthChanged: requestPaint()
                            onHeightChanged: requestPaint()
                        }

                        Row {
                            x: tile.hasItems ? 16 : 17
                            y: 16
                            spacing: 7
                            Button {
                                id: checkbox
                                objectName: "tileCheckbox"
                                visible: tile.data_.showsCheckbox === true
                                width: 24; height: 24
                                anchors.verticalCenter: parent.verticalCenter
                                Accessible.name: tile.data_.checked ? qsTr("Selected") : qsTr("Not selected")
                                background: Rectangle {
                                    radius: 6
                                    color: Colors.white(0.14)
                                    border.width: 1
                                    border.color: Colors.white(0.30)
                                }
                                contentItem: Item {
                                    Symbol {
                                        anchors.centerIn: parent
                                        visible: tile.data_.checked === true
                                        name: "checkmark"
                                        size: 13
                                        weight: Font.Bold
                                        color: "white"
                                    }
                                }
                                onClicked: checkup.toggle(tile.tileIndex)
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: tile.data_.title || ""
                                color: Colors.white(0.78)
                                font.family: Fonts.sans
                                font.pixelSize: 16
                                font.weight: Font.DemiBold
                            }
                        }

                        Column {
                            x: 19
                            width: tile.width - 19 - 100
                            anchors.bottom: parent.bottom
                            anchors.bottomMargin: 23
                            spacing: 6
                            Text {
                                objectName: "tileValue"
                                width: parent.width
                                height: 42
                                verticalAlignment: Text.AlignVCenter
                                text: tile.data_.value || ""
                                color: "white"
                                font.family: Fonts.sans
                                font.pixelSize: 30
                                font.weight: Font.Bold
                                fontSizeMode: Text.HorizontalFit
                                minimumPixelSize: 21
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            Text {
                                objectName: "tileCaption"
                                width: parent.width
                                height: 22
                                text: tile.data_.caption || ""
                                color: Colors.white(0.75)
                                font.family: Fonts.sans
                                font.pixelSize: 17
                            }
                        }

                        PillButton {
                            visible: tile.hasItems
                            anchors.right: parent.right; anchors.rightMargin: 12
                            anchors.bottom: parent.bottom; anchors.bottomMargin: 12
                            kind: "secondary"; pillHeight: 32; horizontalPadding: 14.5; fontSize: 13
                            text: qsTr("Review")
                            onClicked: checkup.review(tile.tileIndex)
                        }

                        HoverHandler { id: hover }
                    }
                }
            }
        }
    }
}
