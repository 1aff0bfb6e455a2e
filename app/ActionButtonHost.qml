import QtQuick
import Sorvanto.Kit
import Sorvanto.App

// The big action button of the controller the window shows. Its parent places it. The button
// of another module (or its absence) replaces it, both fading, rather than changing in place.
Item {
    id: host

    required property AppState appState
    readonly property var state: appState.bigButton

    width: 240
    height: 76

    CrossFade {
        anchors.fill: parent
        key: host.state.visible ? host.state.module : ""
        duration: Shell.animations.buttonSwap
        component: button
    }

    Component {
        id: button
        Item {
            // Which button this is, fixed when it was made.
            property string module: ""
            Component.onCompleted: module = host.state.visible ? host.state.module : ""

            BigActionButton {
                anchors.fill: parent
                visible: parent.module !== ""
                theme: Shell.theme(parent.module)
                text: host.state.title
                symbol: host.state.symbol
                progress: host.state.progress
                enabled: host.state.enabled
                onClicked: host.state.press()
            }
        }
    }
}
