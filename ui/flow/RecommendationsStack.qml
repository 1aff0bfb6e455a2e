import QtQuick
import QtQuick.Controls.Basic
import Sorvanto.Kit

// The recommendations under the health card: a header with the count and "View All", and a
// pile whose front card is the first recommendation, with up to two blank cards peeking out
// beneath it. "View All" opens a list of every recommendation. Choosing one tells `chosen`
// with its module; nothing else happens here.
Column {
    id: stack
    objectName: "recommendationsStack"
    property var snapshot: ({})
    readonly property var items: snapshot.recommendations || []
    property alias showingAll: popup.visible
    signal chosen(string module)

    width: 336
    spacing: 12

    Item {
        width: stack.width
        height: Math.max(count.height, viewAll.height)
        Text {
            id: count
            x: 3
            anchors.verticalCenter: parent.verticalCenter
            text: stack.snapshot.recommendationCount || ""
            textFormat: Text.PlainText
            color: Colors.white(0.7)
            font.family: Fonts.sans
            font.pixelSize: 14
        }
        Text {
            id: viewAll
            objectName: "viewAll"
            anchors.right: parent.right
            anchors.rightMargin: 3
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("View All")
            textFormat: Text.PlainText
            color: "white"
            font.family: Fonts.sans
            font.pixelSize: 14
            font.weight: Font.DemiBold
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: popup.open()
            }
            Popup {
                id: popup
                objectName: "allRecommendations"
                x: viewAll.width - width
                padding: 0
                // Hanging from the button, or above it where the window has no room below; kept
                // inside the window, on the panel's surface with its arrow.
                topPadding: popoverFrame.below ? popoverFrame.arrowHeight : 0
                bottomPadding: popoverFrame.below ? 0 : popoverFrame.arrowHeight
                margins: 12
                onAboutToShow: popoverFrame.place()
                background: KitPopoverFrame { id: popoverFrame; popup: popup; anchorItem: viewAll }
                contentItem: ThemedPanel {
                    drawsSurface: false
                    implicitWidth: 340
                    implicitHeight: list.implicitHeight
                    Column {
                        id: list
                        padding: 10
                        width: 340
                        spacing: 4
                        Repeater {
                            model: stack.items
                            Item {
                                required property var modelData
                                objectName: "recommendationRow"
                                width: 320
                                height: rowContent.height + 16
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: {
                                        popup.close()
                                        stack.chosen(modelData.module)
                                    }
                                }
                                Row {
                                    id: rowContent
                                    x: 8
                                    y: 8
                                    spacing: 12
                                    CategoryIcon {
                                        anchors.verticalCenter: parent.verticalCenter
                                        size: 28
                                        shape: modelData.shape
                                        topColor: modelData.iconTop
                                        bottomColor: modelData.iconBottom
                                        symbol: modelData.symbol
                                    }
                                    Column {
                                        spacing: 2
                                        width: 320 - 16 - 28 - 12
                                        Text {
                                            text: modelData.title
                                            textFormat: Text.PlainText
                                            color: Colors.textPrimary
                                            font.family: Fonts.sans
                                            font.pixelSize: 13
                                            font.weight: Font.DemiBold
                                        }
                                        Text {
                                            width: parent.width
                                            text: modelData.detail
                                            textFormat: Text.PlainText
                                            wrapMode: Text.WordWrap
                                            color: Colors.textSecondary
                                            font.family: Fonts.sans
                                            font.pixelSize: 11
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // The pile: blank cards behind, then the front card or the empty-state panel.
    Item {
        width: stack.width
        height: 124 + (stack.items.length >= 3 ? 28 : stack.items.length === 2 ? 14 : 0)

        Repeater {
            model: [{ inset: 64, y: 28, min: 3 }, { inset: 32, y: 14, min: 2 }]
            Rectangle {
                required property var modelData
                visible: stack.items.length >= modelData.min
                x: modelData.inset / 2
                y: modelData.y
                width: stack.width - modelData.inset
                height: 124
                radius: 13
                color: Colors.white(0.05)
                border.width: 1
                border.color: Colors.white(0.06)
            }
        }

        Rectangle {
            id: front
            objectName: "frontCard"
            visible: stack.items.length > 0
            width: stack.width
            height: 124
            radius: 15
            color: Colors.withOpacity(Colors.controlFill, 0.96)
            border.width: 1
            border.color: Colors.white(0.14)
            readonly property var first: stack.items.length > 0 ? stack.items[0] : ({})
            Row {
                x: 28
                width: parent.width - 56
                anchors.verticalCenter: parent.verticalCenter
                spacing: 20
                CategoryIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    size: 42
                    shape: front.first.shape || "roundedSquare"
                    topColor: front.first.iconTop || "white"
                    bottomColor: front.first.iconBottom || "white"
                    symbol: front.first.symbol || ""
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 42 - 20
                    spacing: 6
                    Text {
                        text: front.first.title || ""
                        textFormat: Text.PlainText
                        color: "white"
                        font.family: Fonts.sans
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                    }
                    Text {
                        width: parent.width
                        text: front.first.detail || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        color: Colors.white(0.7)
                        font.family: Fonts.sans
                        font.pixelSize: 14
                    }
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: stack.chosen(front.first.module)
            }
        }

        Rectangle {
            visible: stack.items.length === 0
            width: stack.width
            height: 124
            radius: 15
            color: Colors.white(0.06)
            Text {
                anchors.centerIn: parent
                text: qsTr("You're all set — no recommendations right now.")
                textFormat: Text.PlainText
                color: Colors.white(0.7)
                font.family: Fonts.sans
                font.pixelSize: 14
            }
        }
    }
}
