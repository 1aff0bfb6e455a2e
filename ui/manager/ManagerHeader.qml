import QtQuick
import QtQuick.Controls.Basic
import Sorvanto.Kit
import Sorvanto.Manager

// The strip across the top of the manager: the title centred over the whole width and, at the
// right, the search control, the "Sort by:" menu and "Back". The search text and the sort live
// in the screen state; the header only holds whether the field is open.
Item {
    id: header

    property var screen: null
    property bool searching: false

    signal back()

    implicitHeight: 56

    function openSearch() {
        header.searching = true
        field.forceActiveFocus()
    }
    // Clearing the text and closing the field are one action.
    function closeSearch() {
        if (header.screen) header.screen.query = ""
        header.searching = false
    }

    Text {
        objectName: "managerTitle"
        y: 12
        height: 32
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: header.screen ? header.screen.title : ""
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: ManagerPalette.primaryText
    }

    Row {
        anchors.right: parent.right
        anchors.rightMargin: 15.5
        y: 12
        height: 34
        spacing: 8

        Item {
            id: search
            anchors.verticalCenter: parent.verticalCenter
            width: header.searching ? 184 : 32
            height: 34

            Item {
                id: searchButton
                objectName: "searchButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                visible: !header.searching
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Search")
                Accessible.onPressAction: header.openSearch()
                ManagerRowBackground {
                    anchors.fill: parent
                    hovering: searchArea.containsMouse
                }
                Symbol {
                    anchors.centerIn: parent
                    name: "magnifyingglass"
                    size: 17
                    color: ManagerPalette.accent
                }
                MouseArea {
                    id: searchArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: header.openSearch()
                }
                KitToolTip {
                    visible: searchArea.containsMouse
                    placement: "below"
                    text: qsTr("Search")
                }
            }

            Rectangle {
                id: fieldBox
                objectName: "searchField"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 184
                height: 34
                radius: 9
                antialiasing: true
                color: ManagerPalette.controlFill
                visible: header.searching || opacity > 0
                opacity: header.searching ? 1 : 0
                scale: header.searching ? 1 : 0.9
                transformOrigin: Item.Right
                Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                Behavior on scale { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }

                Symbol {
                    id: glass
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: "magnifyingglass"
                    size: 15
                    color: ManagerPalette.accent
                }
                TextInput {
                    id: field
                    objectName: "searchInput"
                    anchors.left: glass.right
                    anchors.leftMargin: 6
                    anchors.right: clear.left
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    enabled: header.searching
                    clip: true
                    text: header.screen ? header.screen.query : ""
                    onTextEdited: if (header.screen) header.screen.query = text
                    font.pixelSize: 14
                    color: ManagerPalette.primaryText
                    selectionColor: ManagerPalette.selectedRow
                    selectByMouse: true
                    Keys.onEscapePressed: header.closeSearch()
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: field.text.length === 0
                        text: qsTr("Search")
                        font: field.font
                        color: Colors.textTertiary
                    }
                }
                Item {
                    id: clear
                    objectName: "searchClear"
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Clear")
                    Accessible.onPressAction: header.closeSearch()
                    Symbol {
                        anchors.centerIn: parent
                        name: "xmark.circle.fill"
                        size: 16
                        color: ManagerPalette.secondaryText
                    }
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -4
                        onClicked: header.closeSearch()
                    }
                }
            }
        }

        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: sortLabel.implicitWidth
            height: sortLabel.implicitHeight
            ValueMenuLabel {
                id: sortLabel
                objectName: "sortMenuLabel"
                caption: qsTr("Sort by:")
                value: header.screen ? header.screen.sortTitle : ""
                onClicked: sortMenu.popup(sortLabel, 0, sortLabel.height)
            }
            KitMenu {
                id: sortMenu
                objectName: "sortMenu"
                Instantiator {
                    model: header.screen ? header.screen.sortKeys : []
                    delegate: KitMenuItem {
                        required property var modelData
                        objectName: "sort:" + modelData.raw
                        text: modelData.title
                        checked: header.screen !== null && header.screen.sortKey === modelData.raw
                        onTriggered: header.screen.chooseSortKey(modelData.raw)
                    }
                    onObjectAdded: (index, object) => sortMenu.insertItem(index, object)
                    onObjectRemoved: (index, object) => sortMenu.removeItem(object)
                }
                MenuSeparator {
                    contentItem: Rectangle { implicitHeight: 1; color: ManagerPalette.splitter }
                }
                KitMenuItem {
                    objectName: "sort:ascending"
                    text: qsTr("Ascending")
                    checked: header.screen !== null && header.screen.sortAscending
                    onTriggered: header.screen.chooseAscending(true)
                }
                KitMenuItem {
                    objectName: "sort:descending"
                    text: qsTr("Descending")
                    checked: header.screen !== null && !header.screen.sortAscending
                    onTriggered: header.screen.chooseAscending(false)
                }
            }
        }

        ManagerBackButton {
            anchors.verticalCenter: parent.verticalCenter
            onClicked: header.back()
        }
    }
}
