import QtQuick
import Sorvanto.Settings

Text {
    width: 452
    font.pixelSize: 12
    color: SettingsStyle.secondary
    lineHeightMode: Text.FixedHeight
    lineHeight: font.pixelSize * 1.2 + 3.3
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
}
