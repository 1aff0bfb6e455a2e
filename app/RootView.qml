import QtQuick
import QtQuick.Window
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit
import Sorvanto.App

// The content of the main window: the window body and the big action button on a 1200 x 720
// canvas with rounded corners and a hairline border, and over both the permission setup while
// the permission centre asks for it. When it comes on screen it decides whether the setup is
// presented.
Item {
    id: root

    required property AppState appState
    required property QtObject permissions
    property real cornerRadius: Shell.defaultCornerRadius

    // Screens of later subsystems; a missing one leaves its place to a plain stand-in.
    property Component setupView: null
    property Component liveBackground: null
    property Component flowView: null
    property Component myToolsView: null
    property Component myActivityView: null
    // Buttons of the window's own, placed in window coordinates and drawn on top of everything
    // in it (the Settings gear).
    property alias windowControls: windowControlsLayer.data

    // The setup is shown while the centre presents it (and there is a setup screen to show).
    readonly property bool presented: root.permissions !== null && root.permissions.isSetupPresented
                                      && root.setupView !== null
    // The sidebar's width, animated as it collapses; everything placed by it follows.
    property real sidebarWidth: Shell.sidebarWidth(appState.sidebarCollapsed)
    Behavior on sidebarWidth {
        NumberAnimation { duration: Shell.animations.collapse; easing.type: Easing.InOutQuad }
    }
    readonly property point buttonCenter: Qt.point((Shell.windowWidth - sidebarWidth) / 2,
                                                   Shell.buttonCenter(false).y)

    width: Shell.windowWidth
    height: Shell.windowHeight

    // The canvas's rounded corners as a picture drawn once in C++: a mask that is an item would
    // be rendered into a texture of the window's size of its own.
    Image {
        id: canvasMask
        anchors.fill: parent
        visible: false
        source: Kit.roundedMaskSource(root.width, root.height, root.cornerRadius, Screen.devicePixelRatio)
        sourceSize: Qt.size(Math.ceil(root.width * Screen.devicePixelRatio), Math.ceil(root.height * Screen.devicePixelRatio))
        smooth: false
    }

    Item {
        id: canvas
        anchors.fill: parent
        // Not multisampled: that would hold the window four times over (with its depth and
        // stencil, eight). The mask's edge is antialiased itself; shapes are smooth in layers of
        // their own (SmoothShape).
        layer.enabled: true
        layer.effect: Effects.OpacityMask { maskSource: canvasMask }

        WindowBody {
            anchors.fill: parent
            appState: root.appState
            sidebarWidth: root.sidebarWidth
            buttonCenter: root.buttonCenter
            liveBackground: root.liveBackground
            flowView: root.flowView
            myToolsView: root.myToolsView
            myActivityView: root.myActivityView
            enabled: !root.presented
            Accessible.ignored: root.presented
        }

        ActionButtonHost {
            appState: root.appState
            x: root.buttonCenter.x - width / 2
            y: root.buttonCenter.y - height / 2
            enabled: !root.presented
            Accessible.ignored: root.presented
        }

        Loader {
            anchors.fill: parent
            active: root.presented || opacity > 0
            sourceComponent: root.setupView
            opacity: root.presented ? 1 : 0
            Behavior on opacity {
                NumberAnimation { duration: Shell.animations.setupFade; easing.type: Easing.InOutQuad }
            }
        }

        // The hairline border, the window's close and minimise buttons and its other
        // controls lie inside the canvas, on top of the setup too: what the window itself draws
        // is the masked canvas alone, so the renderer prepares one kind of drawing for the
        // window's own surface instead of one for each kind of thing drawn there.
        Rectangle {
            anchors.fill: parent
            radius: root.cornerRadius
            color: "transparent"
            border.width: 1
            border.color: Colors.white(0.12)
            antialiasing: true
        }

        // The window's own close and minimise buttons, on the side the desktop puts them.
        WindowButtons {}

        Item {
            id: windowControlsLayer
            anchors.fill: parent
        }
    }

    Component.onCompleted: Shell.presentPermissionSetupOnFirstLaunch(root.permissions)
}
