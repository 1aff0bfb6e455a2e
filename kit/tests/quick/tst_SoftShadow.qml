import QtQuick
import QtTest
import Sorvanto.Kit

// A shadow blurred in C++ sits where the drop shadow it stands for would: around its outline's
// box by the blur's room, moved by its offsets, and its picture loads.
Item {
    id: stage
    width: 400
    height: 300

    TestCase {
        id: test
        name: "SoftShadow"
        when: windowShown

        Component {
            id: shadow
            SoftShadow { outline: "capsule"; outlineWidth: 240; outlineHeight: 76; radius: 24; verticalOffset: 6 }
        }

        function test_coversTheBoxAndTheBlursRoomMovedByTheOffsets() {
            const item = createTemporaryObject(shadow, stage)
            const room = Kit.shadowMargin(24, Screen.devicePixelRatio)
            compare(room, 23)
            compare(item.x, -room)
            compare(item.y, 6 - room)
            compare(item.width, 240 + 2 * room)
            compare(item.height, 76 + 2 * room)
            tryCompare(item, "status", Image.Ready)
            compare(item.sourceSize.width, Math.ceil(item.width * Screen.devicePixelRatio))
        }

        function test_noOutlineOrAnEmptyBoxAsksForNoPicture() {
            const none = createTemporaryObject(shadow, stage, { outline: "" })
            compare(none.source.toString(), "")
            const empty = createTemporaryObject(shadow, stage, { outlineWidth: 0 })
            compare(empty.source.toString(), "")
            // An icon whose symbol is not known yet names an outline without a shape.
            for (const unnamed of ["symbol:", "shape:"]) {
                const shapeless = createTemporaryObject(shadow, stage, { outline: unnamed })
                compare(shapeless.source.toString(), "", unnamed)
            }
        }
    }
}
