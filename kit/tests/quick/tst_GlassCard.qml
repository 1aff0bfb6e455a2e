import QtQuick
import QtTest
import Sorvanto.Kit

// TestCase itself is not drawn, so the views under test live on a visible stage beside it.
Item {
    id: stage
    width: 400
    height: 300

    TestCase {
        id: test
        name: "GlassCard"
        when: windowShown

        Component {
            id: card
            GlassCard { x: 20; y: 20; width: 200; height: 120; cornerRadius: 19 }
        }

        function test_stillCardNeverChangesItsFill() {
            const still = createTemporaryObject(card, stage, { hoverable: false })
            mouseMove(still, 100, 60)
            verify(!still.pointerInside)            // it does not even track the pointer
            compare(still.fillOpacity, 0.08)
        }

        function test_hoverableCardBrightensUnderThePointer() {
            const live = createTemporaryObject(card, stage, { hoverable: true })
            mouseMove(live, 100, 60)
            tryCompare(live, "fillOpacity", 0.11)
            mouseMove(stage, 390, 290)
            tryCompare(live, "fillOpacity", 0.08)
        }
    }
}
