import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import Sorvanto.Kit

// The translucent search box: GlassSearchField { prompt: qsTr("Search..."); width: 260;
// height: 39 }. `text` is the search text, written on every edit; the clear button shows while
// it is not empty. There is no submit action.
Item {
    id: field

    property alias text: input.text
    property string prompt

    implicitWidth: 260
    implicitHeight: 39

    SmoothShape {
        anchors.fill: parent
        ShapePath {
            strokeColor: "transparent"
            fillColor: Colors.white(0.12)
            PathSvg { path: Geometry.roundedRect(0, 0, field.width, field.height, 10) }
        }
        ShapePath {
            strokeColor: "transparent"
            fillColor: Colors.white(0.2)
            fillRule: ShapePath.OddEvenFill
            PathSvg { path: Geometry.roundedRectBorder(0, 0, field.width, field.height, 10, 1) }
        }
    }

    Row {
        x: 12
        width: field.width - 24
        height: field.height
        spacing: 8

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "magnifyingglass"
            size: 14
            color: Colors.white(0.6)
        }
        TextField {
            id: input
            objectName: "searchInput"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 14 - parent.spacing - (clear.visible ? clear.width + parent.spacing : 0)
            padding: 0
            background: null
            placeholderText: field.prompt
            placeholderTextColor: Colors.white(0.5)
            color: "white"
            selectionColor: Colors.surfaceSelection
            selectedTextColor: "white"
            font.pixelSize: 15
            font.family: Fonts.sans
            selectByMouse: true
        }
        Item {
            id: clear
            objectName: "clearButton"
            visible: Kit.showsClearButton(field.text)
            width: 15
            height: 15
            anchors.verticalCenter: parent.verticalCenter
            Symbol {
                anchors.fill: parent
                name: "xmark.circle.fill"
                size: 15
                color: Colors.white(0.5)
            }
            MouseArea {
                anchors.fill: parent
                onClicked: field.text = ""
            }
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Clear")
        }
    }
}
