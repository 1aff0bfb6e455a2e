import QtQuick
import QtTest
import Sorvanto.Kit

// TestCase itself is not drawn, so the views under test live on a visible stage beside it.
Item {
    id: stage
    width: 400
    height: 200

    TestCase {
        id: test
        name: "BigActionButton"
        when: windowShown

        Component {
            id: big
            BigActionButton { x: 40; y: 40; text: "Scan"; symbol: "magnifyingglass" }
        }
        SignalSpy { id: clicks; signalName: "clicked" }

        // The outline is drawn in the theme's ring colour; a red ring makes it easy to find.
        function reddish(image, x, y) {
            const c = image.pixel(x, y)
            return c.r > 0.6 && c.g < 0.45 && c.b < 0.6
        }

        function test_progressOutline() {
            const button = createTemporaryObject(big, stage, { theme: { ring: "red" } })
            verify(!button.showsProgress)
            waitForRendering(button)
            let image = grabImage(button)
            verify(!reddish(image, 120, 1) && !reddish(image, 40, 1))     // no progress: no outline at all

            button.progress = 0                                             // a stub at the start
            verify(button.showsProgress)
            compare(button.trimEnd, 0.001)
            waitForRendering(button)
            image = grabImage(button)
            verify(reddish(image, 38, 2))
            verify(!reddish(image, 120, 1))

            button.progress = 1.2                                           // the closed outline
            tryCompare(button, "trimEnd", 1)
            waitForRendering(button)
            image = grabImage(button)
            verify(reddish(image, 120, 1))
            verify(reddish(image, 120, 74))
            verify(reddish(image, 1, 38))

            button.progress = 0.5                                           // top edge and right end
            tryCompare(button, "trimEnd", 0.5)
            waitForRendering(button)
            image = grabImage(button)
            verify(reddish(image, 120, 1))
            verify(reddish(image, 238, 38))
            verify(!reddish(image, 1, 38))

            button.progress = undefined
            verify(!button.showsProgress)
            waitForRendering(button)
            image = grabImage(button)
            verify(!reddish(image, 120, 1))
        }

        function test_disabledIsDimAndInert() {
            const button = createTemporaryObject(big, stage, { enabled: false })
            clicks.target = button
            clicks.clear()
            compare(button.opacity, 0.55)
            mouseMove(button, 120, 38)
            mouseClick(button, 120, 38)
            compare(clicks.count, 0)
            compare(button.brightness, 0)                  // no brightening while disabled
        }

        function test_hoverBrightensAndPressShrinks() {
            const button = createTemporaryObject(big, stage)
            const face = findChild(button, "pressScale")
            mouseMove(button, 120, 38)
            tryCompare(button, "brightness", 0.06)
            mousePress(button, 120, 38)
            tryCompare(face, "scale", 0.96)
            mouseRelease(button, 120, 38)
            tryCompare(face, "scale", 1)
        }

        function test_onlyTheCapsuleTakesClicks() {
            const button = createTemporaryObject(big, stage)
            clicks.target = button
            clicks.clear()
            mouseClick(button, 3, 3)
            mouseClick(button, 237, 73)
            compare(clicks.count, 0)
            mouseClick(button, 120, 38)
            compare(clicks.count, 1)
            compare(button.Accessible.name, "Scan")
        }
    }
}
