import QtQuick
import QtQuick.Window
import Sorvanto.Kit
import Sorvanto.App

// The Settings window: drawn dark in the panel surface colour. Its panes come with the settings
// screens (given as `content`); it never receives the application state.
Window {
    id: window

    property Component content: null

    width: 640
    height: 460
    visible: false
    title: qsTr("Settings")

    Component.onCompleted: WindowChrome.configureSettingsWindow(window)

    Loader {
        anchors.fill: parent
        sourceComponent: window.content
    }

    Shortcut { sequence: StandardKey.Close; onActivated: window.close() }
}
