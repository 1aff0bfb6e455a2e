import QtQuick
import QtQuick.Shapes
import QtTest
import Sorvanto.Kit

// TestCase itself is not drawn, so the views under test live on a visible stage beside it.
Item {
    id: stage
    width: 300
    height: 200

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    TestCase {
        id: test
        name: "SmoothShape"
        when: windowShown

        Component {
            id: discComponent
            // A white disc of radius 40 centred in its 100 x 100 box.
            SmoothShape {
                x: 20
                y: 20
                width: 100
                height: 100
                ShapePath {
                    strokeColor: "transparent"
                    fillColor: "white"
                    PathSvg { path: "M 10 50 A 40 40 0 1 1 90 50 A 40 40 0 1 1 10 50 Z" }
                }
            }
        }

        // Where a row crosses the disc's edge, the window's pixels between the fully lit inside
        // and the dark outside (as red, 0 to 1).
        function partialPixelsAcrossEdge(image, row) {
            let partial = 0
            for (let x = 20; x < 120; ++x) {
                const red = image.pixel(x, row).r
                if (red > 0.05 && red < 0.95)
                    ++partial
            }
            return partial
        }

        function test_edgesAreSmoothWithoutAMultisampledLayer() {
            const disc = createTemporaryObject(discComponent, stage)
            waitForRendering(disc)
            // A multisampled layer is a render target of its own kind, compiled for separately by
            // the software renderer; the shape is smooth without one.
            compare(disc.layer.samples, 0)
            const image = grabImage(stage)
            // Inside lit, outside dark.
            verify(image.pixel(70, 70).r > 0.95, "the centre is lit")
            verify(image.pixel(22, 22).r < 0.05, "the corner outside the disc is dark")
            // Rows where the edge runs slanted: an aliased edge would leave every pixel either lit
            // or dark.
            const rows = [
                { row: 20 + 50 - 28, why: "at about 45 degrees above the centre" },
                { row: 20 + 50 + 28, why: "at about 45 degrees below the centre" },
                { row: 20 + 50 - 36, why: "near the top" },
            ]
            for (const c of rows)
                verify(partialPixelsAcrossEdge(image, c.row) >= 2, "a smooth edge " + c.why)
        }
    }
}
