import QtQuick
import Sorvanto.Kit
import Sorvanto.Flow

// My Activity: the title and the first-launch date, the health card with the recommendations
// under it on the left, and on the right the storage-cleaned and time-saved cards over the two
// shortcut cards. Every card reads the one snapshot of `screen`; the buttons only select a
// module through the application state.
Item {
    id: view

    // The application state (its select(module)); set by the window's content loader.
    property var appState: null
    property ActivityScreen screen: ActivityScreen {}
    readonly property var snapshot: screen.snapshot

    function select(module) {
        if (view.appState)
            view.appState.select(module)
    }

    Column {
        x: 49
        width: view.width - 49 - 48
        spacing: 0

        // Header.
        Item {
            width: parent.width
            height: 56 + title.height
            Text {
                id: title
                y: 56
                text: qsTr("My Activity")
                textFormat: Text.PlainText
                color: "white"
                font.family: Fonts.sans
                font.pixelSize: 45
            }
            Text {
                anchors.right: parent.right
                anchors.baseline: title.baseline
                text: view.snapshot.since || ""
                textFormat: Text.PlainText
                color: Colors.white(0.7)
                font.family: Fonts.sans
                font.pixelSize: 14
            }
        }

        Row {
            topPadding: 20
            spacing: 16

            Column {
                spacing: 0
                HealthCard {
                    width: 336.122
                    height: 303
                    snapshot: view.snapshot
                }
                RecommendationsStack {
                    topPadding: 34
                    snapshot: view.snapshot
                    onChosen: module => view.select(module)
                }
            }

            Column {
                spacing: 16
                readonly property real cardWidth: (view.width - 49 - 48 - 336.122 - 16 - 15) / 2
                Row {
                    spacing: 15
                    StorageCleanedCard {
                        width: parent.parent.cardWidth
                        height: 303
                        snapshot: view.snapshot
                        screen: view.screen
                    }
                    TimeSavedCard {
                        width: parent.parent.cardWidth
                        height: 303
                        snapshot: view.snapshot
                        screen: view.screen
                    }
                }
                Row {
                    spacing: 15
                    Repeater {
                        model: view.snapshot.shortcuts || []
                        ActionCard {
                            required property var modelData
                            width: parent.parent.cardWidth
                            height: 219
                            card: modelData
                            onActivated: view.select(modelData.module)
                        }
                    }
                }
            }
        }
    }
}
