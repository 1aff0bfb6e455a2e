import QtQuick
import Sorvanto.Manager

// The review pane of similar pictures, in place of the item column: the Select menu over the
// group's pictures, a strip of ticked thumbnails, and a large preview of the focused picture.
// The ticks are the controller's selection; the focus is the manager screen's focused item.
Item {
    id: root

    property var controller: null
    property var screen: null

    objectName: "similarImages"
    clip: true

    SimilarImagesView {
        id: pane
        controller: root.controller
        screen: root.screen
    }

    SelectionControl {
        id: select
        x: 12
        y: 31
        screen: pane
    }

    Row {
        x: 12
        y: select.y + select.height + 20
        width: parent.width - 12
        height: parent.height - y
        spacing: 4

        ListView {
            id: strip
            objectName: "similarStrip"
            width: 86
            height: parent.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: pane.thumbs
            delegate: SimilarThumb {
                onFocusRequested: pane.focus(itemID)
                onToggleRequested: pane.toggle(itemID)
            }
        }

        SimilarPreview {
            visible: pane.hasPreview
            width: 405
            height: parent.height - 20
            pane: pane
        }
    }
}
