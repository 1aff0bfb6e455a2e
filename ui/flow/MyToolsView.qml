import QtQuick
import Sorvanto.Kit
import Sorvanto.Flow

// The My Tools page: the tools grid, or the flow of the tool last started from a card while its
// controller is out of its intro; the two fade into each other. While the flow shows, each
// arrival at its results records the tool's scan time. Back at the grid, the grid is built anew.
Item {
    id: page

    // The application state; set by the window's content loader.
    property var appState: null
    // The module flow view, given by the window (it carries the results manager).
    property Component flowView: null
    // The right edge of the window's own buttons, in window coordinates (0: none).
    property real windowButtonsRight: 0

    readonly property var flowController: appState ? appState.currentFlowController : null
    readonly property bool showsFlow: flowController !== null && flowController !== undefined
    readonly property string tool: appState ? appState.activeTool : ""

    Loader {
        id: gridLoader
        objectName: "toolsGridLoader"
        anchors.fill: parent
        active: !page.showsFlow
        sourceComponent: Component { ToolsGrid { appState: page.appState; windowButtonsRight: page.windowButtonsRight } }
        opacity: active ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 350; easing.type: Easing.InOutQuad } }
    }

    Loader {
        id: flowLoader
        objectName: "toolFlowLoader"
        anchors.fill: parent
        active: page.showsFlow && page.flowView !== null
        sourceComponent: page.flowView
        opacity: active ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 350; easing.type: Easing.InOutQuad } }
        onLoaded: {
            if (item.hasOwnProperty("appState"))
                item.appState = page.appState
            if (item.hasOwnProperty("module"))
                item.module = page.appState.displayedModule
            if (item.hasOwnProperty("controller"))
                item.controller = page.flowController
        }
    }

    ToolResultsRecorder {
        controller: page.showsFlow ? page.flowController : null
        tool: page.tool
    }
}
