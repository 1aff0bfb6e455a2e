import QtQuick
import Sorvanto.Sheets

// The running-apps sheet attached to a window: the window's content is dimmed and takes no
// input, and the sheet comes down from the top edge, centred.
Item {
    id: overlay

    required property QtObject view

    anchors.fill: parent
    z: 1000

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.35)
        opacity: sheet.y >= 0 ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
    }
    // Everything under the sheet is out of reach while it shows.
    MouseArea { anchors.fill: parent; hoverEnabled: true; acceptedButtons: Qt.AllButtons; onWheel: (wheel) => wheel.accepted = true }

    RunningAppsSheet {
        id: sheet
        view: overlay.view
        x: Math.round((overlay.width - width) / 2)
        y: -height - 20
        Component.onCompleted: y = 28
        Behavior on y { NumberAnimation { duration: 280; easing.type: Easing.OutCubic } }
    }
}
