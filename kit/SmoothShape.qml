import QtQuick
import QtQuick.Shapes

// A Shape drawn with smooth edges on every display: it renders through a multisampled layer, so
// curves stay antialiased also where the window itself has no multisampling (virtual displays,
// some drivers). The layer clips to the item: outlines that reach past their box need an item
// made larger by that much, with the path moved in.
Shape {
    layer.enabled: true
    layer.samples: 4
    layer.smooth: true
}
