import QtQuick
import Sorvanto.Kit
import Sorvanto.Flow

// After a scan that found something: the heading with "Review All", and up to three tiles.
Item {
    id: results

    property FlowScreen flow
    readonly property var tiles: flow.tiles
    // Worked out again whenever the tiles change, so a screen still fading out after Start Over
    // lays out the tiles it has rather than those it had.
    readonly property var layout: flow.resultsLayout(width, tiles.length)

    HeroView {
        visible: results.layout.showsHero
        width: results.layout.heroSide
        height: results.layout.heroSide
        x: results.width / 2 - width / 2
        y: results.layout.heroCenterY - height / 2
        module: results.flow ? results.flow.module : ""
        scale_: 0.56
    }

    Column {
        id: heading
        width: Math.min(760, results.width)
        x: results.width / 2 - width / 2
        y: results.layout.headingCenterY - height / 2
        Text {
            width: parent.width
            text: results.flow.headingText
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            lineHeightMode: Text.FixedHeight
            lineHeight: 24.5 * 1.21 + 3.15
            color: "white"
            font.family: Fonts.sans
            font.pixelSize: Math.round(24.5)
            font.weight: Font.DemiBold
        }
        Item {
            width: parent.width
            height: 21.6 + 40
            PillButton {
                y: 21.6
                anchors.horizontalCenter: parent.horizontalCenter
                kind: "secondary"; pillHeight: 40; horizontalPadding: 14.5; fontSize: 14.5
                text: results.flow.reviewAllTitle
                onClicked: results.flow.reviewAll()
            }
        }
    }

    // Three tiles: a tall one on the left, two on the right.
    Row {
        visible: results.layout.threeTiles
        x: results.layout.tilesX
        y: results.layout.tilesY
        spacing: results.layout.gap
        ResultTile {
            flow: results.flow; index_: 0
            data_: results.tiles.length > 0 ? results.tiles[0] : ({})
            width: results.layout.left; height: results.layout.tallHeight
            visible: results.tiles.length > 0
        }
        Column {
            spacing: results.layout.gap
            // Each tile takes its highlight from the model itself, never by an index into a list
            // that may have changed first.
            Repeater {
                model: results.layout.threeTiles ? results.tiles.slice(1, 3) : []
                ResultTile {
                    flow: results.flow; index_: index + 1
                    data_: modelData
                    width: results.layout.right; height: results.layout.tileHeight
                }
            }
        }
    }

    Row {
        visible: !results.layout.threeTiles
        x: results.layout.tilesX
        y: results.layout.tilesY
        spacing: results.layout.gap
        Repeater {
            model: results.layout.threeTiles ? [] : results.tiles
            ResultTile {
                flow: results.flow; index_: index
                data_: modelData
                width: results.layout.tileWidths[index]; height: results.layout.tileHeight
            }
        }
    }
}
