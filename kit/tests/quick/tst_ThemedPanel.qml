import QtQuick
import QtTest
import Sorvanto.Kit

// TestCase itself is not drawn, so the views under test live on a visible stage beside it.
Item {
    id: stage
    width: 300
    height: 200

    TestCase {
        id: test
        name: "ThemedPanel"
        when: windowShown

        Component {
            id: panelComponent
            ThemedPanel {
                Item { implicitWidth: 200; implicitHeight: 100 }
            }
        }

        function test_darkPanelWithWhiteTextAndTheAccentTint() {
            const panel = createTemporaryObject(panelComponent, stage)
            compare(panel.width, 200)                          // no padding or size of its own
            compare(panel.height, 100)
            compare(panel.palette.windowText, Colors.textPrimary)
            compare(panel.palette.highlight, Colors.blueAccent)
            waitForRendering(panel)
            const image = grabImage(panel)
            const topLeading = image.pixel(2, 2)
            const bottomTrailing = image.pixel(197, 97)
            verify(topLeading.b > topLeading.r)                // dark blue
            verify(topLeading.r < 0.2 && bottomTrailing.r < 0.15)
            verify(bottomTrailing.b < topLeading.b)            // diagonal towards the darker bottom
        }
    }
}
