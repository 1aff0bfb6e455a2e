import QtQuick
import Sorvanto.Kit

// The last-30-days line under a card's figure: an upward triangle and the text, in the
// up-trend green whatever the figure.
Row {
    property string text
    spacing: 4
    Symbol {
        anchors.verticalCenter: parent.verticalCenter
        name: "arrowtriangle.up.fill"
        size: 8
        color: Colors.upTrend
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: parent.text
        textFormat: Text.PlainText
        color: Colors.upTrend
        font.family: Fonts.sans
        font.pixelSize: 14
        font.weight: Font.Medium
    }
}
