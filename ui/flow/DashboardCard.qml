import QtQuick
import Sorvanto.Kit

// The frame of the My Activity cards: a glass card of corner radius 19 without hover, the
// content filling it, and the information mark over the top-trailing corner when asked for.
GlassCard {
    id: card

    property bool showsInfo: true

    cornerRadius: 19
    hoverable: false

    Symbol {
        visible: card.showsInfo
        x: card.width - 13 - width
        y: 13
        z: 2
        name: "info.circle.fill"
        size: 15
        color: Colors.white(0.7)
    }
}
