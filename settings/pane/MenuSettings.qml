import QtQuick
import Sorvanto.Settings
import QtQuick.Controls

// The Menu page: the menu-bar extra's master switch under a drawing of its panel, the CPU load
// beside the icon and the panel's recommendation, and a word on external drives. The two
// toggles are disabled, keeping their values, while the extra is off. Where the desktop has no
// system tray the page says so, and where the menu is found instead; it grows to hold that line.
Item {
    id: pane
    implicitWidth: 720
    implicitHeight: Math.max(410, Math.ceil(details.implicitHeight) + 24)

    // Asked again each time the page shows: a tray can come and go with the desktop's extensions.
    property bool trayAvailable: SettingsSupport.hasSystemTray()
    onVisibleChanged: if (visible) trayAvailable = SettingsSupport.hasSystemTray()

    SettingsValue { id: showIcon; key: "showMenuBarIcon"; fallback: true }
    SettingsValue { id: showCPU; key: "menu.showCPU"; fallback: false }
    SettingsValue { id: showRecommendations; key: "menu.showRecommendations"; fallback: true }

    Row {
        anchors.fill: parent
        SettingsSidebarColumn {
            Item { width: 1; height: 46 }
            MenuArtwork { anchors.horizontalCenter: parent.horizontalCenter }
            Item { width: 1; height: 169.5 }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Enable Menu")
                    font.pixelSize: 12
                    color: SettingsStyle.listText
                }
                Switch {
                    objectName: "showMenuBarIcon"
                    // The switch every other page and popover shows: a light handle, an accent
                    // track when on.
                    palette.window: "#f2f2f7"
                    palette.light: "#ffffff"
                    palette.dark: "#5e5ce6"
                    palette.midlight: "#4a4a55"
                    palette.mid: "#3a3a44"
                    anchors.verticalCenter: parent.verticalCenter
                    scale: 0.7
                    checked: showIcon.value
                    onToggled: showIcon.value = checked
                    Accessible.name: qsTr("Enable Menu")
                }
            }
        }
        Column {
            id: details
            leftPadding: 32
            Item { width: 1; height: 34 }
            DetailTitle { text: qsTr("Sorvanto Menu") }
            Item { width: 1; height: 5.7 }
            DetailDescription { text: qsTr("Provides a quick look at key system readings, and easy access to handy maintenance features.") }
            Item { width: 1; height: 8; visible: noTrayNote.visible }
            DetailDescription {
                id: noTrayNote
                objectName: "noTrayNote"
                visible: !pane.trayAvailable
                color: SettingsStyle.errorText
                text: qsTr("This desktop has no system tray, so the menu's icon has no place to appear. Open the menu from the More button (•••) at the top right of Sorvanto's window instead.")
            }
            Item { width: 1; height: 21.5 }
            SettingsCheckBox {
                objectName: "showCPU"
                text: qsTr("Show CPU load next to the icon")
                enabled: showIcon.value
                checked: showCPU.value
                onToggled: showCPU.value = checked
            }
            Item { width: 1; height: 26 }
            SettingsDivider {}
            Item { width: 1; height: 27 }
            DetailTitle { text: qsTr("Recommendations") }
            Item { width: 1; height: 5.7 }
            DetailDescription { text: qsTr("Suggests a quick action to keep your computer in top condition.") }
            Item { width: 1; height: 21.5 }
            SettingsCheckBox {
                objectName: "showRecommendations"
                text: qsTr("Enable recommendations")
                enabled: showIcon.value
                checked: showRecommendations.value
                onToggled: showRecommendations.value = checked
            }
            Item { width: 1; height: 26 }
            SettingsDivider {}
            Item { width: 1; height: 27 }
            DetailTitle { text: qsTr("External Drives") }
            Item { width: 1; height: 5.7 }
            DetailDescription { text: qsTr("Sorvanto Menu lists your external drives so you can eject them right from the menu.") }
        }
    }
}
