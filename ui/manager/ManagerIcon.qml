import QtQuick
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit
import Sorvanto.Manager

// The 42-point icon of a group or an item: the module's themed glyph for a symbol, a thumbnail
// for an image file, the file's icon for any other path.
Item {
    id: icon

    property string symbol
    property string path
    property bool isImage: false
    // The module's {shape, iconTop, iconBottom}.
    property var theme: ({})

    implicitWidth: 42
    implicitHeight: 42

    Loader {
        anchors.centerIn: parent
        sourceComponent: icon.path.length === 0 ? glyph : icon.isImage ? picture : fileIcon
    }

    Component {
        id: glyph
        CategoryIcon {
            shape: icon.theme.shape || "roundedSquare"
            topColor: icon.theme.iconTop || "#afb8f0"
            bottomColor: icon.theme.iconBottom || "#666fa8"
            symbol: icon.symbol
            size: 36
        }
    }

    Component {
        id: picture
        Item {
            width: 42
            height: 42
            FileThumbnail {
                id: thumb
                anchors.fill: parent
                path: icon.path
                maxPixel: 120
                visible: false
            }
            Effects.DropShadow {
                anchors.fill: thumb
                source: thumb
                color: Qt.rgba(0, 0, 0, 0.2)
                radius: 2
                samples: 5
                verticalOffset: 0.5
                transparentBorder: true
            }
        }
    }

    Component {
        id: fileIcon
        Item {
            width: 42
            height: 42
            readonly property string source: typeof Kit.fileIcon === "function" ? Kit.fileIcon(icon.path) : ""
            Image {
                anchors.fill: parent
                visible: parent.source.length > 0
                source: parent.source
                sourceSize: Qt.size(84, 84)
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
                asynchronous: true
            }
            Symbol {
                anchors.centerIn: parent
                visible: parent.source.length === 0
                name: "doc"
                size: 34
                framed: true
                color: ManagerPalette.secondaryText
            }
        }
    }
}
