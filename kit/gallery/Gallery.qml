import QtQuick
import QtQuick.Window
import Sorvanto.Kit

// Every kit component on one window, in its states, for review.
Window {
    id: window

    width: 1400
    height: 1000
    visible: true
    color: Colors.surfaceBottom
    title: "Sorvanto kit gallery"

    readonly property var theme: ({
        ring: Colors.rgb(182, 188, 243), tint: Colors.rgb(191, 197, 248), button: Colors.rgb(82, 88, 143),
        iconTop: Colors.rgb(175, 184, 240), iconBottom: Colors.rgb(102, 111, 168)
    })

    component Caption: Text {
        color: Colors.textTertiary
        font.pixelSize: 11
        textFormat: Text.PlainText
    }
    component Heading: Text {
        color: Colors.textSecondary
        font.pixelSize: 13
        font.weight: Font.DemiBold
        textFormat: Text.PlainText
    }

    // The module background stands behind everything, as on the real screens.
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Colors.rgb(41, 44, 88) }
            GradientStop { position: 1; color: Colors.surfaceBottom }
        }
    }

    // Palette
    Column {
        x: 20; y: 16
        spacing: 6
        Heading { text: "Palette" }
        Flow {
            width: 660
            spacing: 4
            Repeater {
                model: ["surfaceTop", "surfaceBottom", "surfaceInset", "surfaceSelection", "surfaceHover",
                        "controlFill", "blueAccent", "blueAction", "blueActionBottom", "blueActionDisabled",
                        "textPrimary", "textSecondary", "textTertiary", "glassFill", "glassStroke", "separator",
                        "badgePink", "yellow1", "upTrend"]
                delegate: Column {
                    required property string modelData
                    spacing: 2
                    Rectangle {
                        width: 60; height: 22; radius: 4
                        color: Colors[modelData]
                        border.color: Colors.white(0.15)
                    }
                    Caption { text: modelData; font.pixelSize: 8; width: 60; elide: Text.ElideRight }
                }
            }
        }
        Row {
            spacing: 4
            Caption { text: "blueAction lighter/darker 0 … 1:"; anchors.verticalCenter: parent.verticalCenter }
            Repeater {
                model: [0, 0.25, 0.5, 0.75, 1]
                delegate: Rectangle { required property real modelData; width: 26; height: 16; color: Colors.lighter(Colors.blueAction, modelData) }
            }
            Item { width: 8; height: 1 }
            Repeater {
                model: [0, 0.25, 0.5, 0.75, 1]
                delegate: Rectangle { required property real modelData; width: 26; height: 16; color: Colors.darker(Colors.blueAction, modelData); border.color: Colors.white(0.1) }
            }
        }
    }

    // Pill buttons: kinds by state
    Column {
        x: 20; y: 150
        spacing: 8
        Heading { text: "PillButton — normal · hover · pressed · disabled" }
        Repeater {
            model: ["primary", "secondary", "glass", "cta", "accent"]
            delegate: Row {
                required property string modelData
                spacing: 10
                Caption { text: modelData; width: 60; anchors.verticalCenter: parent.verticalCenter }
                PillButton { kind: modelData; pillHeight: 32; horizontalPadding: 13; fontSize: 13; text: "Review" }
                PillButton { kind: modelData; pillHeight: 32; horizontalPadding: 13; fontSize: 13; text: "Review"; hoverLook: true }
                PillButton { kind: modelData; pillHeight: 32; horizontalPadding: 13; fontSize: 13; text: "Review"; hoverLook: true; pressLook: true }
                PillButton { kind: modelData; pillHeight: 32; horizontalPadding: 13; fontSize: 13; text: "Review"; enabled: false }
            }
        }
        Row {
            spacing: 10
            Caption { text: "sizes"; width: 60; anchors.verticalCenter: parent.verticalCenter }
            PillButton { kind: "secondary"; pillHeight: 22; horizontalPadding: 13; fontSize: 11; text: "Quit"; anchors.verticalCenter: parent.verticalCenter }
            PillButton { kind: "primary"; pillHeight: 24; horizontalPadding: 13; fontSize: 12; text: "Allow Access"; anchors.verticalCenter: parent.verticalCenter }
            PillButton { kind: "glass"; pillHeight: 36; horizontalPadding: 13; fontSize: 15; text: "Scan Again"; anchors.verticalCenter: parent.verticalCenter }
            PillButton { kind: "cta"; pillHeight: 37; horizontalPadding: 13; fontSize: 16; text: "Free Up Space"; anchors.verticalCenter: parent.verticalCenter }
        }
    }

    // Glass cards, bell, themed panel
    Column {
        x: 20; y: 440
        spacing: 8
        Heading { text: "GlassCard (still · hovered)  ·  BellButton (plain · badge)" }
        Row {
            spacing: 14
            GlassCard {
                width: 150; height: 90; cornerRadius: 19
                Caption { anchors.centerIn: parent; text: "hoverable: false" }
            }
            GlassCard {
                width: 150; height: 90; cornerRadius: 19; hoverable: true; pointerInside: true
                Caption { anchors.centerIn: parent; text: "hovered" }
            }
            Item { width: 10; height: 1 }
            BellButton { y: 10 }
            BellButton { y: 10; hasBadge: true }
        }
    }

    // Location picker and search field
    Column {
        x: 20; y: 590
        spacing: 8
        Heading { text: "LocationPicker (folder · disk)  ·  GlassSearchField (empty · typed)" }
        Row {
            spacing: 12
            LocationPicker { mode: "folder"; selection: Locations.home() }
            LocationPicker { mode: "disk"; selection: "/" }
        }
        Row {
            spacing: 12
            GlassSearchField { width: 260; height: 39; prompt: "Search..." }
            GlassSearchField { width: 214; height: 36; prompt: "Search..."; text: "Duplicates" }
        }
    }

    // Alternate action switch, sizes
    Column {
        x: 20; y: 760
        spacing: 8
        Heading { text: "AlternateActionSwitch (primary · alternate)  ·  SizeFormat" }
        Row {
            spacing: 12
            AlternateActionSwitch { itemId: "item-1"; primaryTitle: "Disable"; title: "Remove"; explanation: "Deletes the background service."; usingAlternate: false }
            AlternateActionSwitch { itemId: "item-2"; primaryTitle: "Disable"; title: "Remove"; explanation: "Deletes the background service."; usingAlternate: true }
        }
        Grid {
            columns: 4
            columnSpacing: 18
            rowSpacing: 3
            Repeater {
                model: [-5, 0, 1, 999, 1000, 1500, 999999, 1000000, 1234567, 1500000000, 1234567890, 2000000000000]
                delegate: Row {
                    required property var modelData
                    spacing: 6
                    Caption { text: String(modelData); width: 86; horizontalAlignment: Text.AlignRight }
                    Text { text: Kit.sizeText(modelData); color: "white"; font.family: Fonts.tabular; font.pixelSize: 12; font.weight: Font.DemiBold; width: 64 }
                }
            }
        }
        Row {
            spacing: 12
            Caption { text: "Inter:"; anchors.verticalCenter: parent.verticalCenter }
            Text { text: "1111 8888 0.1 MB"; color: "white"; font.family: Fonts.sans; font.pixelSize: 14 }
            Caption { text: "Inter Tabular:"; anchors.verticalCenter: parent.verticalCenter }
            Text { text: "1111 8888 0.1 MB"; color: "white"; font.family: Fonts.tabular; font.pixelSize: 14 }
        }
    }

    // Themed panel
    Column {
        x: 20; y: 905
        spacing: 6
        Heading { text: "ThemedPanel" }
        ThemedPanel {
            Text {
                padding: 14
                text: "White text on the surface gradient"
                textFormat: Text.PlainText
                color: Colors.textPrimary
                font.pixelSize: 13
            }
        }
    }

    // Category icons and module shapes
    Column {
        x: 700; y: 16
        spacing: 8
        Heading { text: "CategoryIcon — every module shape (64 · 16)" }
        Row {
            spacing: 14
            Repeater {
                model: [["squircle", "circle.grid.cross"], ["disc", "trash.fill"], ["octagon", "checkmark.shield.fill"],
                        ["chevron", "gauge.with.dots.needle.67percent"], ["hexagon", "app.badge"],
                        ["quatrefoil", "doc.on.doc.fill"], ["roundedSquare", "wrench.and.screwdriver.fill"], ["cloud", "icloud"]]
                delegate: Column {
                    required property var modelData
                    spacing: 4
                    CategoryIcon { shape: modelData[0]; symbol: modelData[1]; size: 64; topColor: window.theme.iconTop; bottomColor: window.theme.iconBottom }
                    Caption { text: modelData[0]; width: 64; horizontalAlignment: Text.AlignHCenter; font.pixelSize: 9 }
                }
            }
        }
        Row {
            spacing: 10
            Repeater {
                model: ["squircle", "disc", "octagon", "chevron", "hexagon", "quatrefoil", "roundedSquare", "cloud"]
                delegate: CategoryIcon { required property string modelData; shape: modelData; symbol: "star.fill"; size: 16; topColor: Colors.rgb(255, 196, 90); bottomColor: Colors.rgb(214, 110, 40) }
            }
            Caption { text: "different gradients cast differently tinted shadows"; anchors.verticalCenter: parent.verticalCenter }
        }
        Heading { text: "ModuleShapeView in a 2:1 rectangle  ·  RoundedPolygon (sidebar hexagon)" }
        Row {
            spacing: 8
            Repeater {
                model: ["squircle", "disc", "octagon", "chevron", "hexagon", "quatrefoil", "roundedSquare", "cloud"]
                delegate: ModuleShapeView { required property string modelData; shape: modelData; width: 64; height: 32; color: Colors.white(0.75) }
            }
            RoundedPolygon { width: 30; height: 30; sides: 6; cornerRadius: 0.2; color: Colors.blueAccent }
        }
    }

    // Ambient decorations and the big button
    Column {
        x: 700; y: 250
        spacing: 8
        Heading { text: "BusyHaloLayers  ·  AuroraGlow behind BigActionButton  ·  BellButton open" }
        Row {
            spacing: 16
            Item {
                width: 180; height: 180
                BusyHaloLayers { anchors.fill: parent; theme: window.theme }
            }
            Item {
                width: 260; height: 180
                AuroraGlow { x: 0; y: 180 - 38 - 110 - 18; theme: window.theme; intensity: 0.45 }
                BigActionButton { x: 10; y: 180 - 76; theme: window.theme; text: "Scan"; symbol: "magnifyingglass" }
            }
        }
        Caption { text: "BigActionButton — no progress · 0 (stub) · 0.35 · 1.2 (closed) · disabled · hovered · long title" }
        Grid {
            columns: 2
            columnSpacing: 24
            rowSpacing: 14
            BigActionButton { theme: window.theme; text: "Run"; symbol: "play.fill" }
            BigActionButton { theme: window.theme; text: "Stop"; symbol: "stop.fill"; progress: 0 }
            BigActionButton { theme: window.theme; text: "Stop"; symbol: "stop.fill"; progress: 0.35 }
            BigActionButton { theme: window.theme; text: "Done"; symbol: "checkmark"; progress: 1.2 }
            BigActionButton { theme: window.theme; text: "Clean"; symbol: "trash.fill"; enabled: false }
            BigActionButton { theme: window.theme; text: "Clean"; symbol: "trash.fill"; hoverLook: true }
            BigActionButton { theme: window.theme; text: "Remove Everything Selected"; symbol: "trash.fill" }
        }
    }

    BellButton { x: 1330; y: 280; showing: true }

    // Overlay scroll view
    Column {
        x: 1222; y: 500
        spacing: 8
        Heading { text: "OverlayScrollView" }
        Rectangle {
            width: 160; height: 300
            color: Colors.surfaceInset
            radius: 8
            OverlayScrollView {
                id: scroller
                anchors.fill: parent
                Column {
                    width: scroller.width
                    Repeater {
                        model: 40
                        delegate: Text {
                            required property int index
                            leftPadding: 12
                            height: 24
                            verticalAlignment: Text.AlignVCenter
                            text: "Item " + (index + 1)
                            color: Colors.textSecondary
                            font.pixelSize: 12
                        }
                    }
                }
            }
            Component.onCompleted: scroller.flickable.contentY = 300
        }
    }
}
