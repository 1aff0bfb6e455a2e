import QtQuick
import Sorvanto.Manager

// The options above an application's files: uninstall or reset with what a reset keeps, the
// reset-only choices, the note on files that match only by name, and the extensions with the
// cloud-sync confirmation. Each section shows only when it applies; with none, the block keeps
// its padding.
Item {
    id: options

    property var view: null

    implicitHeight: column.height + 24
    height: implicitHeight

    component Note: Text {
        width: column.width
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        color: ManagerPalette.secondaryText
    }

    component PreserveChoices: Column {
        spacing: 10
        width: column.width
        AppOptionCheckbox {
            width: parent.width
            text: qsTr("Preserve personal data and containers")
            checked: options.view.preservePersonalData
            onToggled: value => options.view.setPreserve("personalData", value)
        }
        AppOptionCheckbox {
            width: parent.width
            text: qsTr("Preserve support data")
            checked: options.view.preserveSupportData
            onToggled: value => options.view.setPreserve("supportData", value)
        }
        AppOptionCheckbox {
            width: parent.width
            text: qsTr("Preserve preferences")
            checked: options.view.preservePreferences
            onToggled: value => options.view.setPreserve("preferences", value)
        }
    }

    Column {
        id: column
        x: 66
        y: 12
        width: Math.max(0, options.width - 66 - 30)
        spacing: 10

        // Uninstall or reset.
        AppOptionCheckbox {
            visible: options.view.showsResetSwitch
            width: column.width
            identifier: options.view.resetSwitchID
            text: qsTr("Reset App \u2014 keep the application")
            checked: options.view.resetOn
            onToggled: value => options.view.setResetMode(value)
        }
        Note {
            visible: options.view.showsResetSwitch && options.view.resetOn
            text: qsTr("Caches are selected first. Choose which other data to preserve.")
        }
        Loader {
            active: options.view.showsResetSwitch && options.view.resetOn
            visible: active
            sourceComponent: PreserveChoices {}
        }
        Note {
            visible: options.view.showsResetSwitch && options.view.resetOn
            text: qsTr("Support folders can contain personal files. To remove them, turn off both personal-data and support-data preservation.")
        }

        // Reset only.
        Note {
            visible: options.view.resetOnly
            text: qsTr("The system keeps this app. Caches are selected first; choose which other data to reset.")
        }
        Loader {
            active: options.view.resetOnly
            visible: active
            sourceComponent: PreserveChoices {}
        }

        // Files that match only weakly.
        Note {
            visible: options.view.showsReviewNote
            text: qsTr("Files marked Review match only by name or a related identifier. They are not selected with the app; tick them yourself if they belong to it.")
        }

        // Application extensions.
        Text {
            visible: options.view.extensionLines.length > 0
            text: qsTr("Application Extensions")
            font.pixelSize: 13
            font.weight: Font.Medium
            color: ManagerPalette.primaryText
        }
        Repeater {
            model: options.view.extensionLines
            delegate: TextEdit {
                required property string modelData
                width: column.width
                text: modelData
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: 12
                color: ManagerPalette.primaryText
                selectionColor: ManagerPalette.selectedRow
            }
        }
        Note {
            visible: options.view.showsFileProvider
            text: qsTr("Disconnect cloud accounts in the app and confirm that syncing has finished before removal. Registration status does not show sync progress.")
        }
        Rectangle {
            id: settingsButton
            objectName: "manageExtensions"
            visible: options.view.showsFileProvider && options.view.extensionSettingsNote === ""
            width: settingsLabel.implicitWidth + 20
            height: 24
            radius: 6
            antialiasing: true
            color: settingsHover.hovered ? ManagerPalette.hoverRow : ManagerPalette.controlFill
            border.width: 1
            border.color: ManagerPalette.splitter
            Accessible.role: Accessible.Button
            Accessible.name: settingsLabel.text
            Accessible.onPressAction: options.view.openExtensionSettings()
            Text {
                id: settingsLabel
                anchors.centerIn: parent
                text: qsTr("Manage Extensions in Settings")
                font.pixelSize: 13
                color: ManagerPalette.primaryText
            }
            HoverHandler { id: settingsHover }
            MouseArea {
                anchors.fill: parent
                onClicked: options.view.openExtensionSettings()
            }
        }
        Text {
            objectName: "extensionSettingsNote"
            visible: options.view.showsFileProvider && options.view.extensionSettingsNote !== ""
            width: column.width
            text: options.view.extensionSettingsNote
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: ManagerPalette.secondaryText
        }
        AppOptionCheckbox {
            visible: options.view.showsFileProvider
            width: column.width
            fontSize: 12
            text: qsTr("I disconnected cloud accounts and checked that my files are synced")
            checked: options.view.fileProviderConfirmed
            onToggled: value => options.view.confirmFileProvider(value)
        }
    }
}
