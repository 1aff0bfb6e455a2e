import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Sorvanto.ProtectionModule
import Sorvanto.ProtectionPane

// The Protection intro's scan configuration: which parts of the next scan run, what the scan
// depth means, and the real-time protection switches. Every switch writes its setting at once;
// nothing is saved when the popover closes.
Pane {
    id: view
    objectName: "protectionConfigure"
    padding: 18
    width: 300
    implicitWidth: 300
    background: null
    palette.windowText: "#f2f2f7"
    palette.text: "#f2f2f7"
    palette.placeholderText: "#a0a0ab"
    // The switches: a light handle, an accent track when on.
    palette.window: "#f2f2f7"
    palette.light: "#ffffff"
    palette.dark: "#5e5ce6"
    palette.midlight: "#4a4a55"
    palette.mid: "#3a3a44"

    ProtectionScanSettings { id: settings }

    contentItem: ColumnLayout {
        spacing: 12

        Label {
            text: qsTr("Scan Settings")
            color: view.palette.windowText
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
        Switch {
            objectName: "malwareSwitch"
            Layout.fillWidth: true
            text: qsTr("Malware Removal")
            checked: settings.malware
            onToggled: settings.malware = checked
        }
        Switch {
            objectName: "privacySwitch"
            Layout.fillWidth: true
            text: qsTr("Privacy Check")
            checked: settings.privacy
            onToggled: settings.privacy = checked
        }
        Switch {
            objectName: "permissionsSwitch"
            Layout.fillWidth: true
            text: qsTr("Application Permissions")
            checked: settings.permissions
            onToggled: settings.permissions = checked
        }
        Label {
            objectName: "depthDescription"
            Layout.fillWidth: true
            text: settings.depthDescription
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: view.palette.placeholderText
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: "#33ffffff"
        }
        Label {
            text: qsTr("Real-Time Protection")
            color: view.palette.windowText
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
        ProtectionMonitorControlsView {
            Layout.fillWidth: true
        }
    }
}
