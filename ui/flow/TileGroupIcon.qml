import QtQuick
import Sorvanto.Kit
import Sorvanto.Flow

// A tile's icon: a symbol as a badge in the module's colours, or a file's icon.
Item {
    id: icon

    property var icon: ({ kind: "symbol", value: "" })
    property var theme
    property real size: 54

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
    Image {
        visible: icon.icon.kind === "file"
        anchors.fill: parent
        source: icon.icon.kind === "file" ? "image://fileicon/" + encodeURIComponent(icon.icon.value) : ""
        fillMode: Image.PreserveAspectFit
        asynchronous: true
    }
}
