import QtQuick
import QtQuick.Window
import Sorvanto.Kit
import Sorvanto.App

// The layers of the main window, back to front: the background, the glow behind the big action
// button, the module content beside the sidebar, the divider at the sidebar's edge and the bell.
// Dragging the background moves the window.
Item {
    id: body

    required property AppState appState
    property real sidebarWidth: Shell.sidebarWidth(false)
    property point buttonCenter: Shell.buttonCenter(false)
    property Component liveBackground: null
    property Component flowView: null
    property Component myToolsView: null
    property Component myActivityView: null

    // The background of the displayed module (a loaded background may take its `module`).
    Loader {
        anchors.fill: parent
        sourceComponent: body.liveBackground ? body.liveBackground : plainBackground
        Accessible.ignored: true
        onLoaded: {
            if (item.hasOwnProperty("module"))
                item.module = Qt.binding(() => body.appState.displayedModule)
        }
    }

    Component {
        id: plainBackground
        Rectangle { color: Colors.rgb(17, 18, 31) }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onPressed: body.Window.window.startSystemMove()
    }

    AuroraGlow {
        x: body.buttonCenter.x - width / 2
        y: body.buttonCenter.y - height / 2
        theme: Shell.theme(body.appState.bigButton.module)
        intensity: body.appState.bigButton.glowIntensity
        opacity: body.appState.bigButton.visible ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Shell.animations.bellFade; easing.type: Easing.InOutQuad } }
    }

    Row {
        anchors.fill: parent
        spacing: 0

        ModuleContentView {
            width: Shell.windowWidth - body.sidebarWidth
            height: Shell.windowHeight
            appState: body.appState
            flowView: body.flowView
            myToolsView: body.myToolsView
            myActivityView: body.myActivityView
        }

        SidebarView {
            width: body.sidebarWidth
            height: Shell.windowHeight
            appState: body.appState
        }
    }

    SidebarDivider {
        x: Shell.windowWidth - body.sidebarWidth
        y: Shell.dividerFrame(false).y
        width: 1
        height: Shell.dividerFrame(false).height
    }

    BellButton {
        x: Shell.bellFrame.x
        y: Shell.bellFrame.y
        hasBadge: false
        opacity: body.appState.showsBell ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Shell.animations.bellFade; easing.type: Easing.InOutQuad } }
    }
}
