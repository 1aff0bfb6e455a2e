import QtQuick
import QtQuick.Shapes
import Sorvanto.Kit
import Sorvanto.Flow

// The capsule notice that Full Disk Access is missing: a yellow lock, one line of text (cut
// short, never wrapped, when room is scarce) and "Allow Access", which presents the permission
// setup through the permission centre. Always 34 points high; its width follows the content,
// up to `maximumWidth`. Whether it shows is the flow view's decision.
Item {
    id: banner

    // The permission centre.
    property var permissions: null
    property real maximumWidth: 10000
    readonly property var measures: FlowRules.banner

    implicitHeight: measures.height
    implicitWidth: Math.min(maximumWidth, row.naturalWidth + measures.leadingPadding + measures.trailingPadding)
    height: measures.height
    width: implicitWidth

    SmoothShape {
        anchors.fill: parent
        ShapePath {
            strokeColor: "transparent"
            fillColor: Qt.rgba(0, 0, 0, banner.measures.fillOpacity)
            PathSvg { path: Geometry.capsule(0, 0, banner.width, banner.height) }
        }
        ShapePath {
            strokeColor: "transparent"
            fillColor: Colors.white(banner.measures.strokeOpacity)
            fillRule: ShapePath.OddEvenFill
            PathSvg { path: Geometry.capsuleBorder(0, 0, banner.width, banner.height, 1) }
        }
    }

    Row {
        id: row
        readonly property real naturalWidth: lock.width + message.implicitWidth + button.width + 2 * spacing
        x: banner.measures.leadingPadding
        width: banner.width - banner.measures.leadingPadding - banner.measures.trailingPadding
        height: banner.height
        spacing: banner.measures.spacing

        Symbol {
            id: lock
            anchors.verticalCenter: parent.verticalCenter
            name: banner.measures.symbol
            size: banner.measures.symbolSize
            color: Colors.yellow1
        }
        Text {
            id: message
            objectName: "bannerMessage"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, row.width - lock.width - button.width - 2 * row.spacing)
            text: banner.measures.message
            textFormat: Text.PlainText
            color: Colors.white(banner.measures.textOpacity)
            font.family: Fonts.sans
            font.pixelSize: banner.measures.textSize
            maximumLineCount: 1
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
        }
        PillButton {
            id: button
            objectName: "allowAccess"
            anchors.verticalCenter: parent.verticalCenter
            kind: "primary"; pillHeight: 24; horizontalPadding: 13; fontSize: 12
            text: banner.measures.actionTitle
            onClicked: FlowRules.allowFullDiskAccess(banner.permissions)
        }
    }
}
