import QtQuick
import Sorvanto.Kit

// The folder menu of a folder tool's card: the chosen folder's icon and name and a chevron, in
// white at 75 %; clicking it offers the home folder and the standard folders the system has,
// each by its display name. `selection` is a path; choosing an entry writes it.
Item {
    id: picker

    property string selection
    property var choices: []
    // The widest the label may be; a longer folder name is cut short in the middle.
    property real maximumWidth: 1e6

    implicitWidth: Math.min(label.implicitWidth, maximumWidth)
    width: implicitWidth
    implicitHeight: Math.max(18, name.implicitHeight)

    Row {
        id: label
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        opacity: 0.75

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: Locations.iconSymbol(picker.selection)
            size: 18
            framed: true
            color: "white"
        }
        Text {
            id: name
            objectName: "folderName"
            anchors.verticalCenter: parent.verticalCenter
            text: Locations.displayName(picker.selection)
            textFormat: Text.PlainText
            width: Math.min(implicitWidth, picker.maximumWidth - 18 - 10 - 2 * label.spacing)
            elide: Text.ElideMiddle
            color: "white"
            font.family: Fonts.sans
            font.pixelSize: 14
            font.weight: Font.DemiBold
            maximumLineCount: 1
        }
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            size: 10
            weight: Font.Bold
            color: "white"
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            // Read anew each time the menu opens.
            picker.choices = Locations.folderShortcuts()
            menu.popup(0, picker.height + 4)
        }
    }

    KitMenu {
        id: menu
        objectName: "folderMenu"
        Instantiator {
            model: picker.choices
            delegate: KitMenuItem {
                required property string modelData
                text: Locations.displayName(modelData)
                onTriggered: picker.selection = modelData
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
