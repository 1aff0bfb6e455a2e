import QtQuick
import Sorvanto.Kit

// The slim scroll indicator of a list view, over its trailing edge.
Item {
    id: indicator

    property Flickable flickable: null
    property real trackTopInset: 8
    property real trackBottomInset: 8
    property real trackTrailingInset: 5
    property color trackColor: "transparent"
    property color thumbColor: Colors.textTertiary
    readonly property var look: flickable
        ? Kit.overlayIndicator(flickable.height, flickable.contentHeight, flickable.contentY,
                               trackTopInset, trackBottomInset, trackTrailingInset)
        : ({ visible: false })

    enabled: false
    visible: look.visible === true
    width: 7
    height: look.trackLength || 0
    x: flickable ? flickable.x + flickable.width - trackTrailingInset - width : 0
    y: flickable ? flickable.y + trackTopInset : 0

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: indicator.trackColor
    }
    Rectangle {
        width: parent.width
        height: indicator.look.thumbLength || 0
        y: indicator.look.thumbOffset || 0
        radius: width / 2
        color: indicator.thumbColor
    }
}
