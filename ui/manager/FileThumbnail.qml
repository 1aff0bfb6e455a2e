import QtQuick
import Sorvanto.Manager

// A downsampled picture of an image file, decoded off the GUI thread through the shared
// thumbnail cache. Until it loads, and when it cannot, a square thumbnail shows a plain fill and
// any other shows nothing. Never a file icon.
Item {
    id: thumbnail

    property string path
    property int maxPixel: 120
    property bool square: false
    // Image.PreserveAspectFit or Image.PreserveAspectCrop.
    property int fillMode: Image.PreserveAspectFit
    readonly property bool loaded: picture.status === Image.Ready

    Rectangle {
        anchors.fill: parent
        visible: thumbnail.square && !thumbnail.loaded
        color: ManagerPalette.controlFill
    }

    Image {
        id: picture
        objectName: "picture"
        anchors.fill: parent
        asynchronous: true
        cache: false
        smooth: true
        mipmap: true
        fillMode: thumbnail.fillMode
        source: thumbnail.path.length > 0
                ? "image://thumbnail/" + thumbnail.maxPixel + "/" + (thumbnail.square ? 1 : 0) + "/"
                  + encodeURIComponent(thumbnail.path)
                : ""
    }
}
