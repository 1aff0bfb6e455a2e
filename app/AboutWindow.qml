import QtQuick
import QtQuick.Window
import Sorvanto.Kit
import Sorvanto.App

// The application's About panel: its badge, name and version.
Window {
    id: window

    width: 300
    height: 230
    minimumWidth: 300
    maximumWidth: 300
    minimumHeight: 230
    maximumHeight: 230
    visible: false
    title: qsTr("About Sorvanto")
    color: Colors.surfaceTop

    Column {
        anchors.centerIn: parent
        spacing: 12

        CategoryIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 72
            shape: "roundedSquare"
            topColor: Shell.theme("checkup").iconTop
            bottomColor: Shell.theme("checkup").iconBottom
            symbol: "sparkles"
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Sorvanto"
            textFormat: Text.PlainText
            color: Colors.textPrimary
            font.family: Fonts.sans
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Version %1").arg(Qt.application.version)
            textFormat: Text.PlainText
            color: Colors.textSecondary
            font.family: Fonts.sans
            font.pixelSize: 12
        }
    }

    Shortcut { sequence: StandardKey.Close; onActivated: window.close() }
}
