import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Sorvanto.Kit
import Sorvanto.CheckupPane

// The Checkup pane of Settings: which tasks a Checkup runs, in two sections, and whether
// applications quit for a cleaning are opened again afterwards.
ScrollView {
    id: pane
    objectName: "checkupSettings"
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
    contentWidth: availableWidth

    readonly property color textColor: Qt.rgba(221 / 255, 221 / 255, 221 / 255, 1)
    readonly property color secondaryColor: Qt.rgba(190 / 255, 200 / 255, 226 / 255, 1)
    palette.windowText: textColor

    CheckupSettings { id: settings }

    // Toggles take the Settings window's checkbox look.
    component Toggle: CheckboxRow {}

    ColumnLayout {
        x: 24
        y: 24
        width: pane.availableWidth - 48
        spacing: 18

        Label {
            text: qsTr("Checkup tasks")
            color: pane.textColor
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "allOffWarning"
            visible: settings.allOff
            text: qsTr("Every task is off, so Checkup has nothing to scan.")
            font.pixelSize: 12
            color: "orange"
        }
        Repeater {
            model: settings.sections
            ColumnLayout {
                required property var modelData
                spacing: 9
                Label {
                    text: modelData.title
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: pane.secondaryColor
                }
                Repeater {
                    model: modelData.tasks
                    Toggle {
                        required property var modelData
                        objectName: "task_" + modelData.raw
                        text: modelData.title
                        checked: modelData.on
                        onToggled: settings.setTaskEnabled(modelData.raw, checked)
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(1, 1, 1, 0.12) }
        Toggle {
            objectName: "reopenApps"
            text: qsTr("Reopen apps that were quit for cleaning")
            checked: settings.reopenApps
            onToggled: settings.reopenApps = checked
        }
        Item { height: 24; width: 1 }
    }
}
