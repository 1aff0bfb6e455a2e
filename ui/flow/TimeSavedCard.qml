import QtQuick
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit
import Sorvanto.Flow

// How much time the application has saved: the total, the last 30 days, the curve of the
// savings behind, and the saving of every activity.
DashboardCard {
    id: card
    property var snapshot: ({})
    property ActivityScreen screen: null
    info: qsTr("The time Sorvanto's scans and cleanups have saved you, by activity, in all and in the last 30 days.")

    Item {
        anchors.fill: parent
        clip: true

        TimeCurve {
            x: 50
            y: 46
            width: 190
            height: 96
            screen: card.screen
            revision: card.snapshot
        }

        Column {
            x: 26
            y: 33
            width: card.width - 52
            height: card.height - 33 - 22
            spacing: 0
            Text {
                text: qsTr("Total Time Saved")
                textFormat: Text.PlainText
                color: Colors.white(0.75)
                font.family: Fonts.sans
                font.pixelSize: 16
            }
            Text {
                topPadding: 8
                text: card.snapshot.timeSavedTotal || ""
                textFormat: Text.PlainText
                color: "white"
                font.family: Fonts.sans
                font.pixelSize: 28
                font.weight: Font.DemiBold
            }
            TrendLabel {
                topPadding: 4
                text: card.snapshot.timeSavedLast30Days || ""
            }
            Item {
                width: 1
                height: Math.max(0, parent.height - y - heading.height - 12 - list.height)
            }
            Text {
                id: heading
                text: qsTr("Saved by Activity")
                textFormat: Text.PlainText
                color: Colors.white(0.75)
                font.family: Fonts.sans
                font.pixelSize: 16
            }
            Item { width: 1; height: 12 }
            // Every activity's row shows: together they make the total above.
            Column {
                id: list
                objectName: "timeSavedRows"
                width: parent.width
                spacing: 5
                height: implicitHeight
                clip: true
                // Faded at the foot only where the card is too short for every row.
                layer.enabled: list.y + list.implicitHeight > list.parent.height
                layer.effect: Effects.OpacityMask {
                    maskSource: Rectangle {
                        width: list.width
                        height: list.height
                        gradient: Gradient {
                            GradientStop { position: 0.7; color: Qt.rgba(1, 1, 1, 1) }
                            GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0.3) }
                        }
                    }
                }
                Repeater {
                    model: card.snapshot.timeSaved || []
                    Item {
                        required property var modelData
                        objectName: "timeSavedRow"
                        width: list.width
                        height: 17
                        Text {
                            width: parent.width - saved.implicitWidth - 8
                            elide: Text.ElideRight
                            text: modelData.title
                            textFormat: Text.PlainText
                            color: Colors.white(0.8)
                            font.family: Fonts.sans
                            font.pixelSize: 14
                        }
                        Text {
                            id: saved
                            anchors.right: parent.right
                            text: modelData.text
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
}
