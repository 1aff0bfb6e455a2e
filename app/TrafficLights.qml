import QtQuick
import QtQuick.Window
import Sorvanto.Kit
import Sorvanto.App

// The window's own close, minimise and zoom buttons, at x 18, 41 and 64 with their top edges 18
// below the window's top. Coloured while the window is active, grey otherwise; their signs show
// while the pointer is over them. The window cannot be resized or made full screen, so zoom is
// always drawn disabled.
Item {
    id: lights

    readonly property var metrics: Shell.trafficLights
    readonly property Window window: Window.window
    readonly property bool windowActive: window ? window.active : false
    readonly property real diameter: metrics.diameter

    x: metrics.x[0]
    y: metrics.top
    width: metrics.x[2] - metrics.x[0] + diameter
    height: diameter

    HoverHandler { id: hover }

    Repeater {
        model: [
            { kind: "close", fill: "#ff5f57", rim: "#e0443e", enabled: true },
            { kind: "minimize", fill: "#febc2e", rim: "#dea123", enabled: true },
            { kind: "zoom", fill: "#28c840", rim: "#1aab29", enabled: false }
        ]

        Item {
            id: light
            required property var modelData
            required property int index
            readonly property bool lit: lights.windowActive && modelData.enabled

            x: lights.metrics.x[index] - lights.metrics.x[0]
            width: lights.diameter
            height: lights.diameter

            Accessible.role: Accessible.Button
            Accessible.name: modelData.kind === "close" ? qsTr("Close")
                           : modelData.kind === "minimize" ? qsTr("Minimize") : qsTr("Zoom")

            Rectangle {
                anchors.fill: parent
                radius: width / 2
                antialiasing: true
                color: light.lit ? light.modelData.fill : Colors.white(0.16)
                border.width: 0.5
                border.color: light.lit ? light.modelData.rim : Colors.white(0.08)
            }

            // Close: a cross; minimise: a bar.
            Item {
                anchors.fill: parent
                visible: hover.hovered && light.modelData.enabled && lights.windowActive
                Rectangle {
                    anchors.centerIn: parent
                    width: 6.5
                    height: 1.2
                    radius: 0.6
                    color: Qt.rgba(0, 0, 0, 0.55)
                    rotation: light.modelData.kind === "close" ? 45 : 0
                    antialiasing: true
                }
                Rectangle {
                    anchors.centerIn: parent
                    visible: light.modelData.kind === "close"
                    width: 6.5
                    height: 1.2
                    radius: 0.6
                    color: Qt.rgba(0, 0, 0, 0.55)
                    rotation: -45
                    antialiasing: true
                }
            }

            MouseArea {
                anchors.fill: parent
                enabled: light.modelData.enabled
                onClicked: {
                    if (!lights.window)
                        return
                    if (light.modelData.kind === "close")
                        lights.window.close()
                    else
                        lights.window.showMinimized()
                }
            }
        }
    }
}
