import QtQuick
import Sorvanto.Kit
import Sorvanto.Sheets

// The running-apps sheet's content: title, reason, one row per application, and Cancel and
// Quit All; the force-quit confirmation is drawn over it while a row awaits it. 480 points wide,
// as tall as its content, on the panel surface.
Item {
    id: sheet

    required property QtObject view
    // Whether the keyboard shortcuts act (the sheet is up and not decided).
    property bool active: true

    implicitWidth: 480
    implicitHeight: stack.implicitHeight + 44
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: 12
        gradient: Gradient {
            // Opaque, so that nothing of the window shows through the sheet.
            GradientStop { position: 0; color: Colors.surfaceTop }
            GradientStop { position: 1; color: Colors.surfaceBottom }
        }
        border.width: 1
        border.color: Colors.glassStroke
    }

    Column {
        id: stack
        x: 22
        y: 22
        width: parent.width - 44

        Text {
            width: parent.width
            text: sheet.view.title
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: Colors.textPrimary
            font.family: Fonts.sans
            font.pixelSize: 17
            font.weight: Font.DemiBold
        }
        Item { width: 1; height: 6 }
        Text {
            width: parent.width
            text: sheet.view.reason
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: Colors.textSecondary
            font.family: Fonts.sans
            font.pixelSize: 13
        }
        Item { width: 1; height: 16 }
        Column {
            width: parent.width
            spacing: 8
            Repeater {
                model: sheet.view.rows
                RunningAppRow {
                    required property var modelData
                    width: stack.width
                    entry: modelData
                    view: sheet.view
                }
            }
        }
        Item { width: 1; height: 20 }
        Item {
            width: parent.width
            height: 30
            PillButton {
                id: cancelButton
                anchors.left: parent.left
                kind: "glass"; pillHeight: 30; horizontalPadding: 13; fontSize: 13
                text: qsTr("Cancel")
                onClicked: sheet.view.cancel()
            }
            PillButton {
                id: quitAllButton
                anchors.right: parent.right
                kind: "primary"; pillHeight: 30; horizontalPadding: 13; fontSize: 13
                text: qsTr("Quit All")
                enabled: sheet.view.quitAllEnabled
                onClicked: sheet.view.quitAll()
            }
        }
    }

    // Escape is Cancel; Return is Quit All while it is enabled. While the confirmation shows,
    // Escape cancels it instead and Return does nothing.
    Shortcut {
        sequence: "Escape"
        enabled: sheet.active && !sheet.view.decided
        onActivated: alert.shown ? alert.dismiss() : sheet.view.cancel()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.active && !sheet.view.decided && !alert.shown && sheet.view.quitAllEnabled
        onActivated: sheet.view.quitAll()
    }

    // The force-quit confirmation.
    Item {
        id: alert
        anchors.fill: parent
        readonly property bool shown: sheet.view.forceQuitCandidate.length > 0
        // The row the alert was opened for: the confirmation acts on it, whatever the
        // candidate reads when the button's action runs.
        property string rowID: ""
        visible: shown
        onShownChanged: if (shown) rowID = sheet.view.forceQuitCandidate

        function dismiss() { sheet.view.dismissForceQuit() }

        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Qt.rgba(0, 0, 0, 0.35)
        }
        MouseArea { anchors.fill: parent; hoverEnabled: true }

        Rectangle {
            anchors.centerIn: parent
            width: 300
            height: alertColumn.implicitHeight + 36
            radius: 12
            color: Colors.surfaceInset
            border.width: 1
            border.color: Colors.glassStroke

            Column {
                id: alertColumn
                x: 18
                y: 18
                width: parent.width - 36
                spacing: 6
                Text {
                    width: parent.width
                    text: sheet.view.forceQuitTitle
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Colors.textPrimary
                    font.family: Fonts.sans
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
                Text {
                    width: parent.width
                    text: qsTr("Unsaved changes will be lost.")
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Colors.textSecondary
                    font.family: Fonts.sans
                    font.pixelSize: 12
                }
                Item { width: 1; height: 8 }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 10
                    PillButton {
                        kind: "glass"; pillHeight: 28; horizontalPadding: 13; fontSize: 13
                        text: qsTr("Cancel")
                        onClicked: alert.dismiss()
                    }
                    PillButton {
                        kind: "primary"; pillHeight: 28; horizontalPadding: 13; fontSize: 13
                        text: qsTr("Force Quit")
                        onClicked: sheet.view.confirmForceQuit(alert.rowID)
                    }
                }
            }
        }
    }
}
