import QtQuick
import QtQuick.Window
import Sorvanto.Sheets

// The running-apps sheet as a floating panel of its own, above other windows, moved by dragging
// its background; it has no close, minimise or resize control.
Window {
    id: panel

    required property QtObject view

    width: sheet.width
    height: sheet.height
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: "transparent"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    title: panel.view.title

    MouseArea {
        anchors.fill: parent
        onPressed: panel.startSystemMove()
    }

    RunningAppsSheet {
        id: sheet
        view: panel.view
    }
}
