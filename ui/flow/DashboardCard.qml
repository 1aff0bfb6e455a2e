import QtQuick
import Sorvanto.Kit

// The frame of the My Activity cards: a glass card of corner radius 19 without hover, the
// content filling it, and the information mark over the top-trailing corner when asked for.
GlassCard {
    id: card

    property bool showsInfo: info.length > 0
    // What the card shows and how it is counted, under its information mark.
    property string info: ""

    cornerRadius: 19
    hoverable: false

    InfoMark {
        visible: card.showsInfo
        x: card.width - 13 - width
        y: 13
        z: 2
        text: card.info
    }
}
