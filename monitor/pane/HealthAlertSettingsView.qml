import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Sorvanto.Kit
import Sorvanto.HealthAlertsPane

// The health alerts' settings: three titled sections, "General", "Watch for" and "Snoozed".
// Every control writes its setting at once; the snooze count is taken again each time the pane
// is shown.
Pane {
    id: pane
    padding: 0
    background: null

    readonly property color textColor: Qt.rgba(221 / 255, 221 / 255, 221 / 255, 1)
    readonly property color secondaryColor: Qt.rgba(190 / 255, 200 / 255, 226 / 255, 1)
    palette.windowText: textColor

    HealthAlertSettings { id: settings }

    onVisibleChanged: if (visible) settings.refresh()

    // A title 164 wide beside its controls.
    component Section: RowLayout {
        property alias title: heading.text
        default property alias content: column.data
        spacing: 0
        Text {
            id: heading
            Layout.preferredWidth: 164
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: -2
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Qt.rgba(221 / 255, 221 / 255, 221 / 255, 1)
        }
        ColumnLayout {
            id: column
            Layout.alignment: Qt.AlignTop
            spacing: 10
        }
    }

    // Toggles take the Settings window's checkbox look.
    component Toggle: CheckboxRow {}

    component Note: Text {
        Layout.preferredWidth: 456
        wrapMode: Text.Wrap
        font.pixelSize: 12
        font.weight: Font.Medium
        color: Qt.rgba(190 / 255, 200 / 255, 226 / 255, 1)
    }

    // The choices' labels are the model; `values` holds their numbers in the same order.
    component Threshold: ComboBox {
        property var values: []
        property int value
        signal chosen(int gigabytes)
        currentIndex: values.indexOf(value)
        implicitContentWidthPolicy: ComboBox.WidestText
        implicitHeight: 26
        font.pixelSize: 13
        onActivated: index => chosen(values[index])
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.leftMargin: 40
        anchors.topMargin: 40
        spacing: 28

        Section {
            title: qsTr("General")
            Toggle {
                objectName: "enabledToggle"
                text: qsTr("Alert me about my computer's health")
                checked: settings.enabled
                onToggled: settings.enabled = checked
            }
            Note {
                text: qsTr("Checked while Sorvanto runs. Each problem is reported at most once a day, and a notification's Snooze buttons quiet it for longer.")
            }
        }

        Section {
            title: qsTr("Watch for")
            ColumnLayout {
                objectName: "watchFor"
                enabled: settings.enabled
                spacing: 14
                RowLayout {
                    spacing: 14
                    Toggle {
                        objectName: "lowDiskToggle"
                        text: qsTr("Low disk space, under")
                        checked: settings.lowDisk
                        onToggled: settings.lowDisk = checked
                    }
                    Threshold {
                        objectName: "lowDiskPicker"
                        enabled: settings.lowDisk
                        model: settings.lowDiskLabels
                        values: settings.lowDiskChoices
                        value: settings.lowDiskGB
                        onChosen: gigabytes => settings.lowDiskGB = gigabytes
                    }
                }
                RowLayout {
                    spacing: 14
                    Toggle {
                        objectName: "trashToggle"
                        text: qsTr("Trash larger than")
                        checked: settings.trash
                        onToggled: settings.trash = checked
                    }
                    Threshold {
                        objectName: "trashPicker"
                        enabled: settings.trash
                        model: settings.trashLabels
                        values: settings.trashChoices
                        value: settings.trashGB
                        onChosen: gigabytes => settings.trashGB = gigabytes
                    }
                }
                Toggle {
                    objectName: "externalDiskToggle"
                    text: qsTr("External disks more than 75% full")
                    checked: settings.externalDisk
                    onToggled: settings.externalDisk = checked
                }
                Toggle {
                    objectName: "heavyMemoryToggle"
                    text: qsTr("Memory running low, and which apps use the most")
                    checked: settings.heavyMemory
                    onToggled: settings.heavyMemory = checked
                }
                Toggle {
                    objectName: "hungAppsToggle"
                    text: qsTr("Apps that stop responding")
                    checked: settings.hungApps
                    onToggled: settings.hungApps = checked
                }
                Note {
                    objectName: "hungAppsNote"
                    visible: !settings.canDetectHungApps
                    text: qsTr("This computer cannot report unresponsive apps without extra permissions, so this alert stays quiet.")
                }
            }
        }

        Section {
            title: qsTr("Snoozed")
            RowLayout {
                spacing: 14
                Text {
                    objectName: "snoozedText"
                    text: settings.snoozedText
                    font.pixelSize: 14
                    color: pane.textColor
                }
                Button {
                    objectName: "showAgainButton"
                    visible: settings.snoozedCount >= 1
                    text: qsTr("Show Them Again")
                    implicitHeight: 24
                    leftPadding: 13
                    rightPadding: 13
                    topPadding: 0
                    bottomPadding: 0
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    contentItem: Text {
                        text: parent.text
                        font: parent.font
                        color: Qt.rgba(221 / 255, 221 / 255, 221 / 255, 1)
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: height / 2
                        color: parent.down ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(1, 1, 1, 0.14)
                    }
                    onClicked: settings.showSnoozedAgain()
                }
            }
        }
    }
}
