import QtQuick
import Sorvanto.Kit
import Sorvanto.Flow

// The dark ribbon backdrop of the main window and the permission setup: the solid colour
// (17, 18, 31) and over it the "RibbonBackground" artwork, scaled to fill and clipped. It looks
// the same for every module, takes no input and is not drawn for accessibility.
Item {
    id: background

    // The module shown in front; the picture does not depend on it.
    property string module: ""

    clip: true
    enabled: false
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        color: Colors.rgb(17, 18, 31)
    }
    Image {
        objectName: "ribbonBackground"
        anchors.fill: parent
        source: FlowRules.intro.ribbonSource
        // Drawn once at the window's size; the same picture serves every module.
        sourceSize: Qt.size(Math.max(1, Math.ceil(background.width)), Math.max(1, Math.ceil(background.height)))
        fillMode: Image.PreserveAspectCrop
        smooth: true
        asynchronous: true
    }
}
