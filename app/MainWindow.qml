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
    // The application's commands: openSettings(), showAbout(), openPanelWindow(), quit().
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
                windowButtonsRight: Shell.windowButtons.leftEnd
            }
        }
        setupView: Component { PermissionSetupView { center: window.permissions } }
        // Without a menu-bar icon (no system tray, or the icon switched off) nothing on screen leads to
        // the application menu or the menu's panel: a More button beside the bell does, with the
        // menu's panel as a window of its own, Settings, About and Quit.
        windowControls: Item {
            id: moreButton
            objectName: "applicationMenuButton"
            visible: !window.application.menuBarExtraShown
            // Read again when the desktop's button layout arrives after the first frame.
            x: (Shell.windowButtons, Shell.moreButtonX(window.appState.showsBell))
            y: Shell.bellFrame.y
            width: 32
            height: 32
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: qsTr("Main Menu")
            Accessible.onPressAction: moreButton.toggleMenu()
            SmoothShape {
                anchors.fill: parent
                ShapePath {
                    strokeColor: "transparent"
                    fillColor: Colors.white(moreArea.containsMouse || moreButton.menuVisible ? 0.22 : 0.17)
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
                name: "ellipsis"
                size: 16
                color: "white"
            }
            MouseArea {
                id: moreArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: moreButton.toggleMenu()
            }
            KitToolTip {
                visible: moreArea.containsMouse && !moreButton.menuVisible
                placement: "below"
                text: qsTr("Main Menu")
            }
            // Made at the first click: a start builds none of the menu.
            property QtObject menu: null
            readonly property bool menuVisible: menu !== null && menu.visible
            function toggleMenu() {
                if (!menu)
                    menu = applicationMenu.createObject(moreButton, {parent: moreButton, application: window.application})
                if (menu.visible) menu.close()
                else menu.open()
            }
            Component {
                id: applicationMenu
                ApplicationMenu {
                    x: moreButton.width - width
                    y: moreButton.height + 6
                }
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
            trailingControlsStart: (Shell.windowButtons,
                                    Shell.trailingControlsStart(window.appState.showsBell,
                                                                !window.application.menuBarExtraShown))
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

    // The application's own alerts (an update check's answer) meant for this window.
    Loader {
        active: AppAlert.presented && AppAlert.window === "main"
        sourceComponent: Component { AppAlertView {} }
    }

    Shortcut { sequence: StandardKey.Close; onActivated: window.close() }
    Shortcut { sequence: "Ctrl+M"; onActivated: window.showMinimized() }
    // Settings and Quit are the application's commands: they work from any of its windows.
    Shortcut { sequence: "Ctrl+,"; context: Qt.ApplicationShortcut; onActivated: window.application.openSettings() }
    Shortcut { sequence: StandardKey.Quit; context: Qt.ApplicationShortcut; onActivated: window.application.quit() }
}
