import QtQuick
import QtTest
import Sorvanto.Kit

// Tooltips sit beside what they describe (never over it or over the row above it), in the
// kit's dark colours.
Item {
    id: stage
    width: 400
    height: 300

    TestCase {
        id: test
        name: "KitToolTip"
        when: windowShown

        Component {
            id: row
            Item {
                x: 40; y: 120; width: 44; height: 32
                property alias tip: tip
                KitToolTip { id: tip; text: "Cleanup"; delay: 0 }
            }
        }

        function overlaps(a, b) {
            return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height
        }

        function test_placementsCoverNeitherTheRowNorItsNeighbours_data() {
            return [
                { tag: "right", placement: "right" },
                { tag: "below", placement: "below" },
                { tag: "above", placement: "above" },
            ]
        }

        function test_placementsCoverNeitherTheRowNorItsNeighbours(data) {
            const item = createTemporaryObject(row, stage)
            item.tip.placement = data.placement
            item.tip.visible = true
            tryCompare(item.tip, "opened", true)
            const tip = item.tip.background.mapToItem(stage, 0, 0, item.tip.background.width, item.tip.background.height)
            const own = Qt.rect(item.x, item.y, item.width, item.height)
            verify(tip.width > 0 && tip.height > 0)
            verify(!overlaps(tip, own), data.tag + " covers its row")
            if (data.placement === "right") {
                // The rows above and below in a column stay uncovered too.
                verify(!overlaps(tip, Qt.rect(item.x, item.y - item.height, item.width, item.height)))
                verify(!overlaps(tip, Qt.rect(item.x, item.y + item.height, item.width, item.height)))
                verify(Math.abs((tip.y + tip.height / 2) - (item.y + item.height / 2)) <= 1)  // whole pixels
            } else {
                verify(Math.abs((tip.x + tip.width / 2) - (item.x + item.width / 2)) <= 1)
            }
        }

        function test_darkBoxWithLightText() {
            const item = createTemporaryObject(row, stage)
            item.tip.visible = true
            tryCompare(item.tip, "opened", true)
            const fill = item.tip.background.color
            const text = item.tip.contentItem.color
            verify(fill.hslLightness < 0.35, "fill " + fill)
            verify(text.hslLightness > 0.8, "text " + text)
            compare(item.tip.contentItem.textFormat, Text.PlainText)
        }
    }
}
