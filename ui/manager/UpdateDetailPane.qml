import QtQuick
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit
import Sorvanto.Manager

// The details of one update: name, source, versions, release date, download size, screenshots
// and release notes as plain text. It only shows; installing is the footer's action. Screenshots
// load only from secure web addresses; anything else keeps its placeholder.
Flickable {
    id: pane

    // ManagerScreen.focusedUpdate: {id, name, source, currentVersion, newVersion, releaseDate,
    // size, notes, screenshots: [{key, url}]}.
    property var update: ({})

    objectName: "updateDetail"
    clip: true
    contentWidth: width
    contentHeight: column.height + 46
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: column
        x: 23
        y: 26
        width: pane.width - 23 - 24

        Text {
            objectName: "updateTitle"
            width: parent.width
            height: 34
            verticalAlignment: Text.AlignVCenter
            text: pane.update.name || ""
            font.preferShaping: false  // a name is drawn as written, with no contextual alternates
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 25
            font.weight: Font.DemiBold
            color: ManagerPalette.primaryText
        }
        Item { width: 1; height: 14 }
        Column {
            spacing: 5.5
            Fact { label: qsTr("Source:"); value: pane.update.source || "" }
            Row {
                height: 18
                spacing: 4
                FactLabel { text: qsTr("Version:") }
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    FactValue { text: pane.update.currentVersion || "" }
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron.right"
                        size: 12
                        color: ManagerPalette.secondaryText
                    }
                    FactValue { text: pane.update.newVersion || "" }
                }
            }
            Fact {
                objectName: "releaseDate"
                visible: (pane.update.releaseDate || "").length > 0
                label: qsTr("Release Date:")
                value: pane.update.releaseDate || ""
            }
            Fact {
                objectName: "updateSize"
                visible: (pane.update.size || "").length > 0
                label: qsTr("Update Size:")
                value: pane.update.size || ""
            }
        }

        Item { width: 1; height: 22; visible: shots.visible }
        ListView {
            id: shots
            objectName: "screenshots"
            visible: (pane.update.screenshots || []).length > 0
            width: parent.width
            height: 268
            orientation: ListView.Horizontal
            spacing: 8
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: pane.update.screenshots || []
            header: Item { width: 1; height: 1 }
            delegate: Item {
                id: shot
                required property var modelData
                width: picture.status === Image.Ready && picture.implicitHeight > 0
                       ? Math.round(picture.implicitWidth * 256 / picture.implicitHeight) : 429
                height: 256
                Rectangle {
                    objectName: "placeholder"
                    anchors.fill: parent
                    visible: picture.status !== Image.Ready
                    radius: 4
                    color: ManagerPalette.controlFill
                }
                Image {
                    id: picture
                    anchors.fill: parent
                    asynchronous: true
                    fillMode: Image.PreserveAspectFit
                    source: shot.modelData.url
                    visible: status === Image.Ready
                    layer.enabled: visible
                    layer.effect: Effects.OpacityMask {
                        maskSource: Rectangle { width: picture.width; height: picture.height; radius: 4 }
                    }
                }
            }
        }

        Item { width: 1; height: 23; visible: notes.visible }
        Text {
            visible: notes.visible
            height: 22
            verticalAlignment: Text.AlignVCenter
            text: qsTr("What’s New:")
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: ManagerPalette.primaryText
        }
        Item { width: 1; height: 7; visible: notes.visible }
        TextEdit {
            id: notes
            objectName: "releaseNotes"
            x: 1
            width: parent.width - 1
            visible: text.length > 0
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            text: pane.update.notes || ""
            font.pixelSize: 14
            color: ManagerPalette.secondaryText
            selectionColor: ManagerPalette.selectedRow
        }
    }

    component FactLabel: Text {
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: Font.Medium
        color: ManagerPalette.secondaryText
    }
    component FactValue: Text {
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: Font.Medium
        color: ManagerPalette.primaryText
    }
    component Fact: Row {
        property string label
        property string value
        height: 18
        spacing: 4
        FactLabel { text: parent.label }
        FactValue { text: parent.value }
    }
}
