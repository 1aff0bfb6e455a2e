import QtQuick
import QtQuick.Controls
import QtQuick.Shapes

// The checkbox look of every toggle in the Settings window, the pages it embeds from other parts
// of the application included: a 16-point box, filled and ticked when on, 12 before its label.
// The whole row, the gap included, takes clicks; a disabled row is drawn at 0.45 and ignores
// them. The label keeps its full length on one line.
AbstractButton {
    id: row
    // The box's fill and border, and the label's colour.
    readonly property color boxColor: Qt.rgba(131 / 255, 143 / 255, 203 / 255, 1)
    readonly property color labelColor: Qt.rgba(221 / 255, 221 / 255, 221 / 255, 1)

    checkable: true
    padding: 0
    spacing: 12
    opacity: enabled ? 1.0 : 0.45
    font.pixelSize: 14
    Accessible.role: Accessible.CheckBox
    Accessible.checked: checked

    contentItem: Row {
        spacing: row.spacing
        Item {
            objectName: "checkboxBox"
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                anchors.fill: parent
                radius: 4
                color: row.checked ? row.boxColor : "transparent"
                border.width: 1
                border.color: row.boxColor
            }
            // The mark: two strokes in sixteenths of the box's width.
            Shape {
                anchors.fill: parent
                visible: row.checked
                antialiasing: true
                layer.enabled: true
                layer.samples: 4
                ShapePath {
                    strokeColor: "white"
                    strokeWidth: 1.75
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    joinStyle: ShapePath.RoundJoin
                    startX: 3.8; startY: 8.2
                    PathLine { x: 6.7; y: 11.3 }
                    PathLine { x: 12.2; y: 4.6 }
                }
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: row.text
            font: row.font
            color: row.labelColor
            textFormat: Text.PlainText
        }
    }
    background: Item {}
}
