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
        name: "GlassSearchField"
        when: windowShown

        Component {
            id: search
            GlassSearchField { x: 20; y: 20; width: 260; height: 39; prompt: "Search..." }
        }

        function test_clearButtonFollowsTheText() {
            const field = createTemporaryObject(search, stage)
            const input = findChild(field, "searchInput")
            const clear = findChild(field, "clearButton")
            compare(field.text, "")
            compare(input.placeholderText, "Search...")
            verify(!clear.visible)
            input.forceActiveFocus()
            keyClick(Qt.Key_A)
            compare(field.text, "a")
            verify(clear.visible)
            mouseClick(clear, clear.width / 2, clear.height / 2)
            compare(field.text, "")
            verify(!clear.visible)
        }
    }
}
