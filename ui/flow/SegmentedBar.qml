import QtQuick
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit

// The proportional bar: the segments worked out in C++ ([{width, color}]) side by side with
// 2-point gaps in a capsule, or an empty capsule when there are none; 4 points of padding, a
// dark capsule behind and a light rim.
Item {
    id: bar
    property var segments: []

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.25)
    }
    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: 4
        Rectangle {
            anchors.fill: parent
            visible: bar.segments.length === 0
            radius: height / 2
            color: Colors.white(0.12)
        }
        Rectangle {
            id: capsule
            anchors.fill: parent
            radius: height / 2
            visible: false
        }
        Item {
            id: track
            anchors.fill: parent
            visible: bar.segments.length > 0
            layer.enabled: true
            layer.effect: Effects.OpacityMask { maskSource: capsule }
            Row {
                spacing: 2
                Repeater {
                    model: bar.segments
                    Rectangle {
                        required property var modelData
                        width: modelData.width
                        height: track.height
                        gradient: Gradient {
                            GradientStop { position: 0; color: Colors.lighter(modelData.color, 0.15) }
                            GradientStop { position: 1; color: Colors.darker(modelData.color, 0.1) }
                        }
                    }
                }
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: "transparent"
        border.width: 1.5
        border.color: Colors.white(0.35)
    }
}
