import QtQuick
import Sorvanto.Kit
import "PanelStyle.js" as Style

// The five reading tiles: storage, CPU and devices on the left, memory and network on the right.
Item {
    id: grid

    required property var panel

    component TileTitle: Text {
        x: 42
        y: 12.3
        width: 146
        elide: Text.ElideRight
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 13
        font.bold: true
    }
    // The tile's reading or what went wrong, over the room the tile has: a second line where one
    // is not enough, kept clear of the tile's link (`reserve` wide at its right) on that line.
    component TileStatus: Text {
        property real reserve: 0
        x: 42
        y: 30.3
        width: parent.width - x - 8
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        lineHeight: 0.95
        font.pixelSize: 11
        font.weight: Font.Medium
        onLineLaidOut: line => {
            if (line.number === 1)
                line.width = width - reserve
        }
    }

    Column {
        x: 0
        spacing: 10

        PanelTile {
            height: 76
            onOpen: grid.panel.show("storage")
            PanelGlyph { x: 10; y: 14.25; symbol: "internaldrive.fill"; size: 17 }
            TileTitle { text: grid.panel.storage.title }
            TileStatus {
                objectName: "storageStatus"
                text: grid.panel.storage.status
                color: Style.tone(grid.panel.storage.tone)
                reserve: storageLink.width + 8
            }
            PanelLink {
                id: storageLink
                anchors.right: parent.right
                anchors.rightMargin: 5
                y: 45.8
                text: qsTr("Free Up")
                onActivated: grid.panel.openMain("cleanup")
            }
        }
        PanelTile {
            height: 57
            onOpen: grid.panel.show("cpu")
            PanelGlyph { x: 10; y: 14; symbol: "cpu"; size: 18 }
            TileTitle { text: grid.panel.cpu.title }
            TileStatus { text: grid.panel.cpu.status; color: Style.status }
        }
        PanelTile {
            id: devicesTile
            height: 122
            onOpen: grid.panel.show("devices")
            Text {
                x: 11.5
                y: 11.8
                text: qsTr("Connected Devices")
                color: "white"
                font.pixelSize: 13
                font.bold: true
            }
            Text {
                x: 11.5
                y: 40
                visible: grid.panel.devices.length === 0
                text: qsTr("No devices")
                color: Style.device
                opacity: 0.6
                font.pixelSize: 13
                font.weight: Font.Medium
            }
            Repeater {
                model: grid.panel.devices
                delegate: Item {
                    required property var modelData
                    width: devicesTile.width
                    height: 122
                    PanelGlyph { x: 8; y: modelData.y - 4.25; symbol: modelData.symbol; size: 13 }
                    Text {
                        x: 38
                        y: modelData.y
                        width: 120
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        text: modelData.name
                        color: Style.device
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }
                    Text {
                        visible: modelData.volumeIndex < 0
                        anchors.right: parent.right
                        anchors.rightMargin: 12.5
                        y: modelData.y
                        text: modelData.value
                        color: Style.tone(modelData.tone)
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }
                    Item {
                        visible: modelData.volumeIndex >= 0
                        anchors.right: parent.right
                        anchors.rightMargin: 8.5
                        y: modelData.y - 2
                        width: 19
                        height: 19
                        opacity: grid.panel.ejecting ? 0.5 : 1
                        Symbol {
                            anchors.centerIn: parent
                            name: "eject.fill"
                            size: 13
                            color: Qt.rgba(123 / 255, 206 / 255, 251 / 255, 1)
                        }
                        MouseArea {
                            id: ejectArea
                            objectName: "ejectButton"
                            anchors.fill: parent
                            hoverEnabled: true
                            enabled: !grid.panel.ejecting
                            onClicked: grid.panel.eject(modelData.volumeIndex)
                            KitToolTip {
                                objectName: "ejectToolTip"
                                visible: ejectArea.containsMouse
                                placement: "below"
                                text: qsTr("Eject")
                            }
                        }
                    }
                }
            }
        }
    }

    Column {
        x: 210
        spacing: 10

        PanelTile {
            height: 76
            onOpen: grid.panel.show("memory")
            PanelGlyph { x: 10; y: 14.25; symbol: "memorychip.fill"; size: 17 }
            TileTitle { text: grid.panel.memory.title }
            TileStatus {
                objectName: "memoryStatus"
                text: grid.panel.memory.status
                color: Style.tone(grid.panel.memory.tone)
                reserve: memoryLink.width + 8
            }
            PanelLink {
                id: memoryLink
                anchors.right: parent.right
                anchors.rightMargin: 5
                y: 45.8
                text: qsTr("Free Up")
                working: grid.panel.freeingMemory
                onActivated: grid.panel.freeUpMemory()
            }
        }
        PanelTile {
            height: 122
            onOpen: grid.panel.show("network")
            PanelGlyph { x: 10; y: 9; symbol: "network"; size: 15 }
            TileTitle { x: 40; y: 12.8; text: qsTr("Network") }
            TileStatus {
                x: 40
                y: 27.5
                visible: grid.panel.network.connection !== ""
                text: grid.panel.network.connection
                color: Style.tone(grid.panel.network.connectionTone)
            }
            Repeater {
                model: [
                    { symbol: "arrow.up", text: grid.panel.network.upload, y: 44.5 },
                    { symbol: "arrow.down", text: grid.panel.network.download, y: 67.5 }
                ]
                delegate: Row {
                    required property var modelData
                    x: 17
                    y: modelData.y
                    spacing: 5
                    Symbol { name: modelData.symbol; size: 11; color: "white"; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: modelData.text
                        color: "white"
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        font.family: Fonts.tabular
                    }
                }
            }
        }
    }
}
