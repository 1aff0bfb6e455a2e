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
        name: "OverlayScrollView"
        when: windowShown

        Component {
            id: scroller
            OverlayScrollView {
                width: 200
                height: 300
                property alias contentHeight: block.height
                Rectangle { id: block; width: 200; height: 1000; color: "transparent" }
            }
        }

        function test_indicatorFollowsTheScrollPosition() {
            const view = createTemporaryObject(scroller, stage)
            const track = findChild(view, "indicator")
            const thumb = findChild(view, "thumb")
            verify(track.visible)
            compare(track.height, 276)                 // 300 less 12 at the top and bottom
            compare(track.x, 200 - 19 - 7)
            compare(thumb.y, 0)
            fuzzyCompare(thumb.height, 300 * 276 / 1000, 0.01)
            view.flickable.contentY = 700               // the very bottom
            compare(view.offset, 700)
            fuzzyCompare(thumb.y + thumb.height, track.height, 0.01)
            view.flickable.contentY = 350
            compare(view.offset, 350)
            fuzzyCompare(thumb.y, (276 - thumb.height) / 2, 0.01)
        }

        function test_shortContentHasNoIndicator() {
            const view = createTemporaryObject(scroller, stage, { contentHeight: 301 })
            verify(!findChild(view, "indicator").visible)
            view.contentHeight = 302
            verify(findChild(view, "indicator").visible)
        }
    }
}
