import QtQuick
import QtQuick.Controls.Basic
import Sorvanto.Kit
import Sorvanto.Manager

// A label that pops up a menu right under itself, its left edge on the label's. `entries` is
// called anew at each click, so the menu always shows the current state. Each entry is
// {title, detail, checked, isSeparator}; choosing one emits chosen(entry). Choosing nothing
// changes nothing.
Item {
    id: button

    property var entries: function() { return [] }
    default property alias label: holder.data

    signal chosen(var entry)

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    function popUp() {
        while (menu.count > 0) menu.takeItem(0).destroy()
        for (const entry of button.entries())
            menu.addItem(entryComponent.createObject(null, { modelData: entry }))
        menu.popup(button, 0, button.height)
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    KitMenu {
        id: menu
        objectName: "popUpMenu"
    }

    Component {
        id: entryComponent

        MenuItem {
            id: entry

            required property var modelData
            readonly property bool separator: modelData.isSeparator === true

            enabled: !separator
            implicitHeight: separator ? 9 : 26
            leftPadding: 24
            rightPadding: 12
            font.pixelSize: 13

            indicator: Symbol {
                x: 7
                anchors.verticalCenter: parent.verticalCenter
                name: "checkmark"
                size: 12
                visible: entry.modelData.checked === true
                color: Colors.textPrimary
            }
            contentItem: Item {
                implicitWidth: line.implicitWidth
                Rectangle {
                    visible: entry.separator
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 1
                    color: ManagerPalette.splitter
                }
                Row {
                    id: line
                    visible: !entry.separator
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        text: entry.modelData.title || ""
                        textFormat: Text.PlainText
                        font: entry.font
                        color: Colors.textPrimary
                    }
                    Text {
                        visible: (entry.modelData.detail || "").length > 0
                        text: "(" + (entry.modelData.detail || "") + ")"
                        textFormat: Text.PlainText
                        font: entry.font
                        color: Colors.textSecondary
                    }
                }
            }
            background: Rectangle {
                radius: 5
                color: entry.highlighted && !entry.separator ? Colors.surfaceSelection : "transparent"
            }
            onTriggered: button.chosen(modelData)
        }
    }
}
