import QtQuick
import QtQuick.Shapes
import Sorvanto.Kit
import Sorvanto.App

// What a collapsed sidebar row says of its module's controller: a glowing white dot while
// results wait (results, manager), a ring with a pie of the progress while it is busy
// (scanning, working), nothing otherwise or without a controller.
Item {
    id: badge

    property QtObject controller: null
    readonly property string kind: controller ? Shell.badge(controller.phase) : "none"
    property real fraction: controller ? Shell.pieFraction(controller.progress) : 0.04
    Behavior on fraction { NumberAnimation { duration: Shell.animations.pieProgress; easing.type: Easing.OutQuad } }

    width: Shell.sidebar.badgeSize
    height: Shell.sidebar.badgeSize

    // Glowing dot.
    Item {
        anchors.fill: parent
        visible: badge.kind === "dot"

        SmoothShape {
            anchors.fill: parent
            ShapePath {
                strokeColor: "transparent"
                fillGradient: RadialGradient {
                    centerX: badge.width / 2; centerY: badge.height / 2; centerRadius: 10
                    focalX: badge.width / 2; focalY: badge.height / 2; focalRadius: 3
                    GradientStop { position: 0; color: Colors.white(0.55) }
                    GradientStop { position: 1; color: Colors.white(0) }
                }
                PathSvg { path: Geometry.circle(0, 0, badge.width, badge.height) }
            }
        }

        Rectangle {
            anchors.centerIn: parent
            width: 10
            height: 10
            radius: 5
            color: "white"
            antialiasing: true
        }
    }

    // Progress ring and pie.
    SmoothShape {
        anchors.fill: parent
        visible: badge.kind === "pie"
        ShapePath {
            strokeColor: "transparent"
            fillColor: Colors.white(0.9)
            fillRule: ShapePath.OddEvenFill
            PathSvg { path: Geometry.ring(0.75, 0.75, badge.width - 1.5, badge.height - 1.5, 1.5) }
        }
        ShapePath {
            strokeColor: "transparent"
            fillColor: "white"
            PathSvg { path: Shell.pieSlice(3.5, 3.5, badge.width - 7, badge.height - 7, badge.fraction) }
        }
    }
}
