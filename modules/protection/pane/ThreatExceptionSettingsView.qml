import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Sorvanto.ProtectionPane

// The real-time protection switches, a summary of the detection data, and the user's threat
// exceptions with a removal per row. Every name and path is shown as plain text.
ColumnLayout {
    id: view
    spacing: 8

    // Read each time the pane comes on screen.
    onVisibleChanged: if (visible) view.refresh()
    Component.onCompleted: view.refresh()

    function refresh() {
        exceptions.reload()
        summary.refresh()
    }

    ThreatExceptionSettings { id: exceptions }
    ProtectionDataSummary { id: summary }

    component Heading: Label {
        font.weight: Font.Medium
        textFormat: Text.PlainText
    }
    component Caption: Label {
        font.pixelSize: 11
        textFormat: Text.PlainText
        color: palette.placeholderText
        Layout.fillWidth: true
        wrapMode: Text.Wrap
    }
    component Divider: Rectangle {
        Layout.fillWidth: true
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        implicitHeight: 1
        color: palette.mid
    }

    Heading { text: qsTr("Real-time protection") }
    ProtectionMonitorControlsView { Layout.fillWidth: true }

    Divider {}
    Heading { text: qsTr("Detection data") }
    Caption { objectName: "dataSummary"; text: summary.text }

    Divider {}
    Heading { text: qsTr("Threat scan exceptions") }
    Caption { text: qsTr("Only unchanged files and settings are excluded. Changed ones are checked again.") }
    Label {
        objectName: "noExceptions"
        visible: exceptions.empty
        text: qsTr("No exceptions")
        color: palette.placeholderText
    }
    Repeater {
        objectName: "exceptionRows"
        model: exceptions
        delegate: RowLayout {
            required property string exceptionID
            required property string reason
            required property string detail
            Layout.fillWidth: true
            spacing: 8
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    Layout.fillWidth: true
                    text: reason
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Label {
                    Layout.fillWidth: true
                    text: detail
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
            }
            Button {
                text: qsTr("Remove Exception")
                onClicked: exceptions.remove(exceptionID)
            }
        }
    }
    Label {
        objectName: "removalMessage"
        visible: exceptions.message.length > 0
        Layout.fillWidth: true
        text: exceptions.message
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: "red"
        wrapMode: Text.Wrap
    }
}
