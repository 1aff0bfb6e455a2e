import QtQuick
import Sorvanto.Kit
import Sorvanto.Flow

// After a run: the hero with a success or warning badge beside the summary of the run, its
// notes, "View Log" and, while something is left, "Review Remaining Items".
HeroStatusLayout {
    id: complete

    property FlowScreen flow
    readonly property var summary: flow && flow.complete ? flow.complete : ({})
    readonly property bool showingLog: logSheet.opened
    signal viewLog()

    // "View Log" shows the run's log as it is now; the sheet keeps that text while it is open.
    onViewLog: logSheet.show(flow ? flow.logText : "")

    CleanLogSheet { id: logSheet }

    hero: Component {
        Item {
            width: FlowRules.hero.frameWidth
            height: FlowRules.hero.frameHeight
            HeroView { anchors.fill: parent; module: complete.flow ? complete.flow.module : ""; scale_: 0.86 }
            CompletionBadge {
                success: complete.summary.success
                anchors.right: parent.right; anchors.bottom: parent.bottom
                anchors.rightMargin: 40; anchors.bottomMargin: 10
            }
        }
    }
    column: Component {
        Column {
            id: column
            spacing: 0
            Text {
                width: parent.width
                text: complete.summary.title
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: "white"
                font.family: Fonts.sans
                font.pixelSize: 36
            }
            Text {
                topPadding: 12
                width: parent.width
                text: complete.summary.outcome
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: Colors.white(0.75)
                font.family: Fonts.sans
                font.pixelSize: 18
            }
            Repeater {
                model: [
                    { text: complete.summary.deferredNote, warn: false },
                    { text: complete.summary.keptNote, warn: false },
                    { text: complete.summary.failureNote, warn: true },
                    { text: complete.summary.administratorNote, warn: true },
                    { text: complete.summary.reasonNote, warn: true }
                ]
                Text {
                    visible: (modelData.text || "").length > 0
                    topPadding: 8
                    width: column.width
                    text: modelData.text || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    color: modelData.warn ? Qt.rgba(1, 210 / 255, 122 / 255, 1) : Colors.white(0.75)
                    font.family: Fonts.sans
                    font.pixelSize: 14
                }
            }
            Item {
                width: parent.width
                height: 26 + 34
                Row {
                    y: 26
                    anchors.right: parent.right
                    spacing: 10
                    PillButton {
                        objectName: "viewLog"
                        kind: "glass"; pillHeight: 34; horizontalPadding: 13; fontSize: 14
                        text: qsTr("View Log")
                        onClicked: complete.viewLog()
                    }
                    PillButton {
                        visible: complete.summary.hasRemainingItems
                        kind: "glass"; pillHeight: 34; horizontalPadding: 13; fontSize: 14
                        text: qsTr("Review Remaining Items")
                        onClicked: complete.flow.reviewRemaining()
                    }
                }
            }
        }
    }
}
