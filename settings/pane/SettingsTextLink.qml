import QtQuick
import Sorvanto.Settings
import QtQuick.Controls

// A text button drawn as a link.
AbstractButton {
    id: link
    padding: 0
    opacity: enabled ? 1.0 : 0.45
    contentItem: Text {
        text: link.text
        font.pixelSize: 13
        font.weight: Font.Medium
        color: SettingsStyle.link
        textFormat: Text.PlainText
    }
    background: Item {}
}
