import QtQuick
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit
import Sorvanto.Flow

// A tile's icon: a symbol as a badge in the module's colours, or a file's icon. A picture shows
// itself (through the window's "thumbnail" image provider), cropped to a rounded square; any
// other file, or a picture that cannot be read, shows its icon from the file-icon cache.
Item {
    id: icon

    property var icon: ({ kind: "symbol", value: "" })
    property var theme
    property real size: 54

    readonly property bool isFile: icon.icon.kind === "file"
    readonly property bool isPicture: isFile && /\.(jpe?g|png|gif|bmp|tiff?|webp|heic|heif)$/i.test(icon.icon.value)

    width: size
    height: size

    CategoryIcon {
        visible: icon.icon.kind === "symbol"
        anchors.fill: parent
        size: icon.size
        shape: icon.theme.shape
        topColor: icon.theme.iconTop
        bottomColor: icon.theme.iconBottom
        symbol: icon.icon.kind === "symbol" ? icon.icon.value : ""
    }
    Rectangle {
        id: pictureShape
        anchors.fill: parent
        radius: icon.size * 0.22
        visible: false
    }
    Image {
        id: picture
        objectName: "tilePicture"
        visible: icon.isPicture && status === Image.Ready
        anchors.fill: parent
        // The application's thumbnail provider: read to at most twice the side, cropped square.
        source: icon.isPicture ? "image://thumbnail/" + Math.round(icon.size * 2) + "/1/" + encodeURIComponent(icon.icon.value) : ""
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        layer.enabled: visible
        layer.effect: Effects.OpacityMask { maskSource: pictureShape }
    }
    Image {
        objectName: "tileFileIcon"
        visible: icon.isFile && !picture.visible
        anchors.fill: parent
        source: icon.isFile ? Kit.fileIcon(icon.icon.value) : ""
        fillMode: Image.PreserveAspectFit
        asynchronous: true
    }
}
