import QtQuick
import QtQuick.Controls.Basic
import Sorvanto.Kit
import "PanelStyle.js" as Style

// The "apps" page's list: one card per application that needs attention, with its icon, name and
// reason, and its actions: "Quit" (while it responds), "Force Quit…" with a confirmation inside
// the card, and a "More" menu to ignore it for a day. With nothing listed, one all-clear line.
// At most one confirmation shows, keyed by the application's id; it lasts as long as the list.
// Its buttons take no keyboard focus, so Escape still reaches the panel after a click.
Column {
    id: list

    required property var panel
    // The id of the card whose force-quit confirmation shows, or "".
    property string confirming: ""

    spacing: 10

    Text {
        objectName: "appsAllClear"
        visible: list.panel.concerns.length === 0
        width: list.width
        text: list.panel.appsAllClear
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        color: Style.status
        font.pixelSize: 12
    }

    Repeater {
        model: list.panel.concerns
        delegate: Item {
            id: card

            required property var modelData
            readonly property bool asking: list.confirming === modelData.id

            objectName: "app-concern:" + modelData.id
            width: list.width
            height: content.height + 20

            Rectangle {
                anchors.fill: parent
                radius: 9
                color: Qt.rgba(1, 1, 1, 0.05)
            }

            Column {
                id: content
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 8

                // Icon, name and reason, and the actions.
                Item {
                    width: parent.width
                    height: Math.max(26, texts.height, actions.visible ? actions.height : 0)

                    Item {
                        id: icon
                        anchors.verticalCenter: parent.verticalCenter
                        width: 26
                        height: 26
                        Image {
                            anchors.fill: parent
                            visible: card.modelData.icon !== ""
                            source: card.modelData.icon !== "" ? Kit.fileIcon(card.modelData.icon) : ""
                            sourceSize: Qt.size(52, 52)
                            fillMode: Image.Stretch
                            smooth: true
                        }
                        // A program without a bundle's artwork: the generic application icon.
                        CategoryIcon {
                            objectName: "genericAppIcon"
                            anchors.centerIn: parent
                            visible: card.modelData.icon === ""
                            size: 24
                            symbol: "square.grid.2x2"
                        }
                    }
                    Column {
                        id: texts
                        anchors.verticalCenter: parent.verticalCenter
                        x: icon.width + 10
                        // The stack's spacing on both sides of a space of at least 4 before the actions.
                        width: (actions.visible ? actions.x - 24 : parent.width) - x
                        spacing: 2
                        Text {
                            width: parent.width
                            text: card.modelData.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: "white"
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                        }
                        Text {
                            objectName: "reason"
                            width: parent.width
                            text: card.modelData.reason
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: card.modelData.notResponding ? Style.hot : Style.warning
                            font.pixelSize: 11
                        }
                    }
                    Row {
                        id: actions
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !card.asking
                        spacing: 10
                        PillButton {
                            objectName: "quit"
                            visible: !card.modelData.notResponding
                            text: qsTr("Quit")
                            kind: "secondary"
                            pillHeight: 22
                            horizontalPadding: 13
                            fontSize: 11
                            focusPolicy: Qt.NoFocus
                            onClicked: list.panel.quitApp(card.modelData.id)
                        }
                        PillButton {
                            objectName: "forceQuit"
                            text: qsTr("Force Quit…")
                            kind: card.modelData.notResponding ? "primary" : "secondary"
                            pillHeight: 22
                            horizontalPadding: 13
                            fontSize: 11
                            focusPolicy: Qt.NoFocus
                            onClicked: list.confirming = card.modelData.id
                        }
                        Item {
                            id: more
                            objectName: "more"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 18
                            height: 22
                            Accessible.role: Accessible.ButtonMenu
                            Accessible.name: qsTr("More")
                            Symbol {
                                anchors.centerIn: parent
                                name: "ellipsis.circle"
                                size: 14
                                color: moreArea.containsMouse ? "white" : Qt.rgba(1, 1, 1, 0.8)
                            }
                            MouseArea {
                                id: moreArea
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: moreMenu.popup(0, more.height)
                            }
                            KitToolTip {
                                visible: moreArea.containsMouse && !moreMenu.visible
                                placement: "below"
                                text: qsTr("More")
                            }
                            KitMenu {
                                id: moreMenu
                                objectName: "moreMenu"
                                KitMenuItem {
                                    objectName: "ignore"
                                    text: qsTr("Ignore for 24 Hours")
                                    onTriggered: list.panel.ignoreApp(card.modelData.id)
                                }
                            }
                        }
                    }
                }

                // The confirmation, in place of the actions.
                Item {
                    objectName: "confirmation"
                    visible: card.asking
                    width: parent.width
                    height: visible ? Math.max(22, question.implicitHeight) : 0
                    Text {
                        id: question
                        anchors.verticalCenter: parent.verticalCenter
                        width: confirmButtons.x - 4
                        text: card.modelData.question
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        color: Style.status
                        font.pixelSize: 11
                    }
                    Row {
                        id: confirmButtons
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        PillButton {
                            objectName: "cancel"
                            text: qsTr("Cancel")
                            kind: "secondary"
                            pillHeight: 22
                            horizontalPadding: 13
                            fontSize: 11
                            focusPolicy: Qt.NoFocus
                            onClicked: list.confirming = ""
                        }
                        PillButton {
                            objectName: "confirm-force-quit:" + card.modelData.id
                            text: qsTr("Force Quit")
                            kind: "primary"
                            pillHeight: 22
                            horizontalPadding: 13
                            fontSize: 11
                            focusPolicy: Qt.NoFocus
                            onClicked: {
                                const id = card.modelData.id
                                list.confirming = ""
                                list.panel.forceQuitApp(id)
                            }
                        }
                    }
                }
            }
        }
    }
}
