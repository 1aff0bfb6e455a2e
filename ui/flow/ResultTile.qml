import QtQuick
import QtQuick.Controls
import Sorvanto.Kit
import Sorvanto.Flow

// One highlight of the scan: its title and description, its artwork, and "Review" with the
// highlight's own action.
Item {
    id: tile

    property FlowScreen flow
    property var data_
    property int index_: 0
    readonly property bool tall: data_.tall

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Colors.white(hover.hovered ? 0.13 : 0.10)
        Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }
        border.width: 1
        border.color: Colors.white(0.14)
    }
    HoverHandler { id: hover }

    Column {
        x: tile.data_.padLeading
        y: tile.data_.padTop
        width: tile.width - tile.data_.padLeading - tile.data_.padTrailing
        spacing: 8.2
        Text {
            width: parent.width
            text: tile.data_.title
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: "white"
            font.family: Fonts.sans
            font.pixelSize: Math.round(20.75)
            font.weight: Font.DemiBold
        }
        Text {
            visible: text.length > 0
            width: parent.width
            text: tile.data_.description
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            maximumLineCount: tile.data_.descriptionLines
            elide: Text.ElideRight
            color: Colors.white(0.75)
            font.family: Fonts.sans
            font.pixelSize: Math.round(16.5)
        }
    }

    Row {
        visible: !tile.tall
        anchors.top: parent.top; anchors.right: parent.right
        anchors.topMargin: 15; anchors.rightMargin: 15
        spacing: 6
        Repeater {
            model: tile.data_.icons
            TileGroupIcon { icon: modelData; theme: tile.flow.theme; size: 54 }
        }
    }

    Item {
        visible: tile.tall && tile.data_.icons.length > 0
        anchors.centerIn: parent
        width: 102; height: 102
        Repeater {
            model: tile.data_.icons.length > 1 ? tile.data_.icons.slice(1) : []
            TileGroupIcon {
                icon: modelData; theme: tile.flow.theme; size: 54
                x: (102 - 54) / 2 + (index === 0 ? -108 : 108); y: (102 - 54) / 2
            }
        }
        TileGroupIcon {
            icon: tile.data_.icons.length > 0 ? tile.data_.icons[0] : ({ kind: "symbol", value: "" })
            theme: tile.flow.theme; size: 102
        }
        Rectangle {
            visible: tile.data_.isStatus
            x: -7; y: 8; width: 38; height: 38; radius: 19
            color: "white"
            Symbol { anchors.centerIn: parent; name: "checkmark"; size: 17; color: Qt.rgba(43 / 255, 178 / 255, 76 / 255, 1) }
        }
    }

    Row {
        visible: !tile.data_.isStatus
        anchors.right: parent.right; anchors.bottom: parent.bottom
        anchors.rightMargin: 20; anchors.bottomMargin: 20
        height: 32
        spacing: 8
        PillButton {
            kind: "secondary"; pillHeight: 32; horizontalPadding: 11.5; fontSize: 14.5
            text: qsTr("Review")
            onClicked: tile.flow.reviewTile(tile.index_)
        }
        PillButton {
            visible: tile.data_.hasAction
            enabled: tile.data_.selected
            kind: "primary"; pillHeight: 32; horizontalPadding: 11.5; fontSize: 14.5
            text: tile.data_.actionTitle
            ToolTip.visible: hovered && tile.data_.tooltip.length > 0
            ToolTip.text: tile.data_.tooltip
            onClicked: tile.flow.runTile(tile.index_)
        }
    }
}
