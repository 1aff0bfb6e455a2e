import QtQuick
import Sorvanto.Kit
import Sorvanto.Flow

// The scanning screen: the busy hero, the scanning title, where the scan looks and the percentage.
HeroStatusLayout {
    id: scanning

    property FlowScreen flow

    hero: Component { BusyHero { flow: scanning.flow } }
    column: Component {
        Column {
            spacing: 14
            Text {
                text: scanning.flow.scanningTitle
                textFormat: Text.PlainText
                color: "white"
                font.family: Fonts.sans
                font.pixelSize: 36
            }
            Column {
                spacing: 4
                visible: opacity > 0
                opacity: scanning.flow.progressDetail.length > 0 ? 1 : 0
                height: opacity > 0 ? implicitHeight : 0
                Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                Text {
                    text: qsTr("Looking in")
                    color: Colors.white(0.6)
                    font.family: Fonts.sans
                    font.pixelSize: 14
                    font.weight: Font.Medium
                }
                Text {
                    width: Math.min(400, implicitWidth)
                    text: scanning.flow.progressDetail
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    color: Colors.white(0.75)
                    font.family: Fonts.sans
                    font.pixelSize: 14
                }
            }
            Text {
                text: scanning.flow.percentText
                color: scanning.flow.theme.ring
                font.family: Fonts.tabular
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
        }
    }
}
