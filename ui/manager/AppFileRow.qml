import QtQuick
import QtQuick.Controls.Basic
import Sorvanto.Kit
import Sorvanto.Manager

// One file of an application: its checkbox, its path (a click shows it in the file manager),
// why it belongs to the application, a Review badge for a weak match and a lock for a file that
// can never be ticked.
Item {
    id: file

    required property var modelData
    property var view: null

    readonly property string path: modelData.path

    objectName: "resource-row:" + path
    implicitHeight: Math.max(54, texts.implicitHeight + 12)
    height: implicitHeight

    HoverHandler { id: rowHover }
    // File names are shown as they are, never interpreted as markup.
    ToolTip {
        visible: rowHover.hovered && !badgeHover.hovered
        delay: 600
        background: Rectangle {
            radius: 6
            color: ManagerPalette.controlFill
            border.width: 1
            border.color: ManagerPalette.splitter
        }
        contentItem: Text {
            text: file.modelData.tooltip
            textFormat: Text.PlainText
            color: ManagerPalette.primaryText
            font.pixelSize: 12
        }
    }

    Row {
        id: line
        width: parent.width - 30
        height: parent.height
        spacing: 6

        ManagerCheckbox {
            anchors.verticalCenter: parent.verticalCenter
            on: file.modelData.checked
            enabled: file.modelData.enabled
            opacity: enabled ? 1 : 0.4
            name: file.path
            identifier: file.modelData.selectionID
            onClicked: file.view.toggleFile(file.path)
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            width: line.width - 36 - 6 - 2 - 6 - (badge.visible ? badge.width + 6 : 0) - (lock.visible ? lock.width + 6 : 0)
            spacing: 3
            Text {
                objectName: "resourcePath"
                width: parent.width
                text: file.path
                font.preferShaping: false  // a name is drawn as written, with no contextual alternates
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.pixelSize: 12
                color: ManagerPalette.primaryText
                Accessible.role: Accessible.Button
                Accessible.name: file.path
                Accessible.onPressAction: file.view.reveal(file.path)
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: file.view.reveal(file.path)
                }
            }
            Text {
                width: parent.width
                visible: text.length > 0
                text: file.modelData.explanation
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                elide: Text.ElideRight
                maximumLineCount: 2
                font.pixelSize: 12
                color: ManagerPalette.secondaryText
            }
        }
        Item { width: 2; height: 1 }
        Rectangle {
            id: badge
            objectName: "reviewBadge"
            anchors.verticalCenter: parent.verticalCenter
            visible: file.modelData.needsReview
            width: badgeText.implicitWidth + 12
            height: 18
            radius: 9
            antialiasing: true
            color: ManagerPalette.controlFill
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: qsTr("Review")
                font.pixelSize: 11
                font.weight: Font.Medium
                color: ManagerPalette.accent
            }
            HoverHandler { id: badgeHover }
            KitToolTip {
                visible: badgeHover.hovered
                delay: 400
                placement: "below"
                text: qsTr("Not selected with the app: this file matches only by name or a related identifier.")
            }
        }
        Symbol {
            id: lock
            objectName: "lock"
            anchors.verticalCenter: parent.verticalCenter
            visible: file.modelData.locked
            name: "lock.fill"
            size: 13
            color: ManagerPalette.secondaryText
        }
    }
}
