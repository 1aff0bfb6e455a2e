import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import Sorvanto.Kit
import Sorvanto.Flow

// A module's screen before its scan: the hero on the left half; on the right the title, the
// promise, the feature rows with the module's badges and, for some modules, the control that
// prepares the scan (scan options, a folder or a disk). Checkup signs the lower left corner.
// On entry the hero grows from 86 % and fades in while the text slides 12 points to the left.
Item {
    id: intro

    property FlowScreen flow
    // The root state, for the location pickers; the content of the scan-options popover.
    property var appState: null
    property Component configureScanView: null

    readonly property var content: flow && flow.intro ? flow.intro : ({})
    readonly property var theme: flow && flow.theme ? flow.theme : ({})
    readonly property var measures: FlowRules.intro

    // The entrance, 0 before it starts and 1 once it has settled (a spring: a little over 1 on
    // the way).
    property real entranceTime: 0
    readonly property real appeared: FlowRules.introEntrance(entranceTime)

    NumberAnimation on entranceTime {
        from: 0
        to: FlowRules.intro.entranceDuration
        duration: FlowRules.intro.entranceDuration * 1000
        running: true
    }

    // 1. The hero column.
    Item {
        width: intro.width / 2
        height: intro.height - 100
        Column {
            anchors.centerIn: parent
            spacing: intro.measures.heroSpacing
            HeroView {
                anchors.horizontalCenter: parent.horizontalCenter
                module: intro.flow ? intro.flow.module : ""
                scale_: 1
                animating: true
                opacity: Math.max(0, Math.min(1, intro.appeared))
                transform: Scale {
                    origin.x: FlowRules.hero.frameWidth / 2
                    origin.y: FlowRules.hero.frameHeight / 2
                    xScale: intro.measures.entranceScale + (1 - intro.measures.entranceScale) * intro.appeared
                    yScale: xScale
                }
            }
            Text {
                visible: (intro.content.heroCaption || "").length > 0
                anchors.horizontalCenter: parent.horizontalCenter
                text: intro.content.heroCaption || ""
                textFormat: Text.PlainText
                color: Colors.white(0.6)
                font.family: Fonts.sans
                font.pixelSize: intro.measures.heroCaptionSize
            }
        }
    }

    // 2. The text column, vertically centred in 672 points.
    Item {
        id: textFrame
        x: intro.width / 2 + intro.measures.entranceSlide * (1 - intro.appeared)
        width: intro.width / 2
        height: intro.measures.textColumnHeight
        opacity: Math.max(0, Math.min(1, intro.appeared))

        Column {
            id: textColumn
            objectName: "introText"
            width: parent.width - intro.measures.textTrailingPadding
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0

            Text {
                objectName: "introTitle"
                width: parent.width - leftPadding
                leftPadding: 2
                topPadding: 3.3
                height: intro.measures.titleSize * 1.21 + topPadding
                text: intro.content.title || ""
                textFormat: Text.PlainText
                color: "white"
                font.family: Fonts.sans
                font.pixelSize: Math.round(intro.measures.titleSize)
                font.weight: Font.Light
                font.letterSpacing: intro.measures.titleTracking
                maximumLineCount: 1
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: Math.floor(intro.measures.titleSize * intro.measures.titleMinimumScale)
            }
            Item {
                width: subtitle.width + 2
                height: Math.max(intro.measures.subtitleMinimumHeight, subtitle.implicitHeight) + 15
                Text {
                    id: subtitle
                    x: 2
                    y: 15
                    width: intro.measures.subtitleWidth
                    text: intro.content.subtitle || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    color: Colors.white(0.7)
                    font.family: Fonts.sans
                    font.pixelSize: Math.round(intro.measures.subtitleSize)
                    font.weight: Font.Light
                    font.letterSpacing: intro.measures.subtitleTracking
                    lineHeightMode: Text.FixedHeight
                    lineHeight: intro.measures.subtitleSize * 1.21 + intro.measures.subtitleLineSpacing
                }
            }
            Column {
                topPadding: intro.measures.featuresTop
                spacing: intro.measures.featureSpacing
                Repeater {
                    model: intro.content.features || []
                    Row {
                        spacing: intro.measures.featureRowSpacing
                        Item {
                            width: intro.measures.featureIconFrame
                            height: intro.measures.featureIconFrame
                            anchors.verticalCenter: parent.verticalCenter
                            CategoryIcon {
                                anchors.centerIn: parent
                                anchors.horizontalCenterOffset: -1
                                anchors.verticalCenterOffset: -0.6
                                size: intro.measures.featureIconSize
                                shape: intro.theme.shape || "roundedSquare"
                                topColor: intro.theme.iconTop || "#afb8f0"
                                bottomColor: intro.theme.iconBottom || "#666fa8"
                                symbol: modelData.symbol
                            }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.title
                            textFormat: Text.PlainText
                            color: "white"
                            font.family: Fonts.sans
                            font.pixelSize: Math.round(intro.measures.featureTitleSize)
                            font.weight: Font.DemiBold
                        }
                    }
                }
            }
            // 4. The control that prepares the scan, at the trailing edge.
            Item {
                visible: accessory.sourceComponent !== null
                width: parent.width
                height: visible ? intro.measures.accessoryTop + (accessory.item ? accessory.item.height : 0) : 0
                Loader {
                    id: accessory
                    anchors.right: parent.right
                    y: intro.measures.accessoryTop
                    sourceComponent: {
                        switch (intro.content.accessory) {
                        case "configureScan": return configureScan
                        case "folderPicker": return folderPicker
                        case "diskPicker": return diskPicker
                        }
                        return null
                    }
                }
            }
        }
    }

    // 3. The signature of Checkup: "by", the product mark and the product name.
    Row {
        objectName: "introSignature"
        visible: intro.content.showsSignature === true
        x: intro.measures.signatureInset
        y: intro.height - intro.measures.signatureInset - height
        spacing: 4
        Text {
            visible: intro.measures.signatureSaysBy
            anchors.verticalCenter: parent.verticalCenter
            text: "by"
            textFormat: Text.PlainText
            color: Colors.white(0.55)
            font.family: Fonts.sans
            font.pixelSize: 14
            font.weight: Font.Medium
        }
        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            source: intro.measures.brandSource
            // Drawn at the display's pixels: a larger picture scaled down would need mipmaps, whose
            // generation the software renderer compiles shaders of its own for.
            sourceSize: Qt.size(Math.ceil(width * Screen.devicePixelRatio), Math.ceil(height * Screen.devicePixelRatio))
            smooth: true
            opacity: 0.55
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Sorvanto"
            textFormat: Text.PlainText
            color: Colors.white(0.55)
            font.family: Fonts.sans
            font.pixelSize: 14
            font.weight: Font.Bold
        }
    }

    Component {
        id: configureScan
        PillButton {
            id: button
            objectName: "configureScan"
            kind: "glass"; pillHeight: 32; horizontalPadding: 12; fontSize: 14
            text: qsTr("Configure Scan")
            property bool showing: false
            onClicked: showing = !showing
            Popup {
                id: configurePopover
                objectName: "configurePopover"
                x: button.width - width
                visible: button.showing && intro.configureScanView !== null
                padding: 0
                // Below the button, or above it where the window has no room below; kept inside
                // the window.
                topPadding: popoverFrame.below ? popoverFrame.arrowHeight : 0
                bottomPadding: popoverFrame.below ? 0 : popoverFrame.arrowHeight
                margins: 12
                // Takes the keyboard focus while open, so that Escape reaches it and closes it,
                // as it closes the other sheets.
                focus: true
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                onAboutToShow: popoverFrame.place()
                onClosed: button.showing = false
                background: KitPopoverFrame { id: popoverFrame; popup: configurePopover; anchorItem: button }
                contentItem: ThemedPanel {
                    drawsSurface: false
                    implicitWidth: options.implicitWidth
                    implicitHeight: options.implicitHeight
                    Loader { id: options; sourceComponent: intro.configureScanView }
                }
            }
        }
    }
    // "Choose Folder…" of both pickers.
    FolderChooser { id: introFolderChooser }
    Component {
        id: folderPicker
        LocationPicker {
            objectName: "folderPicker"
            mode: "folder"
            folderChooser: introFolderChooser
            selection: intro.appState ? intro.appState.clutterFolder : ""
            onPicked: path => { if (intro.appState) intro.appState.clutterFolder = path }
        }
    }
    Component {
        id: diskPicker
        LocationPicker {
            objectName: "diskPicker"
            mode: "disk"
            folderChooser: introFolderChooser
            selection: intro.appState ? intro.appState.spaceMapTarget : ""
            onPicked: path => { if (intro.appState) intro.appState.spaceMapTarget = path }
        }
    }
}
