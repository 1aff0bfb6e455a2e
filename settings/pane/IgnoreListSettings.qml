import QtQuick
import Sorvanto.Settings
import QtQuick.Controls
import Sorvanto.Kit

// The Ignore List page: the files and folders no scan lists and no run removes, with + and -
// under the list. Every change is written at once and applies from the next scan.
Item {
    id: pane
    implicitWidth: 720
    implicitHeight: 630

    IgnoreListModel { id: ignoreList }

    component BarGlyph: AbstractButton {
        property string symbol
        width: 20.5
        height: 20
        contentItem: Item {
            Symbol {
                anchors.centerIn: parent
                name: parent.parent.symbol
                size: 10
                weight: Font.Bold
                color: Qt.rgba(180 / 255, 181 / 255, 180 / 255, 1)
            }
        }
        background: Item {}
    }

    SettingsHeader { x: 24; y: 25.5; text: qsTr("Sorvanto never scans or removes these files and folders.") }

    Row {
        x: 24
        y: 60
        spacing: 12
        SettingsPane {
            width: 220
            height: 513
            border: Colors.surfaceInset
            barHeight: 37
            SettingsListRow {
                x: 1
                y: 8
                width: 218
                height: 52
                iconInset: 16
                title: qsTr("Files and Folders")
                selected: true
                icon: CategoryIcon {
                    size: 32
                    shape: "quatrefoil"
                    topColor: Qt.rgba(247 / 255, 203 / 255, 90 / 255, 1)
                    bottomColor: Qt.rgba(185 / 255, 120 / 255, 30 / 255, 1)
                    symbol: "folder.fill"
                }
            }
            bar: Rectangle { anchors.fill: parent; color: Colors.surfaceInset }
        }
        SettingsPane {
            width: 440
            height: 513
            border: Colors.surfaceInset
            barHeight: 37

            Text {
                objectName: "emptyText"
                visible: ignoreList.paths.length === 0
                anchors.centerIn: parent
                width: 320
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Click + to add files and folders Sorvanto should never touch.")
                font.pixelSize: 13
                color: SettingsStyle.gray
            }
            ListView {
                objectName: "paths"
                visible: ignoreList.paths.length > 0
                anchors.fill: parent
                anchors.topMargin: 7
                anchors.bottomMargin: 7
                anchors.leftMargin: 1
                anchors.rightMargin: 1
                clip: true
                model: ignoreList.paths
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: Rectangle {
                    id: row
                    required property string modelData
                    readonly property bool selected: modelData === ignoreList.selection
                    width: ListView.view.width
                    height: 44
                    color: selected ? SettingsStyle.selection : "transparent"
                    Row {
                        x: 19
                        width: parent.width - 31
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        // The file manager's icon for the path: a folder, a document of its kind,
                        // an application's own icon.
                        Image {
                            objectName: "entryIcon"
                            width: 32
                            height: 32
                            anchors.verticalCenter: parent.verticalCenter
                            source: Kit.fileIcon(row.modelData)
                            sourceSize: Qt.size(64, 64)
                            fillMode: Image.PreserveAspectFit
                            asynchronous: true
                            smooth: true
                        }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 40
                            Text {
                                width: parent.width
                                text: SettingsSupport.lastComponent(row.modelData)
                                elide: Text.ElideMiddle
                                font.pixelSize: 14
                                color: row.selected ? SettingsStyle.selectedListText : SettingsStyle.listText
                                textFormat: Text.PlainText
                            }
                            Text {
                                width: parent.width
                                text: SettingsSupport.parentText(row.modelData)
                                elide: Text.ElideMiddle
                                font.pixelSize: 13
                                color: row.selected ? Colors.withOpacity(SettingsStyle.selectedListText, 0.75) : SettingsStyle.gray
                                textFormat: Text.PlainText
                            }
                        }
                    }
                    MouseArea { anchors.fill: parent; onClicked: ignoreList.selection = row.modelData }
                }
            }
            bar: Rectangle {
                anchors.fill: parent
                color: Colors.surfaceInset
                Rectangle {
                    anchors.right: parent.right
                    anchors.rightMargin: 9
                    anchors.verticalCenter: parent.verticalCenter
                    width: controls.width
                    height: 20
                    radius: 5
                    color: Colors.controlFill
                    Row {
                        id: controls
                        BarGlyph { objectName: "add"; symbol: "plus"; onClicked: ignoreList.add() }
                        Rectangle { width: 1; height: 12; anchors.verticalCenter: parent.verticalCenter; color: Qt.rgba(1, 1, 1, 0.18) }
                        BarGlyph {
                            objectName: "remove"
                            symbol: "minus"
                            enabled: ignoreList.selection !== ""
                            opacity: enabled ? 1.0 : 0.5
                            onClicked: ignoreList.remove()
                        }
                    }
                }
            }
        }
    }

    Row {
        x: 24
        y: 589
        spacing: 6
        Symbol { name: "exclamationmark.triangle.fill"; size: 14; color: Qt.rgba(1, 0.8, 0.2, 1); anchors.verticalCenter: parent.verticalCenter }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("All changes take effect after a new scan")
            font.pixelSize: 14
            color: SettingsStyle.text
        }
    }
}
