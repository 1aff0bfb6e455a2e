import QtQuick
import QtQuick.Window
import Sorvanto.Kit
import Sorvanto.App

// The window's own close and minimise buttons, where the desktop puts its title-bar buttons and
// drawn as its header bars draw them: round buttons holding a symbolic cross or bar, lighter
// under the pointer and when pressed, dimmer while the window is not active.
Item {
    id: buttons

    readonly property var metrics: Shell.windowButtons
    readonly property Window window: Window.window
    readonly property bool windowActive: window ? window.active : false

    anchors.fill: parent

    component Side: Row {
        id: side
        required property var names
        y: buttons.metrics.top
        spacing: buttons.metrics.spacing

        Repeater {
            model: side.names

            Item {
                id: button
                required property string modelData
                objectName: "windowButton-" + modelData
                width: buttons.metrics.size
                height: buttons.metrics.size

                Accessible.role: Accessible.Button
                Accessible.name: modelData === "close" ? qsTr("Close") : qsTr("Minimize")
                Accessible.onPressAction: button.activate()

                function activate() {
                    if (!buttons.window)
                        return
                    if (modelData === "close")
                        buttons.window.close()
                    else
                        buttons.window.showMinimized()
                }

                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    antialiasing: true
                    color: Colors.white(area.pressed ? 0.28 : area.containsMouse ? 0.18 : 0.1)
                }

                // The symbolic glyph, 16 across at the centre: a cross of two 2-wide strokes
                // for close, a bar along the glyph's lower part for minimise.
                Item {
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                    opacity: buttons.windowActive ? 0.9 : 0.5
                    Repeater {
                        model: button.modelData === "close" ? [45, -45] : []
                        Rectangle {
                            required property int modelData
                            anchors.centerIn: parent
                            width: 11
                            height: 1.6
                            radius: 0.8
                            rotation: modelData
                            antialiasing: true
                            color: "white"
                        }
                    }
                    Rectangle {
                        visible: button.modelData === "minimize"
                        x: 4
                        y: 10.2
                        width: 8
                        height: 1.6
                        radius: 0.8
                        antialiasing: true
                        color: "white"
                    }
                }

                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: button.activate()
                }
            }
        }
    }

    Side {
        objectName: "windowButtonsLeft"
        x: buttons.metrics.inset
        names: buttons.metrics.left
    }
    Side {
        objectName: "windowButtonsRight"
        x: buttons.width - buttons.metrics.inset - width
        names: buttons.metrics.right
    }
}
