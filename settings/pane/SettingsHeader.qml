import QtQuick
import Sorvanto.Settings

Text { font.pixelSize: 14; font.weight: Font.DemiBold; color: SettingsStyle.text; textFormat: Text.PlainText }
