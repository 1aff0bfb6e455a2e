import QtQuick
import QtTest
import Sorvanto.Kit

// TestCase itself is not drawn, so the views under test live on a visible stage beside it.
Item {
    id: stage
    width: 500
    height: 400

    TestCase {
        id: test
        name: "BellButton"
        when: windowShown

        Component {
            id: bellComponent
            BellButton { x: 200; y: 20 }
        }

        function test_badgeOverhangsTheTopRightCorner() {
            const plain = createTemporaryObject(bellComponent, stage)
            compare(plain.width, 32)
            verify(!findChild(plain, "badge").visible)
            const badged = createTemporaryObject(bellComponent, stage, { hasBadge: true })
            const badge = findChild(badged, "badge")
            verify(badge.visible)
            compare(badge.width, 12)
            compare(badge.x + badge.width, 32 + 5)
            compare(badge.y, -5)
            compare(badge.color, Colors.badgePink)
        }

        function test_clickTogglesTheEmptyPopover() {
            const bell = createTemporaryObject(bellComponent, stage)
            const popover = findChild(bell, "popover")
            verify(!popover.visible)
            mouseClick(bell, 16, 16)
            verify(bell.showing)
            tryCompare(popover, "opened", true)
            verify(popover.y >= bell.height)             // it opens below the bell
            mouseClick(bell, 16, 16)
            verify(!bell.showing)
            tryCompare(popover, "visible", false)
        }
    }
}
