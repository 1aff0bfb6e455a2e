import QtQuick
import QtQuick.Shapes
import Sorvanto.Kit

// The busy halo: a thin ring with a bright arc circling along it and a soft glow breathing
// behind it, in a module theme's `ring` and `tint`, drawn in the centred square of its area.
// The glow is pre-blurred artwork; the motions only turn and scale it.
AmbientLayer {
    id: halo

    property var theme: ({ ring: "#b6bcf3", tint: "#bfc5f8" })
    readonly property color ring: theme.ring
    readonly property color tint: theme.tint
    readonly property real side: Kit.haloSide(width, height)
    readonly property real glowMargin: Kit.blurMargin(Kit.haloGlowBlur)

    Image {
        id: glow
        objectName: "glow"
        visible: halo.side > 0
        width: halo.side + 2 * halo.glowMargin
        height: width
        x: (halo.width - width) / 2
        y: (halo.height - height) / 2
        source: halo.side > 0 ? Kit.haloGlowSource(halo.tint, halo.side, Screen.devicePixelRatio) : ""
        scale: Kit.haloBreatheScale(halo.time)
        smooth: true
    }

    // Both rings reach past the centred square by half their width, so their shapes are 2 points
    // larger on every side.
    SmoothShape {
        id: hairline
        x: (halo.width - halo.side) / 2 - 2
        y: (halo.height - halo.side) / 2 - 2
        width: halo.side + 4
        height: halo.side + 4
        ShapePath {
            strokeColor: Colors.withOpacity(halo.ring, 0.18)
            strokeWidth: 1
            fillColor: "transparent"
            PathSvg { path: Geometry.circle(2, 2, halo.side, halo.side) }
        }
    }

    SmoothShape {
        id: sweep
        objectName: "sweep"
        x: hairline.x
        y: hairline.y
        width: hairline.width
        height: hairline.height
        rotation: Kit.haloSweepDegrees(halo.time)
        ShapePath {
            strokeColor: "transparent"
            fillRule: ShapePath.OddEvenFill
            // Clockwise from three o'clock: a rising tail, the bright head, then a fade.
            fillGradient: ConicalGradient {
                centerX: sweep.width / 2
                centerY: sweep.height / 2
                angle: 0
                GradientStop { position: 0; color: Colors.withOpacity(halo.ring, 0) }
                GradientStop { position: 1 / 3; color: Colors.withOpacity(halo.tint, 1) }
                GradientStop { position: 2 / 3; color: Colors.withOpacity(halo.ring, 0.9) }
                GradientStop { position: 1; color: Colors.withOpacity(halo.ring, 0) }
            }
            PathSvg { path: Geometry.ring(2, 2, halo.side, halo.side, 3) }
        }
    }
}
