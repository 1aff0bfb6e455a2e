import QtQuick
import Sorvanto.Kit
import Sorvanto.App

// The module content area: one screen for the selected module. My Tools and My Activity have
// pages of their own; every other module shows its flow for its controller. Another module's
// screen replaces the previous one: a flow screen rises 8 points while it fades in, the two
// pages only fade.
Item {
    id: content

    required property AppState appState
    property Component flowView: null
    property Component myToolsView: null
    property Component myActivityView: null

    readonly property string selection: appState.selection

    CrossFade {
        anchors.fill: parent
        key: content.selection
        duration: Shell.animations.selection
        nextRise: content.selection === "myTools" || content.selection === "myActivity" ? 0 : 8
        component: screen
    }

    Component {
        id: screen
        Loader {
            id: loader
            // The module this screen belongs to, fixed when it was made.
            property string module: ""
            Component.onCompleted: {
                module = content.selection
                if (module === "myTools")
                    sourceComponent = content.myToolsView ? content.myToolsView : placeholder
                else if (module === "myActivity")
                    sourceComponent = content.myActivityView ? content.myActivityView : placeholder
                else
                    sourceComponent = content.flowView ? content.flowView : placeholder
            }
            onLoaded: {
                if (item.hasOwnProperty("appState"))
                    item.appState = content.appState
                if (item.hasOwnProperty("controller") && module !== "myTools" && module !== "myActivity")
                    item.controller = content.appState.controllerFor(module)
                if (item.hasOwnProperty("module"))
                    item.module = module
            }
        }
    }

    Component {
        id: placeholder
        ModulePlaceholderView {}
    }
}
