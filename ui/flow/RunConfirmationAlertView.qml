import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Sorvanto.Kit
import Sorvanto.Flow

// The run-confirmation alert over the window it is placed in: the question's title and message
// beside a warning sign (red for a destructive question), the proceed button (destructive when
// the question is), "Change Selection", and the don't-ask-again box where the question allows
// one. It shows the questions of RunConfirmationAlert one at a time and answers through it.
Popup {
    id: alert

    readonly property var question: RunConfirmationAlert

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 420
    modal: true
    focus: true
    visible: question.presented
    closePolicy: Popup.NoAutoClose
    padding: 0
    background: null

    // The dimming follows the rounded corners of the main window.
    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35); radius: 16 }

    // Each question starts with its box clear.
    Connections {
        target: alert.question
        function onQuestionChanged() { dontAskAgain.checked = false }
    }

    contentItem: ThemedPanel {
        objectName: "runConfirmationAlert"
        radius: 12
        implicitHeight: body.implicitHeight + 40
        focus: true
        Keys.onEscapePressed: alert.question.answer(false, false)

        Column {
            id: body
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 12

            Row {
                spacing: 14
                width: parent.width
                Symbol {
                    name: "exclamationmark.triangle.fill"
                    size: 34
                    color: alert.question.style === "critical" ? Qt.rgba(1, 0.36, 0.33, 1) : Colors.yellow1
                }
                Column {
                    width: parent.width - 34 - 14
                    spacing: 6
                    Text {
                        objectName: "alertTitle"
                        width: parent.width
                        text: alert.question.title
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        color: "white"
                        font.family: Fonts.sans
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                    }
                    Text {
                        objectName: "alertMessage"
                        width: parent.width
                        text: alert.question.message
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        color: Colors.white(0.8)
                        font.family: Fonts.sans
                        font.pixelSize: 13
                    }
                }
            }

            CheckBox {
                id: dontAskAgain
                objectName: "alertSuppression"
                visible: alert.question.suppressionTitle.length > 0
                text: alert.question.suppressionTitle
                font.family: Fonts.sans
                font.pixelSize: 13
                palette.windowText: "white"
                palette.base: Colors.controlFill
                palette.text: "white"
                leftPadding: 48
            }

            Row {
                anchors.right: parent.right
                spacing: 10
                layoutDirection: Qt.RightToLeft
                PillButton {
                    objectName: "alertProceed"
                    kind: alert.question.destructive ? "destructive" : "primary"
                    pillHeight: 28; horizontalPadding: 13; fontSize: 13
                    text: alert.question.confirmTitle
                    onClicked: alert.question.answer(true, dontAskAgain.visible && dontAskAgain.checked)
                }
                PillButton {
                    objectName: "alertCancel"
                    kind: "glass"; pillHeight: 28; horizontalPadding: 13; fontSize: 13
                    text: alert.question.cancelTitle
                    onClicked: alert.question.answer(false, false)
                }
            }
        }
    }
}
