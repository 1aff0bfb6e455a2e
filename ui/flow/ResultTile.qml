import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Sorvanto.Kit
import Sorvanto.Flow

// One highlight of the scan: its title and description, its artwork, and "Review" with the
// highlight's own action. The tile itself takes no clicks; only its buttons do.
Item {
    id: tile

    property FlowScreen flow
    property var data_: ({})
    property int index_: 0
    readonly property bool tall: data_.tall === true
    readonly property bool isStatus: data_.isStatus === true
    readonly property bool isWarning: data_.isWarning === true
    readonly property var icons: data_.icons || []

    // The card: a translucent fill that brightens under the pointer, and a 1 pt edge inside it
    // that fades from top to bottom.
    SmoothShape {
        anchors.fill: parent
        ShapePath {
            strokeColor: "transparent"
            fillColor: Colors.white(hover.hovered ? 0.13 : 0.10)
            Behavior on fillColor { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }
            PathSvg { path: Geometry.roundedRect(0, 0, tile.width, tile.height, 16) }
        }
    }
    SmoothShape {
        anchors.fill: parent
        ShapePath {
            strokeColor: "transparent"
            fillRule: ShapePath.OddEvenFill
            fillGradient: LinearGradient {
                x1: 0; y1: 0; x2: 0; y2: tile.height
                GradientStop { position: 0; color: Colors.white(0.20) }
                GradientStop { position: 1; color: Colors.white(0.08) }
            }
            PathSvg { path: Geometry.roundedRectBorder(0, 0, tile.width, tile.height, 16, 1) }
        }
    }
    HoverHandler { id: hover }

    Column {
        id: textBlock
        x: tile.data_.padLeading || 0
        y: tile.data_.padTop || 0
        width: Math.max(0, tile.width - (tile.data_.padLeading || 0) - (tile.data_.padTrailing || 0))
        spacing: 8.2
        Text {
            id: titleText
            objectName: "tileTitle"
            width: parent.width
            text: tile.data_.title || ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            // Beside the icon row a long word gets smaller rather than cut.
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 15
            lineHeightMode: Text.FixedHeight
            lineHeight: 20.75 * 1.21 + 7.56
            color: "white"
            font.family: Fonts.sans
            font.pixelSize: Math.round(20.75)
            font.weight: Font.DemiBold
            CutTextToolTip {}
        }
        Text {
            id: descriptionText
            objectName: "tileDescription"
            visible: text.length > 0
            // Below the icon row the description takes the tile's width up to its right margin.
            width: !tile.tall && textBlock.y + titleText.height + textBlock.spacing >= 15 + 54 + 4
                   ? Math.max(parent.width, tile.width - textBlock.x - 20) : parent.width
            text: tile.data_.description || ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            // At least the tile's own number of lines, and as many more as the tile has room for
            // above its buttons (and above a tall tile's artwork), so nothing is cut with room to
            // spare.
            readonly property real roomBelow: (tile.isStatus ? tile.height : buttons.y)
                                              - (tile.tall && tile.icons.length > 0 ? 122 : 12)
                                              - textBlock.y - titleText.height - textBlock.spacing
            maximumLineCount: Math.max(tile.data_.descriptionLines || 2, Math.floor(roomBelow / lineHeight))
            elide: Text.ElideRight
            lineHeightMode: Text.FixedHeight
            lineHeight: 16.5 * 1.21 + 0.57
            color: Colors.white(0.75)
            font.family: Fonts.sans
            font.pixelSize: Math.round(16.5)
            CutTextToolTip {}
        }
    }

    // The icon row in the top-right corner of a normal tile.
    Row {
        visible: !tile.tall
        anchors.top: parent.top; anchors.right: parent.right
        anchors.topMargin: 15; anchors.rightMargin: 15
        spacing: 6
        Repeater {
            model: tile.tall ? [] : tile.icons
            TileGroupIcon { icon: modelData; theme: tile.flow.theme; size: 54 }
        }
    }

    // The artwork of a tall tile, centred in the space between the text and the buttons: the
    // first icon large in front, the second and third small on either side of it.
    Item {
        id: artwork
        visible: tile.tall && tile.icons.length > 0
        x: 0
        y: textBlock.y + textBlock.height
        width: tile.width
        height: Math.max(0, (tile.isStatus ? tile.height : buttons.y) - y)
        Repeater {
            model: tile.tall && tile.icons.length > 1 ? tile.icons.slice(1) : []
            TileGroupIcon {
                icon: modelData; theme: tile.flow.theme; size: 54
                x: artwork.width / 2 - 27 + (index === 0 ? -108 : 108)
                y: artwork.height / 2 - 27
            }
        }
        Item {
            x: artwork.width / 2 - 51
            y: artwork.height / 2 - 51
            width: 102; height: 102
            TileGroupIcon {
                icon: tile.icons.length > 0 ? tile.icons[0] : ({ kind: "symbol", value: "" })
                theme: tile.flow.theme; size: 102
            }
            TileCheckmark {
                visible: tile.isStatus && !tile.isWarning
                x: -7; y: 8
            }
        }
    }

    Row {
        id: buttons
        visible: !tile.isStatus
        anchors.right: parent.right; anchors.bottom: parent.bottom
        anchors.rightMargin: 20; anchors.bottomMargin: 20
        height: 32
        spacing: 8
        PillButton {
            anchors.verticalCenter: parent.verticalCenter
            kind: "secondary"; pillHeight: 32; horizontalPadding: 11.5; fontSize: 14.5
            text: qsTr("Review")
            onClicked: tile.flow.reviewTile(tile.index_)
        }
        // The action runs only while one of the tile's items is selected; the hover that shows
        // why it is disabled is watched around it, since a disabled button sees no pointer.
        Item {
            visible: tile.data_.hasAction === true
            anchors.verticalCenter: parent.verticalCenter
            width: action.width; height: action.height
            HoverHandler { id: actionHover }
            KitToolTip {
                visible: actionHover.hovered && (tile.data_.tooltip || "").length > 0
                placement: "below"
                text: tile.data_.tooltip || ""
            }
            PillButton {
                id: action
                enabled: tile.data_.selected === true
                kind: "primary"; pillHeight: 32; horizontalPadding: 11.5; fontSize: 14.5
                text: tile.data_.actionTitle || ""
                onClicked: tile.flow.runTile(tile.index_)
            }
        }
    }
}
