import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Sorvanto.Kit
import Sorvanto.App

// The application's alert over the window it is placed in, drawn as the run confirmations are:
// the title and message beside a sign (a warning or an information mark), the first button and,
// where the question has one, the second. It shows AppAlert's questions one at a time and
// answers through it; Escape is the second button (or the only one).
Popup {
    id: alert

    readonly property var question: AppAlert

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 420
    modal: true
    focus: true
    visible: question.presented
    closePolicy: Popup.NoAutoClose
    padding: 0
    background: null

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }

    contentItem: ThemedPanel {
        objectName: "appAlert"
        radius: 12
        implicitHeight: body.implicitHeight + 40
        focus: true
        Keys.onEscapePressed: alert.question.answer(alert.question.cancelTitle.length === 0)
        Keys.onReturnPressed: alert.question.answer(true)
        Keys.onEnterPressed: alert.question.answer(true)

        Column {
            id: body
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 14

            Row {
                spacing: 14
                width: parent.width
                Symbol {
                    name: alert.question.style === "warning" ? "exclamationmark.triangle.fill" : "info.circle.fill"
                    size: 34
                    color: alert.question.style === "warning" ? Colors.yellow1 : Colors.blueAccent
                }
                Column {
                    width: parent.width - 34 - 14
                    spacing: 6
                    Text {
                        objectName: "appAlertTitle"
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
                        objectName: "appAlertMessage"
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

            Row {
                anchors.right: parent.right
                spacing: 10
                layoutDirection: Qt.RightToLeft
                PillButton {
                    objectName: "appAlertConfirm"
                    kind: "primary"
                    pillHeight: 28; horizontalPadding: 13; fontSize: 13
                    text: alert.question.confirmTitle
                    onClicked: alert.question.answer(true)
                }
                PillButton {
                    objectName: "appAlertCancel"
                    visible: alert.question.cancelTitle.length > 0
                    kind: "glass"; pillHeight: 28; horizontalPadding: 13; fontSize: 13
                    text: alert.question.cancelTitle
                    onClicked: alert.question.answer(false)
                }
            }
        }
    }
}
