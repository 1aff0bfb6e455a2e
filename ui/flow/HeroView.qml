import QtQuick
import QtQuick.Window
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit
import Sorvanto.Flow

// A module's hero artwork ("Hero-" and the module's raw value) in a 380 x 320 frame, floating
// above a soft shadow and swaying and turning in the module's own rhythm, with a band of light
// sweeping across it every 11 seconds and a slight growth under the pointer. It moves only while
// `animating` is set, reduced motion is off and its window is shown in the active application;
// otherwise it rests upright. Where the processor draws every frame it also stands still while
// nobody uses the application (Kit.motionResting). `scale_` scales it about its centre without
// changing the space it takes; modules without a scan flow draw nothing and take no space.
//   HeroView { module: flow.module; scale_: 0.9 }
Item {
    id: hero

    // The module's raw value; without one it is taken from `theme` (the flow screen's theme
    // carries its module).
    property string module: theme && theme.module ? theme.module : ""
    property var theme: null
    // The artwork carries the module's symbol itself; callers that still pass one are accepted.
    property string symbol: ""
    property real scale_: 1
    property bool animating: true
    property bool reduceMotion: Kit.reduceMotion

    readonly property bool shown: FlowRules.drawsHero(module)
    readonly property bool sceneActive: Window.window !== null && hero.visible
                                        && Window.window.visibility !== Window.Hidden
                                        && Window.window.visibility !== Window.Minimized
                                        && Qt.application.state === Qt.ApplicationActive
    readonly property bool live: FlowRules.heroIsLive(animating, reduceMotion, sceneActive)

    // The motion's timeline: the start, and the last frame's time (both in milliseconds).
    property real startedAt: Date.now()
    property real now: startedAt
    property bool hovering: false

    readonly property real elapsed: FlowRules.heroElapsed(live, now, startedAt)
    readonly property var pose: FlowRules.heroPose(module, elapsed, live, hovering)
    readonly property var sweep: FlowRules.lightSweep(elapsed)
    readonly property var measures: FlowRules.hero

    function restart() {
        startedAt = Date.now()
        now = startedAt
    }

    implicitWidth: shown ? measures.frameWidth : 0
    implicitHeight: shown ? measures.frameHeight : 0
    Accessible.ignored: true

    onLiveChanged: if (live) restart()
    onModuleChanged: restart()

    // Where every frame costs the processor the motion draws fewer frames, and stands on its
    // frame while nobody uses the application; it then goes on from that same pose.
    readonly property bool resting: Kit.motionResting
    property real restedAt: 0
    onRestingChanged: {
        if (resting) {
            restedAt = Date.now()
        } else if (restedAt > 0) {
            startedAt += Date.now() - restedAt
            now = Date.now()
            restedAt = 0
        }
    }

    Timer {
        interval: Math.max(Math.round(hero.measures.frameInterval * 1000), Math.round(1000 / Kit.decorativeFrameRate))
        repeat: true
        running: hero.live && hero.shown && !hero.resting
        onTriggered: hero.now = Date.now()
    }

    Item {
        id: frame
        visible: hero.shown
        width: hero.measures.frameWidth
        height: hero.measures.frameHeight
        anchors.centerIn: parent
        scale: hero.scale_

        HoverHandler {
            onHoveredChanged: hero.hovering = hovered
        }

        // The shadow: a soft dark ellipse under the picture that narrows and fades as it rises. A
        // picture of a radial fall-off drawn once and stretched to the ellipse: the same look as a
        // gradient effect, without a shader and a gradient pass of its own on the first screen.
        Image {
            objectName: "heroShadow"
            readonly property real blur: hero.measures.shadowBlur
            width: hero.pose.shadowWidth + 4 * blur
            height: hero.measures.shadowHeight + 4 * blur
            x: (frame.width - width) / 2
            y: (frame.height - height) / 2 + hero.measures.shadowOffsetY
            opacity: hero.pose.shadowOpacity
            source: hero.measures.shadowSource
            smooth: true
        }

        Item {
            id: picture
            width: frame.width
            height: frame.height
            x: hero.pose.offsetX
            y: hero.pose.offsetY
            rotation: hero.pose.tilt
            scale: hero.pose.scale
            Behavior on scale {
                enabled: !hero.reduceMotion
                NumberAnimation { duration: hero.measures.hoverSeconds * 1000; easing.type: Easing.InOutQuad }
            }
            transform: Rotation {
                origin.x: picture.width / 2
                origin.y: picture.height / 2
                axis { x: 0; y: 1; z: 0 }
                angle: hero.pose.turn
            }

            Image {
                id: artwork
                objectName: "heroArtwork"
                anchors.fill: parent
                source: FlowRules.heroSource(hero.module)
                // Drawn for the display's pixels at its largest (grown under the pointer): a
                // larger picture would only be scaled down, in four times the memory at twice.
                // At rest it is drawn a few per cent smaller, which smooth sampling covers without
                // mipmaps (their generation costs the software renderer shaders of its own).
                sourceSize: Qt.size(Math.ceil(hero.measures.frameWidth * Screen.devicePixelRatio * hero.measures.hoverScale),
                                    Math.ceil(hero.measures.frameHeight * Screen.devicePixelRatio * hero.measures.hoverScale))
                fillMode: Image.PreserveAspectFit
                smooth: true
                asynchronous: true
                cache: true
            }

            // The band of light, falling only on the picture's own pixels.
            Item {
                id: band
                anchors.fill: parent
                visible: false
                Rectangle {
                    width: hero.measures.bandWidth
                    height: hero.measures.bandHeight
                    x: (band.width - width) / 2 + hero.sweep.offsetX
                    y: (band.height - height) / 2
                    rotation: hero.measures.bandRotation
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: "transparent" }
                        GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, hero.measures.bandPeak) }
                        GradientStop { position: 1; color: "transparent" }
                    }
                }
            }
            Effects.OpacityMask {
                objectName: "heroSweep"
                anchors.fill: parent
                visible: hero.pose.sweepShown && hero.sweep.opacity > 0 && artwork.status === Image.Ready
                opacity: hero.sweep.opacity
                source: band
                maskSource: artwork
                enabled: false
            }
        }
    }
}
