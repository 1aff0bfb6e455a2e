import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Sorvanto.Kit

// A popover opens beside its button, never over it: below it with room there, else above it.
Item {
    id: stage
    width: 400
    height: 400

    TestCase {
        name: "KitPopoverFrame"
        when: windowShown

        Component {
            id: buttonComponent
            Rectangle {
                id: button
                width: 80
                height: 30
                property alias popover: popover
                Popup {
                    id: popover
                    x: button.width - width
                    margins: 12
                    padding: 0
                    topPadding: frame.below ? frame.arrowHeight : 0
                    bottomPadding: frame.below ? 0 : frame.arrowHeight
                    onAboutToShow: frame.place()
                    background: KitPopoverFrame { id: frame; popup: popover; anchorItem: button }
                    contentItem: Item { implicitWidth: 200; implicitHeight: 180 }
                }
            }
        }

        function overlaps(a, b) {
            return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height
        }

        function test_opensBesideItsButton_data() {
            return [
                { tag: "room below", y: 20, below: true },
                { tag: "no room below", y: 330, below: false },
            ]
        }

        function test_opensBesideItsButton(data) {
            const button = createTemporaryObject(buttonComponent, stage, { x: 250, y: data.y })
            button.popover.open()
            tryCompare(button.popover, "opened", true)
            const frame = button.popover.background
            compare(frame.below, data.below)
            const box = frame.mapToItem(stage, 0, 0, frame.width, frame.height)
            verify(!overlaps(box, Qt.rect(button.x, button.y, button.width, button.height)), "covers its button")
            verify(box.y >= 0 && box.y + box.height <= stage.height, "leaves the window")
            // The arrow points at the button: its tip lies over the button's width.
            const tip = box.x + frame.tip
            verify(tip >= button.x && tip <= button.x + button.width)
            button.popover.close()
        }
    }
}
