import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Sorvanto.ProtectionPane
import Sorvanto.Kit

// The real-time protection switches, their status line and the latest detection. Names and
// details come from outside and are shown as plain text.
ColumnLayout {
    id: view
    spacing: 8

    ProtectionMonitorControls { id: controls }

    Switch {
        objectName: "watchSwitch"
        // The same switch as in the scan settings' popover: a light handle, an accent track when on.
        palette.window: "#f2f2f7"
        palette.light: "#ffffff"
        palette.dark: "#5e5ce6"
        palette.midlight: "#4a4a55"
        palette.mid: "#3a3a44"
        text: qsTr("Watch for new threats")
        checked: controls.enabled
        onToggled: controls.enabled = checked
    }
    Switch {
        objectName: "notifySwitch"
        // The same switch as in the scan settings' popover: a light handle, an accent track when on.
        palette.window: "#f2f2f7"
        palette.light: "#ffffff"
        palette.dark: "#5e5ce6"
        palette.midlight: "#4a4a55"
        palette.mid: "#3a3a44"
        text: qsTr("Notify me about threats")
        enabled: controls.enabled
        checked: controls.notify
        onToggled: controls.notify = checked
    }
    Label {
        objectName: "monitorStatus"
        Layout.fillWidth: true
        text: controls.status
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: palette.placeholderText
    }
    RowLayout {
        objectName: "latestDetection"
        visible: controls.hasDetection
        Layout.fillWidth: true
        spacing: 8
        // A red shield for a threat, an orange diamond for something suspicious.
        Symbol {
            objectName: "detectionSymbol"
            Layout.alignment: Qt.AlignTop
            name: controls.detectionIsThreat ? "exclamationmark.shield.fill" : "questionmark.diamond"
            size: 16
            color: controls.detectionIsThreat ? Qt.rgba(1, 0.27, 0.23, 1) : Qt.rgba(1, 0.62, 0.04, 1)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Label {
                Layout.fillWidth: true
                text: controls.detectionName
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.pixelSize: 11
                font.weight: Font.Medium
            }
            Label {
                Layout.fillWidth: true
                text: controls.detectionDetail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 10
                color: palette.placeholderText
            }
            Label {
                text: qsTr("Scan to review it in Protection.")
                textFormat: Text.PlainText
                font.pixelSize: 10
                color: palette.placeholderText
            }
        }
    }
}
