import QtQuick
import Sorvanto.Kit

// Up to three large soft lights drifting on slow elliptical orbits around a point 18 points
// above the middle of the area. Each light is pre-blurred artwork; the motion only moves it.
// A change of size starts the orbits again from their phase points.
AmbientLayer {
    id: aurora

    property var colors: []
    property real intensity: 0.25
    property real orbitStart: 0
    readonly property real lightMargin: Kit.blurMargin(30)

    opacity: Kit.auroraOpacity(intensity)
    onWidthChanged: orbitStart = time
    onHeightChanged: orbitStart = time

    Repeater {
        model: Math.min(3, aurora.colors.length)
        delegate: Image {
            required property int index
            readonly property point position: Kit.auroraLightPosition(index, aurora.time - aurora.orbitStart,
                                                                       aurora.width, aurora.height)
            width: 92 + 2 * aurora.lightMargin
            height: width
            x: position.x - width / 2
            y: position.y - height / 2
            source: Kit.auroraLightSource(aurora.colors[index], Screen.devicePixelRatio)
            smooth: true
        }
    }
}
