import QtQuick
import QtQuick.Controls.Basic
import Sorvanto.Kit
import Sorvanto.Manager

// The large preview of the focused similar picture: the picture, its name and folder with a
// reveal button, the assessment built from the scan's findings, and the file's facts once read.
Flickable {
    id: preview

    property var pane: null

    objectName: "similarPreview"
    contentWidth: width
    contentHeight: column.height
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Column {
        id: column
        width: preview.width
        spacing: 0

        Item {
            width: 405
            height: 326
            FileThumbnail {
                objectName: "previewPicture"
                anchors.fill: parent
                // A fresh picture per previewed file.
                path: preview.pane ? preview.pane.previewPath : ""
                maxPixel: 1200
                square: false
                fillMode: Image.PreserveAspectFit
            }
        }

        Item { width: 1; height: 7 }
        Text {
            objectName: "previewName"
            width: column.width
            height: 22
            verticalAlignment: Text.AlignVCenter
            text: preview.pane ? preview.pane.previewName : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: ManagerPalette.primaryText
            CutTextToolTip {}
        }

        Row {
            width: column.width
            height: 24
            spacing: 4
            Text {
                objectName: "previewLocation"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width - 26 - 4)
                text: preview.pane ? preview.pane.previewLocation : ""
                textFormat: Text.PlainText
                elide: Text.ElideLeft
                maximumLineCount: 1
                font.pixelSize: 14
                color: ManagerPalette.secondaryText
            }
            Item {
                objectName: "revealButton"
                anchors.verticalCenter: parent.verticalCenter
                width: 26
                height: 26
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Show in File Manager")
                Accessible.onPressAction: preview.pane.revealPreview()
                Symbol {
                    anchors.centerIn: parent
                    name: "magnifyingglass.circle.fill"
                    size: 13
                    color: ManagerPalette.secondaryText
                }
                HoverHandler { id: revealHover }
                KitToolTip {
                    visible: revealHover.hovered
                    delay: 400
                    placement: "below"
                    text: qsTr("Show in File Manager")
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: preview.pane.revealPreview()
                }
            }
        }

        Item {
            width: 1
            height: 2
            visible: assessment.visible
        }
        Text {
            id: assessment
            objectName: "assessment"
            width: column.width
            visible: text.length > 0
            text: preview.pane ? preview.pane.assessment : ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            elide: Text.ElideRight
            maximumLineCount: 2
            font.pixelSize: 13
            font.weight: Font.Medium
            color: ManagerPalette.accent
        }

        Item { width: 1; height: 8 }
        Column {
            objectName: "facts"
            width: column.width
            spacing: 8
            Repeater {
                model: preview.pane ? preview.pane.facts : []
                delegate: Row {
                    required property var modelData
                    height: 18
                    Text {
                        width: 90.5
                        height: 18
                        verticalAlignment: Text.AlignVCenter
                        text: modelData.label
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: ManagerPalette.secondaryText
                    }
                    Text {
                        width: column.width - 90.5
                        height: 18
                        verticalAlignment: Text.AlignVCenter
                        text: modelData.value
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        CutTextToolTip {}
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: ManagerPalette.primaryText
                    }
                }
            }
        }
        Item { width: 1; height: 20 }
    }
}
