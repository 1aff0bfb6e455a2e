import QtQuick
import QtQuick.Controls.Basic
import Sorvanto.Kit
import Sorvanto.Manager

// The badge of an item recommended by smart selection. `help` is its tooltip.
Rectangle {
    id: badge

    property string help: qsTr("Recommended by Smart Select")

    implicitWidth: 24
    implicitHeight: 24
    radius: 6
    antialiasing: true
    color: ManagerPalette.controlFill

    Symbol {
        anchors.centerIn: parent
        name: "sparkle"
        size: 11
        weight: Font.Bold
        color: ManagerPalette.accent
    }

    HoverHandler { id: hover }
    KitToolTip {
        visible: hover.hovered && badge.opacity > 0
        delay: 600
        placement: "below"
        text: badge.help
    }
}
