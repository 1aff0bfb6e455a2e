import QtQuick
import Sorvanto.Settings

Rectangle { width: 463; height: 1; color: SettingsStyle.divider }
