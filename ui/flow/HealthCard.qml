import QtQuick
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit

// The Mac health card: the grade in its colour, the Mac's name, the startup volume's usage and
// bar, over a glowing ring and the device artwork that reach past the clipped trailing edge.
Item {
    id: card
    property var snapshot: ({})
    readonly property color status: snapshot.statusColor || "white"

    // The shape everything is cut to: a rounded rectangle of radius 19. The card has no fill of
    // its own.
    Rectangle {
        id: cardShape
        anchors.fill: parent
        radius: 19
        visible: false
    }

    Item {
        objectName: "healthCardContent"
        anchors.fill: parent
        clip: true
        layer.enabled: true
        // Multisampled for the ring's curves: the window is not.
        layer.samples: 4
        layer.effect: Effects.OpacityMask { maskSource: cardShape }

        // The ring: a disc darkening towards its rim, a wide soft circle and a thin bright one in
        // the status colour.
        Item {
            x: 192
            y: -95
            width: 330
            height: 330
            Shape {
                anchors.fill: parent
                ShapePath {
                    strokeColor: "transparent"
                    fillGradient: RadialGradient {
                        centerX: 165; centerY: 165; centerRadius: 180
                        focalX: 165; focalY: 165; focalRadius: 40
                        GradientStop { position: 0; color: Qt.rgba(42 / 255, 38 / 255, 80 / 255, 0) }
                        GradientStop { position: 1; color: Qt.rgba(11 / 255, 10 / 255, 34 / 255, 0.65) }
                    }
                    PathAngleArc { centerX: 165; centerY: 165; radiusX: 165; radiusY: 165; startAngle: 0; sweepAngle: 360 }
                }
            }
            // The soft circle: a 14-point band whose edges fade, standing in for a blurred stroke.
            Repeater {
                model: [{ w: 30, o: 0.12 }, { w: 22, o: 0.18 }, { w: 14, o: 0.3 }, { w: 8, o: 0.35 }]
                Rectangle {
                    required property var modelData
                    anchors.centerIn: parent
                    width: 330 - 14 + modelData.w
                    height: width
                    radius: width / 2
                    color: "transparent"
                    border.width: modelData.w
                    border.color: Colors.withOpacity(card.status, modelData.o)
                }
            }
            Rectangle {
                anchors.centerIn: parent
                width: 330 - 9
                height: 330 - 9
                radius: width / 2
                color: "transparent"
                border.width: 5
                border.color: Colors.withOpacity(card.status, 0.9)
            }
        }
        DeviceArtwork {
            x: 250
            y: 46
            symbol: card.snapshot.deviceSymbol || "desktopcomputer"
            glow: card.snapshot.glowColor || "white"
        }

        Column {
            x: 26
            y: 33
            width: card.width - 52
            height: card.height - 33 - 27
            spacing: 0

            Text {
                text: qsTr("Computer Health:")
                textFormat: Text.PlainText
                color: Colors.white(0.75)
                font.family: Fonts.sans
                font.pixelSize: 16
            }
            Row {
                topPadding: 6
                spacing: 8
                Text {
                    id: grade
                    text: card.snapshot.gradeTitle || ""
                    textFormat: Text.PlainText
                    color: card.status
                    font.family: Fonts.sans
                    font.pixelSize: 27
                }
                InfoMark {
                    anchors.verticalCenter: grade.verticalCenter
                    text: qsTr("The grade starts from the free space on the system disk and drops for threats, "
                               + "large amounts of junk, outdated apps and maintenance not run for a while.")
                }
            }
            Text {
                topPadding: 4
                text: card.snapshot.deviceName || ""
                font.preferShaping: false  // a name is drawn as written, with no contextual alternates
                textFormat: Text.PlainText
                color: Colors.white(0.7)
                font.family: Fonts.sans
                font.pixelSize: 14
            }
            // Said only while no scan has reported threats or junk: the grade cannot count them yet.
            Text {
                topPadding: 6
                width: 160
                visible: text.length > 0
                text: card.snapshot.findingsNote || ""
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: Colors.white(0.6)
                font.family: Fonts.sans
                font.pixelSize: 12
            }
        }

        Column {
            x: 26
            width: card.width - 52
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 27
            spacing: 11
            Item {
                width: parent.width
                height: Math.max(volumeName.height, usage.height)
                Text {
                    id: volumeName
                    width: Math.min(implicitWidth, parent.width - usage.implicitWidth - 8)
                    text: card.snapshot.volumeName || ""
                    font.preferShaping: false  // a name is drawn as written, with no contextual alternates
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: "white"
                    font.family: Fonts.sans
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                }
                Text {
                    id: usage
                    anchors.right: parent.right
                    anchors.verticalCenter: volumeName.verticalCenter
                    text: card.snapshot.usage || ""
                    textFormat: Text.PlainText
                    color: Colors.white(0.75)
                    font.family: Fonts.sans
                    font.pixelSize: 14
                }
            }
            UsageBar {
                width: parent.width
                height: 5
                fraction: card.snapshot.usedFraction || 0
            }
        }
    }
}
