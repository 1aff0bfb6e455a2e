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
        name: "PillButton"
        when: windowShown

        Component {
            id: pill
            PillButton { x: 20; y: 20; pillHeight: 32; horizontalPadding: 13; fontSize: 13; text: "Review" }
        }
        SignalSpy { id: clicks; signalName: "clicked" }

        function test_glassHoverAndPress() {
            const button = createTemporaryObject(pill, stage, { kind: "glass" })
            clicks.target = button
            clicks.clear()
            mouseMove(stage, 5, 5)
            compare(button.look.brightness, 0)
            fuzzyCompare(button.look.fillTop.a, 0.15, 0.01)
            mouseMove(button, button.width / 2, button.height / 2)
            tryCompare(button, "hovered", true)
            compare(button.look.brightness, 0.04)
            fuzzyCompare(button.look.fillTop.a, 0.2, 0.01)
            mousePress(button, button.width / 2, button.height / 2)
            compare(button.look.brightness, -0.08)   // pressed under the pointer: darker, not brighter
            mouseRelease(button, button.width / 2, button.height / 2)
            compare(clicks.count, 1)
            compare(button.look.brightness, 0.04)
            mouseMove(stage, 5, 5)
            tryCompare(button, "hovered", false)
            compare(button.look.brightness, 0)
        }

        function test_secondaryHoverOnlyBrightens() {
            const button = createTemporaryObject(pill, stage, { kind: "secondary" })
            mouseMove(button, button.width / 2, button.height / 2)
            tryCompare(button, "hovered", true)
            fuzzyCompare(button.look.fillTop.a, 0.14, 0.01)
            compare(button.look.brightness, 0.04)
            compare(button.look.border, true)
        }

        function test_disabledIsHalfTransparentAndIgnoresClicks() {
            const button = createTemporaryObject(pill, stage, { kind: "primary", enabled: false })
            clicks.target = button
            clicks.clear()
            compare(button.opacity, 0.5)
            mouseClick(button, button.width / 2, button.height / 2)
            compare(clicks.count, 0)
            compare(button.look.fillTop, Colors.blueAction)
        }

        function test_shapeIsARoundedRectangleTakingClicksOnItsPadding() {
            const button = createTemporaryObject(pill, stage, { kind: "primary", pillHeight: 40 })
            clicks.target = button
            clicks.clear()
            compare(button.height, 40)
            compare(button.width, Math.ceil(button.contentItem.implicitWidth) + 26)
            mouseClick(button, 0.5, 0.5)            // the very corner is outside the radius of 8
            compare(clicks.count, 0)
            mouseClick(button, 3, button.height / 2) // the padding takes clicks
            compare(clicks.count, 1)
        }
    }
}
