import QtQuick
import Sorvanto.Settings
import QtQuick.Controls
import Sorvanto.Kit
import Sorvanto.ProtectionPane

// The Protection page: which scans the Protection module runs, then the real-time protection
// switches, the detection data and the threat-scan exceptions in a scroll area of at most 240.
Item {
    id: pane
    implicitWidth: 720
    implicitHeight: 610

    SettingsValue { id: malware; key: "protection.scanMalware"; fallback: true }
    SettingsValue { id: privacy; key: "protection.scanPrivacy"; fallback: true }
    SettingsValue { id: permissions; key: "protection.scanPermissions"; fallback: true }

    Row {
        anchors.fill: parent
        SettingsSidebarColumn {
            Item { width: 1; height: 48 }
            CategoryIcon {
                readonly property var theme: SettingsSupport.iconTheme("protection")
                anchors.horizontalCenter: parent.horizontalCenter
                size: 128
                symbol: "hand.raised.fill"
                shape: theme.shape
                topColor: theme.iconTop
                bottomColor: theme.iconBottom
            }
        }
        Column {
            leftPadding: 32
            Item { width: 1; height: 34 }
            DetailTitle { text: qsTr("Scan options") }
            Item { width: 1; height: 25.2 }
            Column {
                spacing: 23
                SettingsCheckBox {
                    objectName: "scanMalware"
                    text: qsTr("Malware Removal")
                    checked: malware.value
                    onToggled: malware.value = checked
                }
                SettingsCheckBox {
                    objectName: "scanPrivacy"
                    text: qsTr("Privacy Check")
                    checked: privacy.value
                    onToggled: privacy.value = checked
                }
                SettingsCheckBox {
                    objectName: "scanPermissions"
                    text: qsTr("Application Permissions")
                    checked: permissions.value
                    onToggled: permissions.value = checked
                }
            }
            Item { width: 1; height: 26 }
            SettingsDivider {}
            Item { width: 1; height: 25 }
            DetailTitle { text: qsTr("Malware detection") }
            Item { width: 1; height: 5.7 }
            DetailDescription {
                text: qsTr("Malware detection uses Sorvanto's own detection rules and checks each program against the package that installed it. It looks at programs that start with your session, scheduled jobs, running programs, downloads and browser extensions. Nothing is removed until you choose it.")
            }
            Item { width: 1; height: 22 }
            ScrollView {
                width: 480
                height: Math.min(240, exceptions.implicitHeight)
                clip: true
                contentWidth: availableWidth
                ScrollBar.vertical.policy: ScrollBar.AsNeeded
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                // The embedded controls draw in the window's light text on its dark surface.
                palette.windowText: SettingsStyle.text
                palette.text: SettingsStyle.text
                palette.buttonText: SettingsStyle.text
                palette.brightText: SettingsStyle.text
                palette.placeholderText: SettingsStyle.secondary
                palette.mid: SettingsStyle.divider
                ThreatExceptionSettingsView { id: exceptions; width: 460 }
            }
        }
    }
}
