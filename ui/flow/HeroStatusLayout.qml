import QtQuick
import Sorvanto.Flow

// A hero in the left half beside a status column starting at the middle, both centred in the
// area's top part; the bottom 100 points stay free for the big action button.
Item {
    id: layout

    property Component hero
    property Component column

    Item {
        width: layout.width / 2
        height: layout.height - 100
        Loader { anchors.centerIn: parent; sourceComponent: layout.hero }
    }
    Item {
        x: layout.width / 2
        width: layout.width / 2 - 40
        height: layout.height - 100
        Loader {
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: -6
            width: parent.width
            sourceComponent: layout.column
        }
    }
}
