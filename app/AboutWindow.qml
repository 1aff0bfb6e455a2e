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

        // The application's own icon, the picture its menu entry shows.
        Image {
            objectName: "aboutIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 72
            height: 72
            sourceSize: Qt.size(144, 144)
            source: "qrc:/sorvanto/app/AppIcon.svg"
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

    Shortcut { sequences: [StandardKey.Close, "Escape"]; onActivated: window.close() }
}
