import QtQuick
import Sorvanto.Settings
import QtQuick.Controls
import QtQuick.Layouts
import Sorvanto.Kit
import Sorvanto.HealthAlertsPane
import Sorvanto.CheckupPane

// The Settings window's content: a row of seven tabs, each page 720 wide and as high as its
// table says, on the surface gradient. The window stores nothing; the selected tab lives only
// here. `permissions` and `updater` are the process-wide objects the General pane shows.
Item {
    id: view
    property var permissions: null
    property var updater: null
    property alias currentIndex: tabs.currentIndex
    // The General page's "Open Permission Setup…" asks for the main window first.
    signal mainWindowRequested()

    readonly property var pages: [
        {name: "general", title: qsTr("General"), symbol: "gearshape", height: 550},
        {name: "scanning", title: qsTr("Scanning"), symbol: "display", height: 480},
        {name: "notifications", title: qsTr("Notifications"), symbol: "bell", height: 430},
        {name: "checkup", title: qsTr("Checkup"), symbol: "checkmark.seal", height: 520},
        {name: "menu", title: qsTr("Menu"), symbol: "uiwindow.split.2x1", height: 410},
        {name: "protection", title: qsTr("Protection"), symbol: "hand.raised", height: 610},
        {name: "ignoreList", title: qsTr("Ignore List"), symbol: "nosign", height: 630}
    ]
    // The General page grows with its error lines and the Menu page with its word on a missing
    // tray; the others keep their table's height.
    readonly property int pageHeight: tabs.currentIndex === 0 ? Math.max(pages[0].height, general.implicitHeight)
                                      : tabs.currentIndex === 4 ? Math.max(pages[4].height, menu.implicitHeight)
                                      : pages[tabs.currentIndex].height
    implicitWidth: 720
    implicitHeight: tabs.height + pageHeight

    function indexOf(name) {
        for (let i = 0; i < pages.length; ++i) if (pages[i].name === name) return i
        return -1
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Colors.surfaceTop }
            GradientStop { position: 1; color: Colors.surfaceBottom }
        }
    }

    TabBar {
        id: tabs
        objectName: "settingsTabs"
        width: parent.width
        background: Item {}
        Repeater {
            model: view.pages
            TabButton {
                required property var modelData
                objectName: "tab-" + modelData.name
                text: modelData.title
                width: implicitWidth
                padding: 8
                contentItem: Column {
                    spacing: 3
                    Symbol {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: modelData.symbol
                        size: 18
                        color: parent.parent.checked ? Colors.blueAccent : SettingsStyle.text
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: modelData.title
                        font.pixelSize: 11
                        color: parent.parent.checked ? Colors.blueAccent : SettingsStyle.text
                    }
                }
                background: Rectangle {
                    radius: 6
                    color: parent.checked ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                }
            }
        }
    }

    StackLayout {
        id: stack
        objectName: "settingsPages"
        y: tabs.height
        width: 720
        height: view.pageHeight
        currentIndex: tabs.currentIndex
        clip: true

        Item { GeneralSettings {
                id: general
                permissions: view.permissions
                updater: view.updater
                onMainWindowRequested: view.mainWindowRequested()
            } }
        Item { ScanningSettings {} }
        Item { HealthAlertSettingsView { x: 0; y: 0; width: 720 } }
        Item { CheckupSettingsView { width: 720; height: 520 } }
        Item { MenuSettings { id: menu; width: 720; height: Math.max(410, implicitHeight) } }
        Item { ProtectionSettings { width: 720; height: 610 } }
        Item { IgnoreListSettings { width: 720; height: 630 } }
    }
}
