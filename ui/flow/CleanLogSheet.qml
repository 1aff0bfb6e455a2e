import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Sorvanto.Kit
import Sorvanto.Flow

// The run's log as one selectable monospaced text in a scroll area, with "Close" (also Return),
// on the dark panel, 620 x 420 over the window. It shows the text it was opened with:
//   CleanLogSheet { id: sheet }  ...  sheet.show(flow.logText)
Popup {
    id: sheet

    property string text: ""
    readonly property var measures: FlowRules.logSheet

    function show(logText) {
        text = logText
        open()
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: measures.width
    height: measures.height
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
    background: null

    // The dimming follows the rounded corners of the main window.
    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35); radius: 16 }

    contentItem: ThemedPanel {
        objectName: "cleanLogSheet"
        radius: 10
        focus: true
        Keys.onReturnPressed: sheet.close()
        Keys.onEnterPressed: sheet.close()

        Item {
            anchors.fill: parent
            anchors.margins: sheet.measures.padding

            Text {
                id: title
                text: sheet.measures.title
                textFormat: Text.PlainText
                color: "white"
                font.family: Fonts.sans
                font.pixelSize: sheet.measures.titleSize
                font.weight: Font.DemiBold
            }

            ScrollView {
                id: scroll
                y: title.height + sheet.measures.spacing
                width: parent.width
                height: Math.max(sheet.measures.minimumLogHeight,
                                 parent.height - y - sheet.measures.spacing - close.height)
                clip: true
                contentWidth: availableWidth
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                TextEdit {
                    objectName: "cleanLogText"
                    width: scroll.availableWidth
                    text: sheet.text
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    persistentSelection: true
                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                    color: "white"
                    selectionColor: Colors.withOpacity(Colors.blueAccent, 0.45)
                    selectedTextColor: "white"
                    font.family: Fonts.mono
                    font.pixelSize: sheet.measures.logSize
                    Keys.onReturnPressed: sheet.close()
                    Keys.onEnterPressed: sheet.close()
                }
            }

            PillButton {
                id: close
                objectName: "cleanLogClose"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                kind: "primary"; pillHeight: 24; horizontalPadding: 13; fontSize: 13
                text: sheet.measures.closeTitle
                onClicked: sheet.close()
            }
        }
    }
}
