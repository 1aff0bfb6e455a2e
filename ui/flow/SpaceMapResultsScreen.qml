import QtQuick
import QtQuick.Controls.Basic
import Sorvanto.Kit
import Sorvanto.Flow

// The Space Map results screen: the navigation bar with back and forward and the breadcrumb
// trail, the list panel of the folder shown, the bubble map beside it, the disk-usage strip, the
// selection summary and "Review and Remove".
Item {
    id: screen
    objectName: "spaceMapResults"

    property FlowScreen flow
    property alias model: spaceMap

    SpaceMapScreen {
        id: spaceMap
        controller: screen.flow ? screen.flow.controller : null
    }

    // 1: the navigation bar.
    Rectangle {
        objectName: "navigationBar"
        x: 16; y: 55
        width: screen.width - 32; height: 48
        radius: 16
        color: Colors.white(0.07)
        border.color: Colors.white(0.10)
        Row {
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            SpaceMapArrow { symbol: "chevron.left"; enabled_: spaceMap.canGoBack; onActivated: spaceMap.back() }
            SpaceMapArrow { symbol: "chevron.right"; enabled_: spaceMap.canGoForward; onActivated: spaceMap.forward() }
        }
        Row {
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 180)
            spacing: 6
            clip: true
            Text {
                visible: spaceMap.crumbsElided
                anchors.verticalCenter: parent.verticalCenter
                text: "\u2026"
                color: Colors.white(0.55)
                font.family: Fonts.sans; font.pixelSize: 15; font.weight: Font.Medium
            }
            Symbol { visible: spaceMap.crumbsElided; anchors.verticalCenter: parent.verticalCenter; name: "chevron.right"; size: 9; color: Colors.white(0.4) }
            Repeater {
                model: spaceMap.crumbs
                Row {
                    required property var modelData
                    required property int index
                    spacing: 6
                    anchors.verticalCenter: parent.verticalCenter
                    Symbol { visible: index > 0; anchors.verticalCenter: parent.verticalCenter; name: "chevron.right"; size: 9; color: Colors.white(0.4) }
                    Row {
                        spacing: 4
                        anchors.verticalCenter: parent.verticalCenter
                        Image {
                            visible: modelData.isRoot
                            width: 16; height: 16
                            anchors.verticalCenter: parent.verticalCenter
                            source: modelData.isRoot ? Kit.fileIcon(modelData.icon) : ""
                            sourceSize: Qt.size(32, 32)
                            smooth: true
                        }
                        Text {
                            text: modelData.name
                            font.preferShaping: false  // a name is drawn as written, with no contextual alternates
                            textFormat: Text.PlainText
                            color: Colors.white(modelData.isCurrent ? 1 : 0.6)
                            font.family: Fonts.sans; font.pixelSize: 15; font.weight: Font.Medium
                            MouseArea { anchors.fill: parent; onClicked: spaceMap.jump(modelData.path) }
                        }
                    }
                }
            }
        }
    }

    // 2: the list panel.
    Rectangle {
        objectName: "listPanel"
        x: 16; y: 117
        width: 384; height: 537
        radius: 16
        color: Colors.white(0.07)
        border.color: Colors.white(0.10)
        Column {
            anchors.fill: parent
            Row {
                x: 19; topPadding: 19
                spacing: 14
                height: 42 + 19
                Image {
                    width: 42; height: 42
                    source: spaceMap.ready ? Kit.fileIcon(spaceMap.header.icon) : ""
                    sourceSize: Qt.size(84, 84)
                    smooth: true
                }
                Column {
                    spacing: 2
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        width: 384 - 19 - 42 - 14 - 16
                        height: 22
                        text: spaceMap.header.name || ""
                        font.preferShaping: false  // a name is drawn as written, with no contextual alternates
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        color: "white"
                        font.family: Fonts.sans; font.pixelSize: 17; font.weight: Font.DemiBold
                    }
                    Row {
                        height: 18
                        Text { text: spaceMap.header.size || ""; color: Colors.white(0.75); font.family: Fonts.sans; font.pixelSize: 13; font.weight: Font.Medium }
                        Item { width: 17; height: 13; anchors.verticalCenter: parent.verticalCenter; Rectangle { x: 8; width: 1; height: 13; color: Colors.white(0.35) } }
                        Text { text: spaceMap.header.items || ""; color: Colors.white(0.75); font.family: Fonts.sans; font.pixelSize: 13; font.weight: Font.Medium }
                    }
                }
            }
            // The select menu.
            Item {
                x: 8
                width: menuLabel.width; height: 32 + 15
                Item {
                    id: menuLabel
                    objectName: "selectMenu"
                    y: 15
                    width: menuRow.implicitWidth + 24; height: 32
                    Rectangle { anchors.centerIn: parent; width: parent.width; height: 28; radius: 8; color: menuMouse.containsMouse ? Colors.white(0.10) : "transparent" }
                    Row {
                        id: menuRow
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        Text { text: qsTr("Select:"); color: "white"; font.family: Fonts.sans; font.pixelSize: 14; font.weight: Font.Medium }
                        Item { width: 6; height: 1 }
                        Text { text: spaceMap.selectValue; color: Qt.rgba(197 / 255, 195 / 255, 203 / 255, 1); font.family: Fonts.sans; font.pixelSize: 14; font.weight: Font.Medium }
                        Item { width: 2; height: 1 }
                        Symbol { name: "chevron.down"; size: 10; anchors.verticalCenter: parent.verticalCenter; color: Qt.rgba(197 / 255, 195 / 255, 203 / 255, 1) }
                    }
                    MouseArea { id: menuMouse; anchors.fill: parent; hoverEnabled: true; onClicked: selectMenu.popup(menuLabel, 0, menuLabel.height) }
                    KitMenu {
                        id: selectMenu
                        KitMenuItem { text: qsTr("Select All"); enabled: spaceMap.canSelectAll; onTriggered: spaceMap.selectAll() }
                        KitMenuItem { text: qsTr("Deselect All"); enabled: spaceMap.canDeselectAll; onTriggered: spaceMap.deselectAll() }
                    }
                }
            }
            ListView {
                id: list
                objectName: "rows"
                x: 8
                width: 368; height: 413
                topMargin: 8
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: spaceMap.rows
                footer: spaceMap.smallerText.length > 0 ? smallerRow : null
                delegate: Item {
                    id: row
                    required property var modelData
                    width: 368; height: 44
                    Rectangle { anchors.fill: parent; radius: 10; color: spaceMap.hovered === row.modelData.path ? Colors.white(0.10) : "transparent" }
                    MouseArea {
                        anchors.fill: parent
                        hoverEnabled: true
                        onEntered: spaceMap.hovered = row.modelData.path
                        onExited: spaceMap.leave(row.modelData.path)
                        onClicked: spaceMap.open(row.modelData.path)
                    }
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 2
                        SpaceMapCheckbox {
                            visible: row.modelData.protection.length === 0
                            on: row.modelData.checked
                            onToggled: spaceMap.toggle(row.modelData.path)
                        }
                        SpaceMapInfoButton { visible: row.modelData.protection.length > 0; message: row.modelData.protection }
                        Item { width: 1; height: 1 }
                        Image {
                            width: 34; height: 34
                            anchors.verticalCenter: parent.verticalCenter
                            source: Kit.fileIcon(row.modelData.icon)
                            sourceSize: Qt.size(68, 68)
                            smooth: true
                        }
                        Item { width: 10; height: 1 }
                        Text {
                            id: rowName
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, 368 - 2 - 36 - 1 - 34 - 10 - sizeText.implicitWidth - 11 - 8 - (badge.visible ? 17 : 0))
                            text: row.modelData.name
                            font.preferShaping: false  // a name is drawn as written, with no contextual alternates
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            color: "white"
                            font.family: Fonts.sans; font.pixelSize: 15; font.weight: Font.Medium
                        }
                        Item { width: badge.visible ? 6 : 0; height: 1 }
                        Symbol {
                            id: badge
                            visible: row.modelData.badge.length > 0
                            anchors.verticalCenter: parent.verticalCenter
                            name: row.modelData.badge
                            size: 11
                            color: Colors.white(0.6)
                            ToolTip.visible: badgeMouse.containsMouse
                            ToolTip.text: row.modelData.badgeHelp
                            MouseArea { id: badgeMouse; anchors.fill: parent; hoverEnabled: true; acceptedButtons: Qt.NoButton }
                        }
                    }
                    Text {
                        id: sizeText
                        anchors.right: parent.right; anchors.rightMargin: 11
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.modelData.size
                        color: Colors.white(0.75)
                        font.family: Fonts.tabular; font.pixelSize: 13; font.weight: Font.Medium
                    }
                }
                Component {
                    id: smallerRow
                    Item {
                        width: 368; height: 44
                        Symbol { x: 7 + 5.5; anchors.verticalCenter: parent.verticalCenter; name: "ellipsis.circle"; size: 15; color: Colors.white(0.45) }
                        Text {
                            x: 7 + 26 + 6
                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTr("Smaller items")
                            color: Colors.white(0.6)
                            font.family: Fonts.sans; font.pixelSize: 14; font.weight: Font.Medium
                        }
                        Text {
                            anchors.right: parent.right; anchors.rightMargin: 11
                            anchors.verticalCenter: parent.verticalCenter
                            text: spaceMap.smallerText
                            color: Colors.white(0.6)
                            font.family: Fonts.tabular; font.pixelSize: 13; font.weight: Font.Medium
                        }
                    }
                }
            }
        }
    }

    // 3: the bubble map.
    BubbleMapView {
        id: bubbles
        objectName: "bubbleMap"
        x: 440; y: 112
        width: Math.max(0, screen.width - 456); height: 536
        screen: spaceMap
        tint: screen.flow && screen.flow.theme.tint ? screen.flow.theme.tint : Colors.blueAccent
        ToolTip.visible: spaceMap.hoveredTooltip.length > 0 && hoverProbe.containsMouse
        ToolTip.text: spaceMap.hoveredTooltip
        ToolTip.delay: 600
        MouseArea { id: hoverProbe; anchors.fill: parent; hoverEnabled: true; acceptedButtons: Qt.NoButton; propagateComposedEvents: true }
    }

    // 4: the disk-usage strip.
    Column {
        objectName: "diskUsage"
        x: 15; y: 667
        width: 386
        spacing: 8
        Item {
            width: 386; height: 22
            Text { anchors.bottom: parent.bottom; text: spaceMap.diskUsage.name || ""; textFormat: Text.PlainText; color: "white"; font.family: Fonts.sans; font.pixelSize: 15; font.weight: Font.Medium }
            Text { anchors.right: parent.right; anchors.bottom: parent.bottom; text: spaceMap.diskUsage.used || ""; color: Colors.white(0.75); font.family: Fonts.sans; font.pixelSize: 13; font.weight: Font.Medium }
        }
        Item {
            x: 2
            width: 383; height: 5
            readonly property real u: spaceMap.diskUsage.u || 0
            readonly property real p: spaceMap.diskUsage.p || 0
            Rectangle { width: parent.width; height: 5; radius: 2.5; color: Colors.white(0.12) }
            Rectangle { width: parent.width * parent.u; height: 5; radius: 2.5; color: Colors.surfaceSelection }
            Rectangle { width: parent.width * (parent.u - Math.min(parent.u, parent.p)); height: 5; radius: 2.5; color: Colors.blueAccent }
        }
    }

    // 5: the selection summary.
    Row {
        objectName: "selectionSummary"
        x: 584.5; y: 674.5
        height: 19
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "info.circle"; size: 14; color: Colors.white(0.85)
            ToolTip.visible: summaryMouse.containsMouse
            ToolTip.text: qsTr("Check folders or files in the list, then review them before they are moved to the Trash.")
            MouseArea { id: summaryMouse; anchors.fill: parent; hoverEnabled: true }
        }
        Text { leftPadding: 11; anchors.verticalCenter: parent.verticalCenter; text: spaceMap.countText; color: "white"; font.family: Fonts.sans; font.pixelSize: 15; font.weight: Font.Medium }
        Item { width: 23; height: 18; Rectangle { x: 11; width: 1; height: 18; color: Colors.white(0.3) } }
        Text { anchors.verticalCenter: parent.verticalCenter; text: spaceMap.totalText; color: Colors.blueAccent; font.family: Fonts.tabular; font.pixelSize: 15; font.weight: Font.Medium }
    }

    // 6: the action row.
    SpaceMapReviewButton {
        objectName: "reviewAndRemove"
        anchors.right: parent.right; anchors.rightMargin: 16
        y: 664
        text: qsTr("Review and Remove")
        enabled_: spaceMap.hasTicks
        onActivated: spaceMap.reviewAndRemove()
    }
}
