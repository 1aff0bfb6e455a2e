import QtQuick
import Sorvanto.Settings
import QtQuick.Controls
import QtQuick.Shapes

// Every toggle of the Settings window: a 16-point box, filled and ticked when on, 12 before its
// label. The whole row, the gap included, takes clicks; a disabled row is drawn at 0.45 and
// ignores them.
AbstractButton {
    id: row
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
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                anchors.fill: parent
                radius: 4
                color: row.checked ? SettingsStyle.checkbox : "transparent"
                border.width: 1
                border.color: SettingsStyle.checkbox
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
            color: SettingsStyle.text
            textFormat: Text.PlainText
        }
    }
    background: Item {}
}
