import QtQuick
import Sorvanto.Settings

Text { font.pixelSize: 15; font.weight: Font.DemiBold; color: SettingsStyle.text; textFormat: Text.PlainText }
