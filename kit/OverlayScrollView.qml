import QtQuick
import Sorvanto.Kit

// A vertical scroll view for the dark screens: no system scroll bars, but a slim capsule
// indicator in the screen's colours over the content's trailing edge. Its content is laid out
// by the caller at the view's width; `offset` follows the scroll position (how far the content's
// top has moved above the view's top).
Item {
    id: view

    property real trackTopInset: 12
    property real trackBottomInset: 12
    property real trackTrailingInset: 19
    property color trackColor: Colors.white(0.07)
    property color thumbColor: Colors.white(0.32)
    property real offset: 0
    default property alias content: column.data
    readonly property alias flickable: flick
    readonly property var indicator: Kit.overlayIndicator(height, flick.contentHeight, flick.contentY,
                                                          trackTopInset, trackBottomInset, trackTrailingInset)

    Flickable {
        id: flick
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: column.height
        boundsBehavior: Flickable.DragAndOvershootBounds
        onContentYChanged: if (view.offset !== contentY) view.offset = contentY

        Item {
            id: column
            width: flick.width
            height: childrenRect.y + childrenRect.height
        }
    }

    Item {
        id: track
        objectName: "indicator"
        enabled: false
        visible: view.indicator.visible
        width: 7
        height: view.indicator.trackLength
        x: view.width - view.trackTrailingInset - width
        y: view.trackTopInset

        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: view.trackColor
        }
        Rectangle {
            objectName: "thumb"
            width: parent.width
            height: view.indicator.thumbLength
            y: view.indicator.thumbOffset
            radius: width / 2
            color: view.thumbColor
        }
    }
}
