import QtQuick
import QtQuick.Window
import QtQuick.Shapes

// A Shape drawn with smooth edges on every display: it renders through a layer of twice the
// display's pixels each way that is scaled down smoothly when drawn, so curves stay antialiased
// also where the window itself has no multisampling (virtual displays, some drivers). A
// supersampled layer rather than a multisampled one: it is a plain texture like every other layer
// of the window, where a multisampled one is a render target of its own kind, with a resolve pass,
// whose pipelines the software renderer compiles separately. The layer clips to the item:
// outlines that reach past their box need an item made larger by that much, with the path moved
// in.
Shape {
    layer.enabled: true
    layer.textureSize: Qt.size(Math.ceil(width * 2 * Screen.devicePixelRatio),
                               Math.ceil(height * 2 * Screen.devicePixelRatio))
    layer.smooth: true
}
