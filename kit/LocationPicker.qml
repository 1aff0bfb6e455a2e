import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import Sorvanto.Kit

// The folder-or-disk chooser of the Clutter and Space Map intro screens: a wide glass field with
// the chosen location's icon and name; clicking it offers the home folder and the standard
// folders ("folder" mode) or the mounted volumes ("disk" mode), and "Choose Folder…".
// `selection` is a path; a pick writes it and emits picked(path), also when it is unchanged.
Item {
    id: picker

    property string mode: "folder"
    property string selection
    property var choices: []
    // What "Choose Folder…" asks: an object whose choose(title, selection) shows the folder
    // chooser, waits until it closes and returns the folder chosen, or an empty text when it was
    // cancelled (the flow screens give theirs). Without one the entry is offered disabled.
    property var folderChooser: null
    readonly property string chooserTitle: mode === "disk" ? qsTr("Choose a Folder to Map")
                                                           : qsTr("Choose a Folder to Scan")

    signal picked(string path)

    function choose(path) {
        selection = path
        picked(path)
    }

    function chooseFolder() {
        if (!folderChooser) return
        const path = folderChooser.choose(chooserTitle, selection)
        if (path.length > 0)
            choose(path)
    }

    implicitWidth: 253
    implicitHeight: 44

    SmoothShape {
        anchors.fill: parent
        ShapePath {
            strokeColor: "transparent"
            fillColor: Colors.white(0.14)
            PathSvg { path: Geometry.roundedRect(0, 0, picker.width, picker.height, 10) }
        }
        ShapePath {
            strokeColor: "transparent"
            fillColor: Colors.white(0.2)
            fillRule: ShapePath.OddEvenFill
            PathSvg { path: Geometry.roundedRectBorder(0, 0, picker.width, picker.height, 10, 1) }
        }
    }

    Row {
        id: label
        x: 11
        width: picker.width - 11 - 12
        height: picker.height
        spacing: 9

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: Locations.iconSymbol(picker.selection)
            size: 26
            framed: true
            color: Colors.blueAccent
        }
        Text {
            objectName: "locationName"
            anchors.verticalCenter: parent.verticalCenter
            width: label.width - 26 - 16 - 8 - 3 * label.spacing
            text: Locations.displayName(picker.selection)
            textFormat: Text.PlainText
            font.pixelSize: 15  // 14.5 points; pixel sizes are whole
            font.weight: Font.Medium
            color: "white"
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
        Item { width: 8; height: 1 }
        Item {
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            Symbol {
                anchors.centerIn: parent
                name: "chevron.down"
                size: 11
                weight: Font.DemiBold
                color: Colors.white(0.8)
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: {
            // The quick choices are read anew each time the menu is built.
            picker.choices = picker.mode === "disk" ? Locations.volumes() : Locations.folderShortcuts()
            menu.popup(0, picker.height + 4)
        }
    }

    KitMenu {
        id: menu
        objectName: "menu"

        Instantiator {
            model: picker.choices
            delegate: KitMenuItem {
                required property string modelData
                text: Locations.displayName(modelData)
                onTriggered: picker.choose(modelData)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
        MenuSeparator {
            contentItem: Rectangle { implicitHeight: 1; color: Colors.separator }
        }
        KitMenuItem {
            text: qsTr("Choose Folder…")
            enabled: !!picker.folderChooser
            // The menu closes first: the chooser's window holds the event loop until it closes.
            onTriggered: Qt.callLater(picker.chooseFolder)
        }
    }
}
