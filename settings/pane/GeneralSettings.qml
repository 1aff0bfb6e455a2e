import QtQuick
import Sorvanto.Settings
import QtQuick.Controls

// The General page: sounds and open at login, updates, Full Disk Access (only where the system
// has such a permission), the system helper, the permission setup and the language. It writes "playSounds" itself; everything else goes
// through the permission centre and the updater it is given (either may be absent: its
// sections then show their unknown state and do nothing).
Item {
    id: pane
    property var permissions: null
    property var updater: null
    signal mainWindowRequested()
    implicitWidth: 720
    // At least the page's usual height, and taller while error lines (a polkit agent missing,
    // the helper waiting for approval) push the sections down: the last one is never cut.
    implicitHeight: Math.max(550, Math.ceil(content.implicitHeight) + 30)

    SettingsValue { id: playSounds; key: "playSounds"; fallback: true }

    readonly property string loginState: permissions ? permissions.openAtLogin : "unavailable"
    readonly property string helperState: permissions ? permissions.systemHelper : "unavailable"
    readonly property string loginError: permissions ? permissions.loginError : ""
    readonly property string helperError: permissions ? permissions.helperError : ""
    readonly property string helperStatus: helperState === "granted" ? qsTr("System caches are emptied without a password")
                                          : helperState === "needsApproval" ? qsTr("Waiting for approval in the autostart settings")
                                          : qsTr("Caches that only the system can open are skipped")
    // Whether this system has a Full Disk Access to show at all: without a privacy database every
    // place is as open as the account's rights make it, and the page names no such permission.
    property bool privacyControls: SettingsSupport.hasPrivacyControls()

    // Where no sound can play, the line under the sound switch says why.
    property string soundNote: ""

    // Each time the pane is shown: Full Disk Access, open at login and the helper read again at
    // once, then the notification authorisation in the background.
    onVisibleChanged: if (visible) refresh()
    Component.onCompleted: refresh()
    function refresh() {
        privacyControls = SettingsSupport.hasPrivacyControls()
        soundNote = SettingsSupport.soundNote()
        if (permissions) permissions.refresh()
    }

    Column {
        id: content
        Item { width: 1; height: 40.5 }
        SettingsSection {
            title: qsTr("General")
            Column {
                spacing: 23
                Column {
                    spacing: 6
                    SettingsCheckBox {
                        objectName: "playSounds"
                        text: qsTr("Play sounds for main Sorvanto actions")
                        checked: playSounds.value
                        onToggled: playSounds.value = checked
                    }
                    RowDescription {
                        objectName: "noSoundNote"
                        width: 456
                        visible: pane.soundNote !== ""
                        text: pane.soundNote
                    }
                }
                SettingsCheckBox {
                    objectName: "openAtLogin"
                    text: qsTr("Open Sorvanto at login")
                    checked: pane.loginState === "granted" || pane.loginState === "needsApproval"
                    enabled: pane.loginState !== "unavailable"
                    onToggled: if (pane.permissions) pane.permissions.switchOpenAtLogin(checked)
                }
            }
            Item { width: 1; height: 9.5; visible: pane.loginError !== "" || pane.loginState === "needsApproval" }
            RowDescription {
                width: 456
                visible: pane.loginError !== ""
                text: pane.loginError
                color: SettingsStyle.errorText
            }
            SettingsTextLink {
                visible: pane.loginError === "" && pane.loginState === "needsApproval"
                text: qsTr("Show Autostart Folder…")
                onClicked: pane.permissions.openSettingsPane("loginItems")
            }
        }
        Item { width: 1; height: 36 }
        SettingsSection {
            title: qsTr("Updates")
            enabled: pane.updater !== null
            SettingsCheckBox {
                objectName: "checksAutomatically"
                text: qsTr("Check for updates automatically")
                checked: pane.updater ? pane.updater.checksAutomatically : false
                onToggled: if (pane.updater) pane.updater.checksAutomatically = checked
            }
            Item { width: 1; height: 9.5 }
            SettingsTextLink {
                text: qsTr("Check Now…")
                enabled: pane.updater ? pane.updater.canCheckForUpdates : false
                onClicked: pane.updater.checkForUpdates()
            }
        }
        Item { width: 1; height: 36; visible: fullDiskAccessSection.visible }
        SettingsSection {
            id: fullDiskAccessSection
            objectName: "fullDiskAccessSection"
            visible: pane.privacyControls
            title: qsTr("Full Disk Access")
            Text {
                text: pane.permissions && pane.permissions.fullDiskAccess === "granted"
                      ? qsTr("Full Disk Access enabled for Sorvanto") : qsTr("Full Disk Access is not enabled for Sorvanto")
                font.pixelSize: 14
                font.weight: Font.Medium
                color: SettingsStyle.text
            }
            Item { width: 1; height: 8 }
            // Where this desktop has no such setting, the one line that says why instead of a
            // link that would lead nowhere.
            SettingsTextLink {
                objectName: "openFullDiskAccessSettings"
                visible: pane.permissions !== null && pane.permissions.canOpenSettingsPane("fullDiskAccess")
                text: qsTr("Open Settings…")
                onClicked: if (pane.permissions) pane.permissions.openSettingsPane("fullDiskAccess")
            }
            RowDescription {
                objectName: "fullDiskAccessSettingsNote"
                width: 456
                visible: text !== ""
                text: pane.permissions ? pane.permissions.settingsPaneNote("fullDiskAccess") : ""
            }
        }
        Item { width: 1; height: fullDiskAccessSection.visible ? 33.5 : 36 }
        SettingsSection {
            title: qsTr("System Helper")
            Text {
                text: pane.helperStatus
                font.pixelSize: 14
                font.weight: Font.Medium
                color: SettingsStyle.text
            }
            Item { width: 1; height: 8; visible: pane.helperError !== "" }
            RowDescription { width: 456; visible: pane.helperError !== ""; text: pane.helperError; color: SettingsStyle.errorText }
            Item { width: 1; height: 8 }
            Row {
                spacing: 16
                SettingsTextLink {
                    visible: pane.helperState === "needsApproval"
                    text: qsTr("Show Autostart Folder…")
                    onClicked: pane.permissions.openSettingsPane("loginItems")
                }
                SettingsTextLink {
                    visible: pane.helperState === "needsApproval" || pane.helperState === "granted"
                    text: qsTr("Remove Helper")
                    onClicked: pane.permissions.switchSystemHelper(false)
                }
                SettingsTextLink {
                    visible: pane.helperState !== "needsApproval" && pane.helperState !== "granted"
                    text: qsTr("Allow Helper…")
                    onClicked: if (pane.permissions) pane.permissions.switchSystemHelper(true)
                }
            }
        }
        Item { width: 1; height: 33.5 }
        SettingsSection {
            title: qsTr("Permissions")
            RowDescription {
                objectName: "setupDescription"
                width: 456
                text: pane.privacyControls
                      ? qsTr("Show the Full Disk Access setup screen again. Notifications are asked for when you turn on health alerts.")
                      : qsTr("Show the setup screen again, where the helper can be allowed. Notifications are asked for when you turn on health alerts.")
            }
            Item { width: 1; height: 8 }
            SettingsTextLink {
                text: qsTr("Open Permission Setup…")
                onClicked: {
                    pane.mainWindowRequested()
                    if (pane.permissions) pane.permissions.presentSetup()
                }
            }
        }
        Item { width: 1; height: 33.5 }
        SettingsSection {
            title: qsTr("Language")
            RowDescription {
                objectName: "languageNote"
                width: 456
                text: qsTr("Sorvanto follows the language you choose for your session in Settings → Region & Language.")
            }
        }
    }
}
