import QtQuick
import Sorvanto.Kit

// A shortcut card: the module's badge beside a sentence, and a call-to-action button at the
// foot that tells `activated`.
DashboardCard {
    id: card
    // {module, symbol, text, cta, shape, iconTop, iconBottom}
    property var card: ({})
    signal activated()
    info: qsTr("A suggestion drawn from your recent scans and activity.")

    Column {
        x: 28
        width: parent.width - 56
        height: parent.height - 27
        spacing: 0
        // The badge and the sentence start below the information mark over the top-trailing
        // corner: centred on each other inside the row, not on a row that counts this space, so
        // a sentence of four lines never rises into the mark.
        Item { width: 1; height: 44 }
        Row {
            spacing: 18
            width: parent.width
            CategoryIcon {
                anchors.verticalCenter: parent.verticalCenter
                size: 58
                shape: card.card.shape || "roundedSquare"
                topColor: card.card.iconTop || "white"
                bottomColor: card.card.iconBottom || "white"
                symbol: card.card.symbol || ""
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 58 - 18
                text: card.card.text || ""
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                maximumLineCount: 4
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 14
                elide: Text.ElideRight
                color: Colors.white(0.85)
                font.family: Fonts.sans
                font.pixelSize: 16
            }
        }
        Item {
            width: 1
            height: Math.max(8, parent.height - y - 37)
        }
        PillButton {
            width: parent.width
            kind: "cta"
            pillHeight: 37
            horizontalPadding: 13
            fontSize: 16
            text: card.card.cta || ""
            onClicked: card.activated()
            contentItem: Item {
                Row {
                    anchors.centerIn: parent
                    spacing: 6
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.card.cta || ""
                        textFormat: Text.PlainText
                        color: "white"
                        font.family: Fonts.sans
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                    }
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "arrow.up.right"
                        size: 13
                    }
                }
            }
        }
    }
}
