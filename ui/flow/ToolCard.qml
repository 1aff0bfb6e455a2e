import QtQuick
import Sorvanto.Kit

// One tool of the My Tools grid: its icon and the star, its title and summary, when it last
// produced results, the folder menu of a folder tool and the "Scan" button, which opens the tool
// with the card's folder and starts its scan.
GlassCard {
    id: card

    // The application state (startTool(tool, folder)).
    property var appState: null
    // The card's values from the tools screen.
    required property var tool
    property string folder: tool.folder
    signal toggleFavorite()

    cornerRadius: 15
    hoverable: false
    // The content column is 241 high whatever the card shows, inside its padding.
    height: 21 + 241 + 20

    readonly property bool hovering: hover.hovered
    HoverHandler { id: hover }

    Item {
        id: body
        x: 23
        y: 21
        width: card.width - 46
        height: card.height - 21 - 20

        CategoryIcon {
            id: badge
            shape: card.tool.shape
            topColor: card.tool.iconTop
            bottomColor: card.tool.iconBottom
            symbol: card.tool.symbol
            size: card.tool.iconSize
        }

        Item {
            id: star
            objectName: "star"
            visible: card.hovering || card.tool.isFavorite
            anchors.right: parent.right
            width: 18
            height: 18
            Symbol {
                anchors.centerIn: parent
                name: card.tool.isFavorite ? "star.fill" : "star"
                size: 14
                weight: Font.Medium
                color: card.tool.isFavorite ? Colors.yellow1 : Colors.white(0.6)
            }
            MouseArea {
                id: starArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: card.toggleFavorite()
            }
            KitToolTip {
                visible: starArea.containsMouse
                text: card.tool.isFavorite ? qsTr("Remove from Favorites") : qsTr("Save to Favorites")
            }
        }

        Column {
            y: badge.height
            width: parent.width
            spacing: 0
            Text {
                topPadding: 21
                width: parent.width
                text: card.tool.title
                textFormat: Text.PlainText
                color: "white"
                font.family: Fonts.sans
                font.pixelSize: 16
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Text {
                topPadding: 9
                width: parent.width
                text: card.tool.summary
                textFormat: Text.PlainText
                color: Colors.white(0.7)
                font.family: Fonts.sans
                font.pixelSize: 14
                lineHeightMode: Text.FixedHeight
                lineHeight: font.pixelSize * 1.2 + 3.5
                wrapMode: Text.WordWrap
            }
        }

        Column {
            anchors.bottom: parent.bottom
            width: parent.width
            spacing: 0
            Text {
                objectName: "lastScan"
                visible: card.tool.lastScan !== ""
                bottomPadding: 8
                text: card.tool.lastScan
                textFormat: Text.PlainText
                color: Colors.white(0.55)
                font.family: Fonts.sans
                font.pixelSize: 12
                font.weight: Font.Medium
            }
            Item {
                width: parent.width
                height: scan.height
                CompactFolderPicker {
                    visible: card.tool.folderTool
                    anchors.verticalCenter: parent.verticalCenter
                    maximumWidth: parent.width - scan.width - 8
                    selection: card.folder
                    onSelectionChanged: card.folder = selection
                }
                PillButton {
                    id: scan
                    objectName: "scanButton"
                    anchors.right: parent.right
                    kind: "primary"
                    pillHeight: 32
                    horizontalPadding: 13
                    fontSize: 15
                    text: qsTr("Scan")
                    onClicked: {
                        if (card.appState)
                            card.appState.startTool(card.tool.id, card.tool.folderTool ? card.folder : "")
                    }
                }
            }
        }
    }
}
