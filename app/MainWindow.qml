import QtQuick
import QtQuick.Window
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
        myToolsView: Component { MyToolsView { flowView: moduleFlow } }
        setupView: Component { PermissionSetupView { center: window.permissions } }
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

    // Questions asked before a run, over the whole window.
    RunConfirmationAlertView {}

    Shortcut { sequence: StandardKey.Close; onActivated: window.close() }
    Shortcut { sequence: "Ctrl+M"; onActivated: window.showMinimized() }
    Shortcut { sequence: "Ctrl+,"; onActivated: window.application.openSettings() }
    Shortcut { sequence: StandardKey.Quit; onActivated: window.application.quit() }
}
