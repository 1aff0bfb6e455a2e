import QtQuick
import QtTest
import Sorvanto.Kit

// TestCase itself is not drawn, so the views under test live on a visible stage beside it.
Item {
    id: stage
    width: 400
    height: 400

    TestCase {
        id: test
        name: "AmbientLayers"
        when: windowShown

        Component {
            id: haloComponent
            BusyHaloLayers { width: 200; height: 120 }
        }
        Component {
            id: auroraComponent
            AuroraGlow { intensity: 0.8 }
        }

        function test_haloUsesTheCentredSquareAndAGlowWithItsMargin() {
            const halo = createTemporaryObject(haloComponent, stage)
            compare(halo.side, 120)
            const glow = findChild(halo, "glow")
            compare(glow.width, 204)                        // 120 + 2 x 42
            compare(glow.x + glow.width / 2, 100)
            compare(glow.y + glow.height / 2, 60)
            tryCompare(glow, "status", Image.Ready)
            compare(glow.sourceSize.width, Math.ceil(204 * Screen.devicePixelRatio))
        }

        function test_haloWithoutWidthHasNoGlow() {
            const halo = createTemporaryObject(haloComponent, stage, { width: 0 })
            verify(!findChild(halo, "glow").visible)
            halo.width = 200
            verify(findChild(halo, "glow").visible)
        }

        function test_reducedMotionFreezesTheFrame() {
            const halo = createTemporaryObject(haloComponent, stage, { reduceMotion: true })
            verify(!halo.running)
            verify(!halo.enabled)                           // never takes input
        }

        function test_auroraOpacityFollowsTheIntensity() {
            const aurora = createTemporaryObject(auroraComponent, stage)
            compare(aurora.width, 260)
            compare(aurora.height, 220)
            fuzzyCompare(aurora.children[0].opacity, 0.6, 1e-9)
            verify(!aurora.enabled)
        }
    }
}
