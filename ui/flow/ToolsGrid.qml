import QtQuick
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit
import Sorvanto.Flow

// The tools grid of My Tools: the large header with the search field, the "Favorites" and
// "Other Tools" sections of cards (one grid without titles when no match is a favourite), and
// the compact header that takes over once the content is scrolled past 92 points. Built afresh
// each time it is shown: empty search, scrolled to the top, every card at its initial folder.
Item {
    id: grid

    property var appState: null
    property ToolsScreen screen: ToolsScreen {}
    property real scrollOffset: 0
    // The right edge of the window's close, minimise and zoom buttons, in window coordinates (0:
    // none); the compact header keeps to the right of them.
    property real windowButtonsRight: 0
    readonly property bool compact: scrollOffset > 92
    // The compact header's lower edge: 11 points down, 36 high, and a little room below.
    readonly property real compactHeaderBottom: 11 + 36 + 8
    readonly property var sections: screen.sections

    OverlayScrollView {
        id: scroll
        objectName: "toolsScroll"
        anchors.fill: parent
        trackTopInset: 192
        trackBottomInset: 14
        trackTrailingInset: 19
        trackColor: Colors.white(0.07)
        thumbColor: Colors.white(0.32)
        onOffsetChanged: grid.scrollOffset = offset

        // Under the compact header the cards are hidden outright and fade in below it, so that
        // its title and search field never draw over a card.
        readonly property real clearBand: grid.compact ? grid.compactHeaderBottom / Math.max(1, height) : 0
        readonly property real fadeBand: grid.compact ? (grid.compactHeaderBottom + 20) / Math.max(1, height) : 0.02
        layer.enabled: true
        layer.effect: Effects.OpacityMask {
            maskSource: Rectangle {
                width: scroll.width
                height: scroll.height
                gradient: Gradient {
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: scroll.clearBand; color: "transparent" }
                    GradientStop { position: scroll.fadeBand; color: "black" }
                    GradientStop { position: 1; color: "black" }
                }
            }
        }

        Column {
            x: 49
            width: scroll.width - 49 - 48
            spacing: 0

            // The large header.
            Item {
                id: header
                width: parent.width
                height: 44 + Math.max(titles.height, 29 + 39)
                opacity: grid.compact ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                Column {
                    id: titles
                    y: 44
                    spacing: 10
                    Text {
                        text: qsTr("My Tools")
                        textFormat: Text.PlainText
                        color: "white"
                        font.family: Fonts.sans
                        font.pixelSize: 45
                    }
                    Text {
                        width: Math.min(470, header.width - 260 - 20)
                        text: qsTr("Quick tools for focused tasks — clean up, protect, and maintain your computer in just a few clicks.")
                        textFormat: Text.PlainText
                        color: Colors.white(0.7)
                        font.family: Fonts.sans
                        font.pixelSize: 19  // 18.5 points; pixel sizes are whole
                        lineHeightMode: Text.FixedHeight
                        lineHeight: 18.5 * 1.2 + 2.5
                        wrapMode: Text.WordWrap
                    }
                }
                GlassSearchField {
                    objectName: "searchField"
                    anchors.right: parent.right
                    y: 44 + 29
                    width: 260
                    height: 39
                    prompt: qsTr("Search...")
                    text: grid.screen.query
                    onTextChanged: grid.screen.query = text
                }
            }

            // The sections.
            Item {
                width: parent.width
                height: 38 + sectionColumn.height + 30
                Column {
                    id: sectionColumn
                    y: 38
                    width: parent.width
                    spacing: 18

                    Column {
                        visible: grid.sections.empty
                        width: parent.width
                        topPadding: 80
                        spacing: 10
                        Symbol {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: "magnifyingglass"
                            size: 40
                            weight: Font.Light
                            color: Colors.white(0.7)
                        }
                        Text {
                            objectName: "emptyState"
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: qsTr("No tools match your search")
                            textFormat: Text.PlainText
                            color: Colors.white(0.7)
                            font.family: Fonts.sans
                            font.pixelSize: 17
                            font.weight: Font.DemiBold
                        }
                    }

                    Text {
                        objectName: "favoritesTitle"
                        visible: !grid.sections.empty && grid.sections.showsTitles
                        text: qsTr("Favorites")
                        textFormat: Text.PlainText
                        color: Colors.white(0.7)
                        font.family: Fonts.sans
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                    }
                    Grid {
                        visible: !grid.sections.empty && grid.sections.showsTitles
                        columns: 3
                        columnSpacing: 16
                        rowSpacing: 16
                        Repeater {
                            model: grid.sections.favorites
                            delegate: card
                        }
                    }
                    Text {
                        objectName: "otherToolsTitle"
                        visible: !grid.sections.empty && grid.sections.showsTitles
                        topPadding: 10
                        text: qsTr("Other Tools")
                        textFormat: Text.PlainText
                        color: Colors.white(0.7)
                        font.family: Fonts.sans
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                    }
                    Grid {
                        visible: !grid.sections.empty
                        columns: 3
                        columnSpacing: 16
                        rowSpacing: 16
                        Repeater {
                            model: grid.sections.others
                            delegate: card
                        }
                    }
                }
            }
        }
    }

    // The compact header, over the scrolled content.
    Item {
        objectName: "compactHeader"
        visible: opacity > 0
        opacity: grid.compact ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
        // Clear of the window's own buttons where they sit over the grid's top-leading corner.
        x: Math.max(51, grid.windowButtonsRight + 14 - grid.mapToItem(null, 0, 0).x)
        y: 11
        width: grid.width - x - 50
        height: 36
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("My Tools")
            textFormat: Text.PlainText
            color: "white"
            font.family: Fonts.sans
            font.pixelSize: 22
            font.weight: Font.Bold
        }
        GlassSearchField {
            anchors.right: parent.right
            width: 214
            height: 36
            prompt: qsTr("Search...")
            text: grid.screen.query
            onTextChanged: grid.screen.query = text
        }
    }

    // Three flexible columns of 220 to 320 points, 16 apart.
    readonly property real columnWidth: Math.max(220, Math.min(320, (width - 49 - 48 - 2 * 16) / 3))

    Component {
        id: card
        ToolCard {
            required property var modelData
            width: grid.columnWidth
            tool: modelData
            appState: grid.appState
            onToggleFavorite: grid.screen.toggleFavorite(modelData.id)
        }
    }
}
