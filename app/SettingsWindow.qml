import QtQuick
import QtQuick.Window
import Sorvanto.Kit
import Sorvanto.App
import Sorvanto.Settings

// The Settings window: always dark, its content the seven settings pages in tabs. Its size is
// the selected page's (720 wide, the page's own height, under the tab row). It never receives
// the application state; the General page is given the permission centre and the updater.
Window {
    id: window

    property var permissions: null
    property var updater: null
    property var application: null

    width: 720
    height: view.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: false
    title: qsTr("Settings")
    color: Colors.surfaceTop

    Component.onCompleted: WindowChrome.configureSettingsWindow(window)

    // Selects a page by its name ("general", "scanning", "notifications", "checkup", "menu",
    // "protection", "ignoreList"); false for an unknown name.
    function selectPane(name) {
        const index = view.indexOf(name)
        if (index < 0) return false
        view.currentIndex = index
        return true
    }

    SettingsView {
        id: view
        anchors.fill: parent
        // Escape closes the window wherever the keyboard focus is inside it (a checkbox keeps it
        // once clicked). An open pop-up list or the window's alert answers its own Escape first.
        focus: true
        Keys.onEscapePressed: window.close()
        permissions: window.permissions
        updater: window.updater
        onMainWindowRequested: if (window.application) window.application.showMainWindow()
    }

    // The application's own alerts asked from here ("Check Now…"), in this window.
    Loader {
        active: AppAlert.presented && AppAlert.window === "settings"
        sourceComponent: Component { AppAlertView {} }
    }

    Shortcut { sequence: StandardKey.Close; onActivated: window.close() }
}
