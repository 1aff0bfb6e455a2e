import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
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

    // A compact checkbox: a 16-point box, filled and ticked when on.
    component Toggle: CheckBox {
        id: toggle
        padding: 0
        spacing: 8
        font.pixelSize: 13
        indicator: Rectangle {
            x: toggle.leftPadding
            y: (toggle.height - height) / 2
            implicitWidth: 16
            implicitHeight: 16
            radius: 4
            color: toggle.checked ? Qt.rgba(0.36, 0.52, 1, 1) : Qt.rgba(1, 1, 1, 0.12)
            border.width: toggle.checked ? 0 : 1
            border.color: Qt.rgba(1, 1, 1, 0.3)
            Text {
                anchors.centerIn: parent
                visible: toggle.checked
                text: "\u2713"
                font.pixelSize: 12
                font.bold: true
                color: "white"
            }
        }
        contentItem: Text {
            leftPadding: toggle.indicator.width + toggle.spacing
            verticalAlignment: Text.AlignVCenter
            text: toggle.text
            font: toggle.font
            color: pane.textColor
        }
    }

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
