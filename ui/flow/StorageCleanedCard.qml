import QtQuick
import Sorvanto.Kit
import Sorvanto.Flow

// What the application has cleaned so far: the total, the last 30 days, a bar of the three
// kinds of storage in proportion and their legend.
DashboardCard {
    id: card
    property var snapshot: ({})
    property ActivityScreen screen: null
    info: qsTr("The space Sorvanto's cleanups have freed on this computer, in all and in the last 30 days.")

    Column {
        x: 26
        y: 33
        width: card.width - 52
        height: card.height - 33 - 26
        spacing: 0
        Text {
            text: qsTr("Local Storage Cleaned")
            textFormat: Text.PlainText
            color: Colors.white(0.75)
            font.family: Fonts.sans
            font.pixelSize: 16
        }
        Text {
            topPadding: 8
            text: card.snapshot.cleanedTotal || ""
            textFormat: Text.PlainText
            color: "white"
            font.family: Fonts.sans
            font.pixelSize: 28
            font.weight: Font.DemiBold
        }
        TrendLabel {
            topPadding: 4
            text: card.snapshot.cleanedLast30Days || ""
        }
        Item {
            width: 1
            height: parent.height - y - 30 - 20 - legend.height
        }
        SegmentedBar {
            width: parent.width
            height: 30
            // Worked out again when the width or the snapshot changes.
            segments: {
                card.snapshot
                return card.screen ? card.screen.storageSegments(width) : []
            }
        }
        Item { width: 1; height: 20 }
        Column {
            id: legend
            width: parent.width
            spacing: 9
            Repeater {
                model: card.snapshot.storageRows || []
                Item {
                    required property var modelData
                    width: legend.width
                    height: 18
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 7
                        height: 7
                        radius: 3.5
                        color: modelData.color
                    }
                    Text {
                        x: 17
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.title
                        textFormat: Text.PlainText
                        color: Colors.white(0.8)
                        font.family: Fonts.sans
                        font.pixelSize: 14
                    }
                    Text {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.size
                        textFormat: Text.PlainText
                        color: "white"
                        font.family: Fonts.sans
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }
                }
            }
        }
    }
}
