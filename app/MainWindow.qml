import QtQuick
import QtQuick.Window
import QtQuick.Shapes
import Sorvanto.Kit
import Sorvanto.App
import Sorvanto.Flow
import Sorvanto.Manager
import Sorvanto.Sheets
import Sorvanto.ProtectionModule

// The main window: frameless and fixed at 1200 x 720, always dark, showing the root view. Its
// screens from later subsystems are handed to the root view as components.
Window {
    id: window

    required property AppState appState
    required property QtObject permissions
    // The application's commands: openSettings(), showAbout(), quit().
    required property QtObject application

    width: Shell.windowWidth
    height: Shell.windowHeight
    visible: true
    title: qsTr("Sorvanto")
    color: "transparent"
    flags: Qt.Window | Qt.FramelessWindowHint

    Component.onCompleted: WindowChrome.configureMainWindow(window)

    RootView {
        appState: window.appState
        permissions: window.permissions
        flowView: moduleFlow
        liveBackground: Component { LiveBackground {} }
        myActivityView: Component { MyActivityView {} }
        // A tool's flow is a module flow of its own controller.
        myToolsView: Component {
            MyToolsView {
                flowView: moduleFlow
                windowButtonsRight: Shell.trafficLights.x[2] + Shell.trafficLights.diameter
            }
        }
        setupView: Component { PermissionSetupView { center: window.permissions } }
        // Without a menu-bar icon (no system tray, or the icon switched off) nothing on screen leads to
        // Settings: a gear beside the bell does, as the application menu would.
        windowControls: Item {
            objectName: "settingsButton"
            visible: !window.application.menuBarExtraShown
            x: Shell.bellFrame.x - width - 10
            y: Shell.bellFrame.y
            width: 32
            height: 32
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Settings…")
            SmoothShape {
                anchors.fill: parent
                ShapePath {
                    strokeColor: "transparent"
                    fillColor: Colors.white(settingsArea.containsMouse ? 0.22 : 0.17)
                    PathSvg { path: Geometry.roundedRect(0, 0, 32, 32, 10) }
                }
                ShapePath {
                    strokeColor: "transparent"
                    fillColor: Colors.white(0.22)
                    fillRule: ShapePath.OddEvenFill
                    PathSvg { path: Geometry.roundedRectBorder(0, 0, 32, 32, 10, 1) }
                }
            }
            Symbol {
                anchors.centerIn: parent
                name: "gearshape.fill"
                size: 14
                color: "white"
            }
            MouseArea {
                id: settingsArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: window.application.openSettings()
            }
            KitToolTip {
                visible: settingsArea.containsMouse
                placement: "below"
                text: qsTr("Settings…")
            }
        }
        cornerRadius: {
            const reported = WindowChrome.cornerRadius(window)
            return reported > 0 ? reported : Shell.defaultCornerRadius
        }
    }

    // The flow of a module's controller, with the results manager.
    Component {
        id: moduleFlow
        FlowView {
            id: flow
            permissions: window.permissions
            configureScanView: Component { ProtectionConfigureView {} }
            managerView: Component {
                DataManagerView {
                    controller: flow.controller
                    similarImagesPane: Component { SimilarImagesPane {} }
                    appFileList: Component { AppFileList {} }
                }
            }
        }
    }

    // Questions asked before a run, over the whole window: made when one is asked, so that a start
    // makes none of the alert (its box alone loads the picture readers of every image format).
    Loader {
        active: RunConfirmationAlert.presented
        sourceComponent: Component { RunConfirmationAlertView {} }
    }

    Shortcut { sequence: StandardKey.Close; onActivated: window.close() }
    Shortcut { sequence: "Ctrl+M"; onActivated: window.showMinimized() }
    // Settings and Quit are the application's commands: they work from any of its windows.
    Shortcut { sequence: "Ctrl+,"; context: Qt.ApplicationShortcut; onActivated: window.application.openSettings() }
    Shortcut { sequence: StandardKey.Quit; context: Qt.ApplicationShortcut; onActivated: window.application.quit() }
}
