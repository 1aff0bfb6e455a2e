import QtQuick
import Sorvanto.Settings

// Explanatory copy under a control; wraps at its width, never truncates.
Text {
    font.pixelSize: 12
    font.weight: Font.Medium
    color: SettingsStyle.secondary
    lineHeightMode: Text.FixedHeight
    lineHeight: font.pixelSize * 1.2 + 2.7
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
}
