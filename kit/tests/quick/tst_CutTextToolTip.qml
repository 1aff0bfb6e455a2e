import QtQuick
import QtTest
import Sorvanto.Kit

// A cut text shows its whole self under the pointer; a text that fits shows no tooltip.
Item {
    id: stage
    width: 400
    height: 200

    Component {
        id: label
        Text {
            x: 20; y: 20; width: 80; height: 20
            elide: Text.ElideRight
            property alias tip: tip
            CutTextToolTip { id: tip }
        }
    }

    TestCase {
        name: "CutTextToolTip"
        when: windowShown

        function test_onlyACutTextShowsItsWholeSelf_data() {
            return [
                { tag: "cut", text: "Review the list of background processes that are allowed to run", shows: true },
                { tag: "fits", text: "Short", shows: false },
            ]
        }

        function test_onlyACutTextShowsItsWholeSelf(data) {
            const text = createTemporaryObject(label, stage, { text: data.text })
            waitForRendering(text)
            compare(text.truncated, data.shows)
            const tip = findChild(text.tip, "cutTextToolTip")
            mouseMove(text, text.width / 2, text.height / 2)
            if (data.shows) {
                tryCompare(tip, "opened", true)
                compare(tip.text, data.text)
            } else {
                verify(!tip.visible)
            }
            mouseMove(stage, 390, 190)
        }
    }
}
