import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit
import Sorvanto.Manager

// One cell of the similar-pictures strip: the square picture with its tick box, the best-copy
// mark, and the highlight of the focused picture. A click on the cell focuses the picture; a
// click on the tick box flips its selection and leaves the focus where it is.
Item {
    id: cell

    // Roles of SimilarImagesView.thumbs.
    required property string itemID
    required property string path
    required property bool checked
    required property bool focused
    required property bool recommended
    required property string tickName

    signal focusRequested()
    signal toggleRequested()

    objectName: "similar-thumb:" + itemID
    width: 86
    height: 62
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTr("Show Details")
    Accessible.onPressAction: cell.focusRequested()

    MouseArea {
        anchors.fill: parent
        onClicked: cell.focusRequested()
    }

    Rectangle {
        objectName: "focusHighlight"
        visible: cell.focused
        x: 13
        y: 1
        width: 60
        height: 60
        radius: 10
        antialiasing: true
        color: ManagerPalette.selectedRow
        border.width: 2
        border.color: ManagerPalette.accent
    }

    Item {
        x: 17
        y: 5
        width: 52
        height: 52
        FileThumbnail {
            id: picture
            anchors.fill: parent
            path: cell.path
            maxPixel: 160
            square: true
            visible: false
        }
        Rectangle {
            id: corners
            anchors.fill: parent
            radius: 6
            visible: false
        }
        Effects.OpacityMask {
            anchors.fill: parent
            source: picture
            maskSource: corners
        }
    }

    Rectangle {
        objectName: "tickBox"
        x: 22
        y: 10
        width: 16
        height: 16
        radius: 4
        antialiasing: true
        color: cell.checked ? ManagerPalette.checkbox : Qt.rgba(1, 1, 1, 0.35)
        border.width: 1.5
        border.color: "white"
        Accessible.role: Accessible.CheckBox
        Accessible.name: cell.tickName
        Accessible.checked: cell.checked
        Accessible.onPressAction: cell.toggleRequested()
        Symbol {
            anchors.centerIn: parent
            visible: cell.checked
            name: "checkmark"
            size: 10
            color: "white"
        }
        MouseArea {
            anchors.fill: parent
            onClicked: cell.toggleRequested()
        }
    }

    Rectangle {
        objectName: "bestMark"
        visible: cell.recommended
        x: 56.5
        y: 3.5
        width: 14
        height: 14
        radius: 7
        antialiasing: true
        color: Qt.rgba(29 / 255, 222 / 255, 31 / 255, 1)
        HoverHandler { id: markHover }
        KitToolTip {
            visible: markHover.hovered
            delay: 400
            placement: "below"
            text: qsTr("Best in group")
        }
    }
}
