import QtQuick
import Sorvanto.Kit
import Sorvanto.Flow

// After a scan that found nothing: the hero with a success badge, the empty texts, "Scan Again".
HeroStatusLayout {
    id: empty

    property FlowScreen flow

    hero: Component {
        Item {
            width: FlowRules.hero.frameWidth
            height: FlowRules.hero.frameHeight
            HeroView { anchors.fill: parent; module: empty.flow ? empty.flow.module : ""; scale_: 0.86 }
            CompletionBadge { visible: !empty.flow || !empty.flow.emptyForAReason; success: true; anchors.right: parent.right; anchors.bottom: parent.bottom; anchors.rightMargin: 40; anchors.bottomMargin: 10 }
        }
    }
    column: Component {
        Column {
            spacing: 14
            Text { width: parent.width; wrapMode: Text.WordWrap; text: empty.flow.emptyTitle; textFormat: Text.PlainText; color: "white"; font.family: Fonts.sans; font.pixelSize: 36 }
            Text {
                width: parent.width
                text: empty.flow.emptySubtitle
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: Colors.white(0.7)
                font.family: Fonts.sans
                font.pixelSize: 17
            }
            Item {
                width: 1; height: 14 + scanAgain.height
                PillButton {
                    id: scanAgain
                    y: 14
                    kind: "glass"; pillHeight: 36; horizontalPadding: 13; fontSize: 15
                    text: qsTr("Scan Again")
                    onClicked: empty.flow.startScan()
                }
            }
        }
    }
}
