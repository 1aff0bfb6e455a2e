import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Sorvanto.Kit
import "PanelStyle.js" as Style

// The menu-bar panel: a frameless dark column that opens from the tray. A header with the
// machine's name, a 410 x 275 area with the five reading tiles or one detail page, the rows of
// the applications that need attention and of the first recommendation, a separator and a
// footer. Every text and tone comes from `panel` (MenuBarPanel); this file only draws.
Window {
    id: window

    required property var panel

    width: 430
    height: column.height
    // Under the tray icon it is a frameless panel that goes when it loses focus; opened from the
    // main window (a desktop without a tray) it is a window of its own, with the desktop's frame,
    // that stays until closed.
    flags: window.detached ? Qt.Window | Qt.WindowTitleHint | Qt.WindowCloseButtonHint | Qt.WindowMinimizeButtonHint
                           : Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: "transparent"
    title: window.detached ? qsTr("Sorvanto Menu") : qsTr("Sorvanto")
    minimumWidth: window.detached ? width : 0
    maximumWidth: window.detached ? width : 16777215

    onVisibleChanged: panel.setOnScreen(visible)
    onActiveChanged: if (!active && visible && !window.keepOpen && !window.detached) window.hide()
    // Screenshots and tests keep the panel open without focus.
    property bool keepOpen: false
    // A window of its own rather than the tray's panel.
    property bool detached: false

    Shortcut { sequence: StandardKey.Close; enabled: window.detached; onActivated: window.close() }
    // Keyboard focus comes back to the column (and Escape with it) when what held it goes away:
    // a closed menu, or a card that left the list.
    onActiveFocusItemChanged: if (activeFocusItem === null || activeFocusItem === contentItem) column.forceActiveFocus()


    // The backdrop: a violet gradient from the top right to the bottom left, with a glow.
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: Qt.rgba(65 / 255, 69 / 255, 116 / 255, 1) }
            GradientStop { position: 0.45; color: Qt.rgba(48 / 255, 52 / 255, 95 / 255, 1) }
            GradientStop { position: 1; color: Qt.rgba(41 / 255, 44 / 255, 88 / 255, 1) }
        }
    }
    Shape {
        x: 301
        y: -40
        width: 160
        height: 160
        ShapePath {
            strokeWidth: -1
            fillGradient: RadialGradient {
                centerX: 80; centerY: 80; centerRadius: 80
                focalX: 80; focalY: 80
                GradientStop { position: 0; color: Qt.rgba(140 / 255, 120 / 255, 224 / 255, 0.35) }
                GradientStop { position: 1; color: "transparent" }
            }
            startX: 0; startY: 0
            PathLine { x: 160; y: 0 }
            PathLine { x: 160; y: 160 }
            PathLine { x: 0; y: 160 }
            PathLine { x: 0; y: 0 }
        }
    }

    Column {
        id: column
        width: 430
        spacing: 0
        // Escape goes back from a page to the tiles, and from the tiles closes the panel.
        focus: true
        Keys.onEscapePressed: {
            if (window.panel.detail !== "")
                window.panel.show("")
            else
                window.close()
        }

        // Header.
        Item {
            width: 430
            height: 79
            // The Mac's health grade, in the grade's colour.
            Row {
                x: 21
                y: 21.5
                spacing: 5
                visible: window.panel.health.title !== undefined
                Text {
                    text: qsTr("Computer Health:")
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 18
                    font.bold: true
                }
                Text {
                    text: window.panel.health.title || ""
                    textFormat: Text.PlainText
                    color: window.panel.health.color || "white"
                    font.pixelSize: 18
                    font.bold: true
                }
            }
            Text {
                x: 21
                y: 44.3
                text: window.panel.modelName
                textFormat: Text.PlainText
                color: Style.model
                font.pixelSize: 11
                font.weight: Font.Medium
            }
            Item {
                x: 353
                y: 11.5
                width: 56
                height: 56
                KitToolTip {
                    visible: artArea.containsMouse
                    placement: "below"
                    text: qsTr("My Activity")
                }
                Symbol {
                    anchors.centerIn: parent
                    visible: window.panel.deviceArt.symbol !== ""
                    name: window.panel.deviceArt.symbol
                    size: 30
                    color: Qt.rgba(126 / 255, 134 / 255, 242 / 255, 1)
                    bottomColor: Qt.rgba(95 / 255, 211 / 255, 243 / 255, 1)
                }
                // A small desktop box: a blue body with a coloured band at its foot.
                Item {
                    anchors.centerIn: parent
                    visible: window.panel.deviceArt.symbol === ""
                    width: window.panel.deviceArt.width
                    height: window.panel.deviceArt.height
                    Rectangle {
                        anchors.fill: parent
                        radius: 5
                        gradient: Gradient {
                            GradientStop { position: 0; color: Qt.rgba(68 / 255, 82 / 255, 204 / 255, 1) }
                            GradientStop { position: 1; color: Qt.rgba(91 / 255, 122 / 255, 232 / 255, 1) }
                        }
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: window.panel.deviceArt.band
                        radius: 5
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0; color: Qt.rgba(131 / 255, 124 / 255, 232 / 255, 1) }
                            GradientStop { position: 0.5; color: Qt.rgba(102 / 255, 168 / 255, 240 / 255, 1) }
                            GradientStop { position: 1; color: Qt.rgba(94 / 255, 214 / 255, 244 / 255, 1) }
                        }
                    }
                    Rectangle {
                        x: 2
                        y: parent.height - window.panel.deviceArt.band - 0.75
                        width: parent.width - 4
                        height: 0.75
                        color: Qt.rgba(1, 1, 1, 0.35)
                    }
                    Rectangle {
                        x: parent.width - 7 - 1.5
                        y: parent.height - window.panel.deviceArt.band * 0.5 - 0.75
                        width: 1.5
                        height: 1.5
                        radius: 0.75
                        color: Qt.rgba(1, 1, 1, 0.85)
                    }
                }
                MouseArea {
                    id: artArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: window.panel.openMain("myActivity")
                }
            }
        }

        // The page area: the tiles or one page.
        Item {
            width: 430
            height: 275
            Item {
                x: 10
                width: 410
                height: 275
                TileGrid {
                    objectName: "tiles"
                    anchors.fill: parent
                    panel: window.panel
                    opacity: window.panel.detail === "" ? 1 : 0
                    // Shown from the moment the panel's state names it, not once its fade has
                    // begun to draw it: a click that follows the state at once is not lost.
                    // The one fading out stays drawn until its fade ends.
                    visible: window.panel.detail === "" || opacity > 0
                    // Only what is shown takes clicks, also while the two cross-fade.
                    enabled: window.panel.detail === ""
                    Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.InOutQuad } }
                }
                DetailPage {
                    objectName: "page"
                    anchors.fill: parent
                    panel: window.panel
                    opacity: window.panel.detail === "" ? 0 : 1
                    visible: window.panel.detail !== "" || opacity > 0
                    enabled: window.panel.detail !== ""
                    Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.InOutQuad } }
                }
            }
        }

        // The running applications that need attention, while the tiles show: opens their page.
        Item {
            visible: window.panel.detail === "" && window.panel.concerns.length > 0
            width: 430
            height: visible ? 62 : 0
            AppConcernRow {
                x: 10
                y: 10
                summary: window.panel.concernSummary
                onOpen: window.panel.show("apps")
            }
        }

        // The first recommendation, while the tiles show: opens its module.
        Item {
            id: recommendationRow
            readonly property var recommendation: window.panel.health.recommendation
            visible: window.panel.detail === "" && recommendation !== undefined
            width: 430
            height: visible ? recommendationTile.height + 10 : 0
            PanelTile {
                id: recommendationTile
                x: 10
                y: 10
                width: 410
                // Room for the whole detail, on a second line where one is not enough.
                height: Math.max(52, recommendationText.implicitHeight + 18)
                onOpen: window.panel.openMain(recommendationRow.recommendation.module)
                Row {
                    x: 11
                    width: 410 - 22
                    height: recommendationTile.height
                    spacing: 12
                    CategoryIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        size: 30
                        shape: recommendationRow.recommendation ? recommendationRow.recommendation.shape : "roundedSquare"
                        topColor: recommendationRow.recommendation ? recommendationRow.recommendation.iconTop : "white"
                        bottomColor: recommendationRow.recommendation ? recommendationRow.recommendation.iconBottom : "white"
                        symbol: recommendationRow.recommendation ? recommendationRow.recommendation.symbol : ""
                    }
                    Column {
                        id: recommendationText
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 30 - 12 - 12 - 11
                        spacing: 2
                        Text {
                            width: parent.width
                            text: recommendationRow.recommendation ? recommendationRow.recommendation.title : ""
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: "white"
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                        }
                        Text {
                            objectName: "recommendationDetail"
                            width: parent.width
                            text: recommendationRow.recommendation ? recommendationRow.recommendation.detail : ""
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            color: Style.status
                            font.pixelSize: 11
                        }
                    }
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron.right"
                        size: 11
                        color: Qt.rgba(1, 1, 1, 0.5)
                    }
                }
            }
        }

        // Separator: a line that fades out at both ends.
        Item {
            width: 430
            height: 17
            Rectangle {
                y: 16
                width: 430
                height: 1
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0) }
                    GradientStop { position: 0.333; color: Qt.rgba(1, 1, 1, 0.1) }
                    GradientStop { position: 0.667; color: Qt.rgba(1, 1, 1, 0.1) }
                    GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0) }
                }
            }
        }

        // Footer.
        Item {
            width: 430
            height: 43
            Item {
                y: 5.5
                width: 430
                height: 28
                Rectangle {
                    id: menuButton
                    x: 9
                    width: 28
                    height: 28
                    radius: 7
                    color: Qt.rgba(1, 1, 1, 0.18)
                    Image {
                        anchors.centerIn: parent
                        width: 18
                        height: 18
                        source: "qrc:/sorvanto/app/MenuBarIcon.svg"
                        sourceSize: Qt.size(36, 36)
                        fillMode: Image.PreserveAspectFit
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: appMenu.popup()
                    }
                    KitMenu {
                        id: appMenu
                        KitMenuItem { text: qsTr("Open Sorvanto"); onTriggered: window.panel.openMain("") }
                        KitMenuItem { text: qsTr("Settings…"); onTriggered: window.panel.openSettings() }
                        MenuSeparator {}
                        KitMenuItem { text: qsTr("Quit"); onTriggered: window.panel.quit() }
                    }
                }
                Text {
                    anchors.centerIn: parent
                    width: 148
                    height: 28
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("Show Sorvanto")
                    color: Style.footerText
                    font.pixelSize: 14
                    MouseArea {
                        anchors.fill: parent
                        onClicked: window.panel.openMain("")
                    }
                }
                Rectangle {
                    x: 430 - 9 - 28
                    width: 28
                    height: 28
                    radius: 7
                    color: Qt.rgba(1, 1, 1, 0.17)
                    Symbol {
                        anchors.centerIn: parent
                        name: "gearshape.fill"
                        size: 15
                        color: Qt.rgba(240 / 255, 237 / 255, 242 / 255, 1)
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: window.panel.openSettings()
                    }
                }
            }
        }
    }
}
