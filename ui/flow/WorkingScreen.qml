import QtQuick
import Sorvanto.Kit
import Sorvanto.Flow

// The working screen: the busy hero beside the working title and what is being done.
HeroStatusLayout {
    id: working

    property FlowScreen flow

    hero: Component { BusyHero { flow: working.flow } }
    column: Component {
        Column {
            spacing: 14
            Text {
                text: working.flow.workingTitle
                textFormat: Text.PlainText
                color: "white"
                font.family: Fonts.sans
                font.pixelSize: 36
            }
            Text {
                width: Math.min(400, implicitWidth)
                text: working.flow.progressDetail
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                color: Colors.white(0.7)
                font.family: Fonts.sans
                font.pixelSize: 15
            }
        }
    }
}
