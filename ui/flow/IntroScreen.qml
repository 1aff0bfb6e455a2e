import QtQuick
import Sorvanto.Kit
import Sorvanto.Flow

// A module's screen before its scan: the hero beside the module's title, promise and features.
HeroStatusLayout {
    id: intro

    property FlowScreen flow

    hero: Component {
        HeroView { theme: intro.flow.theme; symbol: intro.flow.heroSymbol; scale_: 1 }
    }
    column: Component {
        Column {
            spacing: 14
            Text {
                width: parent.width
                text: intro.flow.intro.title || ""
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: "white"
                font.family: Fonts.sans
                font.pixelSize: 36
            }
            Text {
                width: parent.width
                text: intro.flow.intro.subtitle || ""
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: Colors.white(0.7)
                font.family: Fonts.sans
                font.pixelSize: 17
            }
            Column {
                topPadding: 8
                spacing: 12
                Repeater {
                    model: intro.flow.intro.features || []
                    Row {
                        spacing: 12
                        Symbol { name: modelData.symbol; size: 18; color: intro.flow.theme.ring; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            text: modelData.title
                            textFormat: Text.PlainText
                            color: Colors.white(0.85)
                            font.family: Fonts.sans
                            font.pixelSize: 15
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }
        }
    }
}
