import QtQuick
import QtQuick.Window
import QtQuick.Templates as T
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit

// The big capsule button at the bottom of a module's content, carrying the module's main action:
//   BigActionButton { theme: ...; text: state.title; symbol: state.symbol
//                     progress: state.progress /* undefined when nothing runs */
//                     enabled: state.enabled; onClicked: state.action() }
// While `progress` is present a bright outline in the theme's ring colour grows around the
// capsule. It shrinks slightly while held down and brightens under the pointer.
T.AbstractButton {
    id: button

    property var theme: ({ ring: "#b6bcf3" })
    property string symbol
    property var progress
    readonly property bool showsProgress: Kit.hasProgress(progress)
    property real trimEnd: Kit.progressTrimEnd(progress)
    // The pointer and press states the look follows (bound to the real ones; a preview may pin them).
    property bool hoverLook: hovered
    property bool pressLook: pressed
    property real brightness: Kit.bigButtonBrightness(hoverLook, enabled)

    implicitWidth: 240
    implicitHeight: 76
    padding: 0
    hoverEnabled: true
    opacity: Kit.bigButtonOpacity(enabled)
    containmentMask: ShapeMask { width: button.width; height: button.height; radius: -1 }
    Accessible.role: Accessible.Button
    Accessible.name: text

    Behavior on trimEnd { enabled: button.showsProgress; NumberAnimation { duration: 250; easing.type: Easing.OutQuad } }
    Behavior on brightness { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }

    background: null

    contentItem: Item {
        id: scaled
        objectName: "pressScale"
        scale: Kit.pressScale(button.pressLook)
        Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }

        // The capsule's shadow, blurred in C++.
        Item {
            x: brightened.x
            y: brightened.y
            SoftShadow {
                outline: "capsule"
                outlineWidth: 240
                outlineHeight: 76
                color: Colors.rgb(32, 38, 117, 0.4)
                radius: 24
                verticalOffset: 6
            }
        }

        // The face brightened under the pointer; at rest (brightness 0) the face shows as it is,
        // without a pass through the effect.
        Effects.BrightnessContrast {
            id: brightened
            width: 240
            height: 76
            anchors.centerIn: parent
            source: face
            brightness: button.brightness
            visible: button.brightness !== 0
        }

        Item {
            id: face
            width: 240
            height: 76
            anchors.centerIn: parent
            visible: !brightened.visible
            // Supersampled for smooth edges, as SmoothShape is.
            layer.enabled: true
            layer.textureSize: Qt.size(Math.ceil(width * 2 * Screen.devicePixelRatio),
                                       Math.ceil(height * 2 * Screen.devicePixelRatio))
            layer.smooth: true

            Shape {
                anchors.fill: parent
                ShapePath {
                    strokeColor: "transparent"
                    fillGradient: LinearGradient {
                        x1: 0; y1: 0; x2: 0; y2: 76
                        GradientStop { position: 0; color: Colors.rgb(102, 127, 246) }
                        GradientStop { position: 0.5; color: Colors.rgb(75, 90, 224) }
                        GradientStop { position: 1; color: Colors.rgb(53, 61, 187) }
                    }
                    PathSvg { path: Geometry.capsule(0, 0, 240, 76) }
                }
                // Gloss: the upper half lit from above.
                ShapePath {
                    strokeColor: "transparent"
                    fillGradient: LinearGradient {
                        x1: 0; y1: 2; x2: 0; y2: 38
                        GradientStop { position: 0; color: Colors.white(0.12) }
                        GradientStop { position: 1; color: Colors.white(0) }
                    }
                    PathSvg { path: Geometry.capsule(2, 2, 236, 72) }
                }
                // Rim on the inside of the edge.
                ShapePath {
                    strokeColor: "transparent"
                    fillRule: ShapePath.OddEvenFill
                    fillGradient: LinearGradient {
                        x1: 0; y1: 0; x2: 0; y2: 76
                        GradientStop { position: 0; color: Colors.rgb(178, 190, 255) }
                        GradientStop { position: 1; color: Colors.rgb(112, 121, 242) }
                    }
                    PathSvg { path: Geometry.capsuleBorder(0, 0, 240, 76, 1.5) }
                }
            }

            Shape {
                id: outline
                objectName: "progressOutline"
                anchors.fill: parent
                // Hidden by opacity rather than by visibility or a clear colour: a shape shown
                // again that way keeps no stroke when its path did not change meanwhile.
                opacity: button.showsProgress ? 1 : 0
                ShapePath {
                    strokeColor: button.theme.ring
                    strokeWidth: 3
                    capStyle: ShapePath.RoundCap
                    joinStyle: ShapePath.MiterJoin
                    miterLimit: 10
                    fillColor: "transparent"
                    PathSvg { path: Geometry.capsuleTrim(1.5, 1.5, 237, 73, button.trimEnd) }
                }
            }
        }

        // The label, over the face rather than in its layer: text is smooth by itself, and drawn
        // on the canvas it is drawn the way every other text of the window is (a text of its own
        // kind in a layer of its own costs the software renderer a drawing of its own to prepare).
        // The brightening under the pointer leaves the white label as it is.
        Item {
            width: 240
            height: 76
            anchors.centerIn: parent

            // The label's shadow: the symbol's blurred in C++, the title's a second text one
            // point lower (a two-point blur of 12 % black leaves no more than that).
            Item {
                x: label.x + symbolGlyph.x + (symbolGlyph.width - symbolGlyph.artworkSide) / 2
                y: label.y + symbolGlyph.y + (symbolGlyph.height - symbolGlyph.artworkSide) / 2
                visible: symbolGlyph.visible
                SoftShadow {
                    outline: button.symbol.length > 0 ? "symbol:" + button.symbol + ":" + symbolGlyph.weight : ""
                    outlineWidth: symbolGlyph.artworkSide
                    outlineHeight: symbolGlyph.artworkSide
                    color: Qt.rgba(0, 0, 0, 0.12)
                    radius: 2
                    verticalOffset: 1
                }
            }

            Row {
                id: label
                anchors.centerIn: parent
                spacing: 15

                Symbol {
                    id: symbolGlyph
                    anchors.verticalCenter: parent.verticalCenter
                    name: button.symbol
                    size: 27
                    weight: Font.Medium
                    color: "white"
                    visible: button.symbol.length > 0
                }
                Text {
                    id: title
                    objectName: "title"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, Kit.bigButtonTitleWidth(button.symbol.length > 0 ? 27 : -15))
                    text: button.text
                    textFormat: Text.PlainText
                    color: "white"
                    font.family: Fonts.sans
                    font.pixelSize: 27
                    font.weight: Font.Medium
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 20
                    maximumLineCount: 1
                    elide: Text.ElideRight

                    // The title's shadow, one point lower, under it.
                    Text {
                        y: 1
                        z: -1
                        width: title.width
                        text: title.text
                        textFormat: Text.PlainText
                        color: Qt.rgba(0, 0, 0, 0.12)
                        font: title.font
                        fontSizeMode: title.fontSizeMode
                        minimumPixelSize: title.minimumPixelSize
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }
}
