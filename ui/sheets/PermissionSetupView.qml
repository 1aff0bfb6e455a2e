import QtQuick
import QtQuick.Window
import Sorvanto.Kit
import Sorvanto.Flow
import Sorvanto.Sheets

// The first-run access setup over the whole main window: the Protection hero beside a column
// that asks for Full Disk Access (steps card, Skip for Now, Grant Full Disk Access) and, once it
// is granted, offers the helper daemon (helper card, Begin). Where the system has no such access
// (no privacy database) it is a welcome that offers the helper alone. Every state comes from the
// permission centre, which the screen watches while it shows.
Item {
    id: setup

    required property QtObject center
    property bool appeared: false

    readonly property color green: Colors.rgb(124, 240, 138)
    readonly property color errorRed: Colors.rgb(248, 99, 96)

    width: 1200
    height: 720

    Accessible.role: Accessible.Dialog
    Accessible.name: screen.title

    PermissionSetupScreen {
        id: screen
        center: setup.center
        // Back in front of the settings the user granted access in.
        onActivateRequested: {
            const window = setup.Window.window
            if (window) {
                window.raise()
                window.requestActivate()
            }
        }
    }

    // Nothing under the screen takes the pointer.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onPressed: setup.Window.window.startSystemMove()
        onWheel: (wheel) => wheel.accepted = true
    }

    // The animated ribbon background, as the Protection module shows it.
    LiveBackground {
        anchors.fill: parent
        module: "protection"
    }

    HeroStatusLayout {
        anchors.fill: parent
        anchors.topMargin: 36

        hero: Component {
            HeroView {
                theme: screen.theme
                symbol: screen.heroSymbol
                scale_: 0.84
                animating: true
                opacity: setup.appeared ? 1 : 0
                scale: setup.appeared ? 1 : 0.9
                Behavior on opacity { SpringAnimation { spring: 3.5; damping: 0.4; epsilon: 0.005 } }
                Behavior on scale { SpringAnimation { spring: 3.5; damping: 0.4; epsilon: 0.005 } }
            }
        }

        column: Component {
            Item {
                implicitHeight: column.implicitHeight
                opacity: setup.appeared ? 1 : 0
                Behavior on opacity { SpringAnimation { spring: 3.5; damping: 0.4; epsilon: 0.005 } }

                Column {
                    id: column
                    width: 556
                    x: setup.appeared ? 0 : 12
                    Behavior on x { SpringAnimation { spring: 3.5; damping: 0.4; epsilon: 0.05 } }

                    // Header: the seal once granted, and the title on one line.
                    Row {
                        width: parent.width
                        spacing: 10
                        Symbol {
                            id: seal
                            visible: screen.granted
                            anchors.verticalCenter: parent.verticalCenter
                            name: "checkmark.seal.fill"
                            size: 30
                            color: setup.green
                            scale: screen.granted ? 1 : 0
                            opacity: screen.granted ? 1 : 0
                            Behavior on scale { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                            Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                        }
                        Text {
                            width: parent.width - (seal.visible ? seal.width + parent.spacing : 0)
                            text: screen.title
                            textFormat: Text.PlainText
                            color: "white"
                            font.family: Fonts.sans
                            font.pixelSize: 38
                            font.weight: Font.Light
                            font.letterSpacing: 1.2
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: Math.floor(38 * 0.7)
                        }
                    }
                    Item { width: 1; height: 8 }
                    Text {
                        width: parent.width
                        text: screen.subtitle
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        color: Colors.white(0.7)
                        font.family: Fonts.sans
                        font.pixelSize: 17
                        font.weight: Font.Light
                        lineHeightMode: Text.FixedHeight
                        lineHeight: Math.ceil(font.pixelSize * 1.2) + 2.5
                    }
                    Item { width: 1; height: 18; visible: benefitChips.visible }
                    Row {
                        id: benefitChips
                        visible: screen.benefits.length > 0
                        spacing: 8
                        Repeater {
                            model: screen.benefits
                            BenefitTag { required property var modelData; symbol: modelData.symbol; title: modelData.title }
                        }
                    }
                    Item { width: 1; height: 20; visible: benefitChips.visible }
                    Item { width: 1; height: 26; visible: !benefitChips.visible }

                    // The steps card until access is granted, then the helper card; they cross-fade.
                    Item {
                        width: parent.width
                        height: screen.granted ? helperCard.height : stepsCard.height
                        Behavior on height { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }

                        GlassCard {
                            id: stepsCard
                            width: parent.width
                            height: steps.implicitHeight + 28
                            cornerRadius: 14
                            hoverable: false
                            opacity: screen.granted ? 0 : 1
                            visible: opacity > 0
                            Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                            Column {
                                id: steps
                                x: 16
                                y: 14
                                width: stepsCard.width - 32
                                spacing: 10
                                Repeater {
                                    model: screen.steps
                                    Step { required property var modelData; width: steps.width; number: modelData.number; text: modelData.text }
                                }
                                Text {
                                    width: parent.width
                                    topPadding: 2
                                    text: qsTr("Sorvanto isn't in the list? Click + below the list and choose it in Applications.")
                                    wrapMode: Text.WordWrap
                                    color: Colors.withOpacity(Colors.blueAccent, 0.85)
                                    font.family: Fonts.sans
                                    font.pixelSize: 12
                                }
                            }
                        }

                        GlassCard {
                            id: helperCard
                            width: parent.width
                            height: Math.max(helperTexts.implicitHeight, helperControl.height) + 24
                            cornerRadius: 14
                            hoverable: false
                            opacity: screen.granted ? 1 : 0
                            visible: opacity > 0
                            Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                            Behavior on height { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }

                            Column {
                                id: helperTexts
                                x: 16
                                anchors.verticalCenter: parent.verticalCenter
                                width: helperCard.width - 32 - helperControl.width - 14 - 8
                                spacing: 4
                                Text {
                                    text: qsTr("Also clean system caches")
                                    color: "white"
                                    font.family: Fonts.sans
                                    font.pixelSize: 14
                                    font.weight: Font.DemiBold
                                }
                                Text {
                                    width: parent.width
                                    text: screen.helperExplanation
                                    textFormat: Text.PlainText
                                    wrapMode: Text.WordWrap
                                    color: Colors.white(0.7)
                                    font.family: Fonts.sans
                                    font.pixelSize: 12
                                }
                                Text {
                                    width: parent.width
                                    visible: screen.helperError.length > 0
                                    text: screen.helperError
                                    textFormat: Text.PlainText
                                    wrapMode: Text.WordWrap
                                    color: setup.errorRed
                                    font.family: Fonts.sans
                                    font.pixelSize: 12
                                }
                            }

                            Item {
                                id: helperControl
                                anchors.right: parent.right
                                anchors.rightMargin: 16
                                anchors.verticalCenter: parent.verticalCenter
                                width: screen.helperCard === "granted" ? helperCheck.width
                                       : screen.helperCard === "needsApproval" ? openLoginItems.width : allowHelper.width
                                height: screen.helperCard === "granted" ? helperCheck.height : 30
                                Symbol {
                                    id: helperCheck
                                    visible: screen.helperCard === "granted"
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "checkmark.circle.fill"
                                    size: 22
                                    color: setup.green
                                    Accessible.ignored: false
                                    Accessible.role: Accessible.Graphic
                                    Accessible.name: qsTr("Helper allowed")
                                }
                                PillButton {
                                    id: openLoginItems
                                    visible: screen.helperCard === "needsApproval"
                                    anchors.right: parent.right
                                    kind: "glass"; pillHeight: 30; horizontalPadding: 12; fontSize: 13
                                    text: qsTr("Open Autostart Folder")
                                    onClicked: screen.openLoginItems()
                                }
                                PillButton {
                                    id: allowHelper
                                    visible: screen.helperCard === "offer"
                                    anchors.right: parent.right
                                    kind: "glass"; pillHeight: 30; horizontalPadding: 12; fontSize: 13
                                    text: qsTr("Allow Helper")
                                    onClicked: screen.allowHelper()
                                }
                            }
                        }
                    }

                    Item { width: 1; height: 22 }
                    // Footer: the note, then the buttons at the trailing edge.
                    Item {
                        width: parent.width
                        height: 34
                        Text {
                            objectName: "setupFooterNote"
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - footerButtons.width - 16
                            wrapMode: Text.WordWrap
                            text: !screen.granted && !screen.canOpenAccessSettings ? screen.accessSettingsNote
                                                                                  : qsTr("You can change this later in Settings.")
                            color: Colors.white(0.5)
                            font.family: Fonts.sans
                            font.pixelSize: 12
                        }
                        Row {
                            id: footerButtons
                            anchors.right: parent.right
                            spacing: 10
                            PillButton {
                                visible: !screen.granted
                                kind: "glass"; pillHeight: 34; horizontalPadding: 14; fontSize: 14
                                text: qsTr("Skip for Now")
                                onClicked: screen.skip()
                            }
                            PillButton {
                                visible: !screen.granted
                                kind: "primary"; pillHeight: 34; horizontalPadding: 18; fontSize: 14
                                text: qsTr("Grant Full Disk Access")
                                enabled: screen.canOpenAccessSettings
                                onClicked: screen.grantFullDiskAccess()
                            }
                            PillButton {
                                visible: screen.granted
                                kind: "primary"; pillHeight: 34; horizontalPadding: 22; fontSize: 14
                                text: qsTr("Begin")
                                onClicked: screen.begin()
                            }
                        }
                    }
                }
            }
        }
    }

    // Escape skips and Return grants while access is missing; Return begins once it is granted.
    Shortcut {
        sequence: "Escape"
        enabled: setup.visible && !screen.granted
        onActivated: screen.skip()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: setup.visible
        onActivated: screen.granted ? screen.begin() : screen.grantFullDiskAccess()
    }

    // The entrance, and the probing that follows the user's changes in the settings.
    Timer {
        interval: 50
        running: true
        onTriggered: {
            setup.appeared = true
            screen.start()
        }
    }
    Component.onDestruction: screen.stop()

    component BenefitTag: Item {
        property string symbol
        property string title
        implicitWidth: chipRow.implicitWidth + 22
        implicitHeight: chipRow.implicitHeight + 12
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: Colors.white(0.12)
            border.width: 1
            border.color: Colors.white(0.14)
        }
        Row {
            id: chipRow
            anchors.centerIn: parent
            spacing: 6
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: parent.parent.symbol
                size: 11.5
                color: Colors.white(0.88)
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: parent.parent.title
                textFormat: Text.PlainText
                color: Colors.white(0.88)
                font.family: Fonts.sans
                font.pixelSize: 13
                font.weight: Font.Medium
            }
        }
    }

    component Step: Row {
        id: stepRow
        property int number
        property string text
        spacing: 10
        Rectangle {
            width: 20
            height: 20
            radius: 10
            color: Colors.blueAction
            Text {
                anchors.centerIn: parent
                text: stepRow.number.toString()
                color: "white"
                font.family: Fonts.sans
                font.pixelSize: 12
                font.bold: true
            }
        }
        Text {
            width: stepRow.width - 30
            topPadding: 2
            text: stepRow.text
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: Colors.white(0.85)
            font.family: Fonts.sans
            font.pixelSize: 14
        }
    }
}
