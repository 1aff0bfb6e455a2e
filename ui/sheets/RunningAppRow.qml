import QtQuick
import QtQuick.Shapes
import Sorvanto.Kit

// One row of the running-apps sheet: icon, name, status line, and at its trailing edge a check
// mark (closed), "Skipped", or the spinner, Quit or Force Quit, and Skip of an open row.
Item {
    id: row

    // One entry of the sheet view's rows.
    required property var entry
    required property QtObject view

    implicitWidth: 436
    implicitHeight: Math.max(54, content.implicitHeight + 16)
    opacity: entry.opacity

    Accessible.role: Accessible.Grouping
    Accessible.name: entry.name

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Colors.glassFill
    }

    Row {
        id: content
        x: 12
        width: parent.width - 24
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        Item {
            width: 34
            height: 34
            anchors.verticalCenter: parent.verticalCenter
            // The file icon of the row's bundle, else a generic application symbol.
            readonly property bool hasIcon: row.entry.iconPath.length > 0 && typeof Kit.fileIcon === "function"
            Image {
                anchors.fill: parent
                visible: parent.hasIcon
                source: parent.hasIcon ? Kit.fileIcon(row.entry.iconPath) : ""
                sourceSize: Qt.size(68, 68)
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
            }
            // A program without a bundle's artwork: the generic application icon.
            CategoryIcon {
                objectName: "genericAppIcon"
                anchors.centerIn: parent
                visible: !parent.hasIcon
                size: 30
                symbol: "square.grid.2x2"
            }
        }

        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            width: content.width - 34 - trailing.width - 2 * content.spacing - 8
            spacing: 2
            Text {
                width: parent.width
                text: row.entry.name
                font.preferShaping: false  // a name is drawn as written, with no contextual alternates
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Colors.textPrimary
                font.family: Fonts.sans
                font.pixelSize: 14
                font.weight: Font.Medium
            }
            Text {
                width: parent.width
                text: row.entry.status
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                elide: Text.ElideRight
                maximumLineCount: 2
                color: Colors.textSecondary
                font.family: Fonts.sans
                font.pixelSize: 12
            }
        }

        Row {
            id: trailing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            Symbol {
                visible: row.entry.trailing === "closed"
                anchors.verticalCenter: parent.verticalCenter
                name: "checkmark.circle.fill"
                size: 20
                color: Colors.blueAccent
                Accessible.ignored: false
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("Closed")
            }
            Text {
                visible: row.entry.trailing === "skipped"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Skipped")
                color: Colors.textTertiary
                font.family: Fonts.sans
                font.pixelSize: 12
            }

            // A small spinner while a quit is under way and force quit is not offered yet.
            Item {
                id: spinner
                visible: row.entry.trailing === "controls" && row.entry.spinner
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                // Smooth in a window without multisampling.
                layer.enabled: visible
                layer.samples: 4
                layer.smooth: true
                Shape {
                    anchors.fill: parent
                    ShapePath {
                        strokeColor: Colors.textSecondary
                        strokeWidth: 2
                        fillColor: "transparent"
                        capStyle: ShapePath.RoundCap
                        PathAngleArc { centerX: 8; centerY: 8; radiusX: 6; radiusY: 6; startAngle: 0; sweepAngle: 270 }
                    }
                }
                RotationAnimator on rotation {
                    running: spinner.visible
                    from: 0; to: 360; duration: 900; loops: Animation.Infinite
                }
            }
            PillButton {
                visible: row.entry.trailing === "controls" && row.entry.button === "forceQuit"
                anchors.verticalCenter: parent.verticalCenter
                kind: "glass"; pillHeight: 26; horizontalPadding: 13; fontSize: 12
                text: qsTr("Force Quit")
                onClicked: row.view.requestForceQuit(row.entry.id)
            }
            PillButton {
                visible: row.entry.trailing === "controls" && row.entry.button === "quit"
                anchors.verticalCenter: parent.verticalCenter
                kind: "glass"; pillHeight: 26; horizontalPadding: 13; fontSize: 12
                text: qsTr("Quit")
                onClicked: row.view.quit(row.entry.id)
            }
            PillButton {
                id: skipButton
                visible: row.entry.trailing === "controls" && row.entry.showsSkip
                anchors.verticalCenter: parent.verticalCenter
                kind: "secondary"; pillHeight: 26; horizontalPadding: 13; fontSize: 12
                text: qsTr("Skip")
                onClicked: row.view.skip(row.entry.id)
                ToolTipText {
                    shown: skipButton.hovered
                    text: qsTr("Leave it open and skip the work that needs it closed")
                }
            }
        }
    }
}
