import QtQuick
import "PanelStyle.js" as Style

// A small action link on a tile ("Free Up"); dimmed and inert while its action runs.
Text {
    id: link

    signal activated()
    property bool working: false

    leftPadding: 7
    rightPadding: 7
    topPadding: 4
    bottomPadding: 4
    font.pixelSize: 13
    font.bold: true
    color: Style.action
    opacity: working ? 0.5 : 1
    MouseArea {
        anchors.fill: parent
        enabled: !link.working
        onClicked: link.activated()
    }
}
