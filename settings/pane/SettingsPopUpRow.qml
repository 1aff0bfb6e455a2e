import QtQuick
import Sorvanto.Settings
import QtQuick.Controls

// A title and a pop-up menu of options. `value` is the chosen option; a value outside `options`
// shows no item as chosen, and only picking an item writes `value` (through `picked`).
Row {
    id: row
    property string title
    property var options: []
    property var labels: []
    property var value
    signal picked(var option)
    spacing: 21
    height: 24

    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: SettingsStyle.text
        opacity: row.enabled ? 1.0 : 0.45
        textFormat: Text.PlainText
    }
    ComboBox {
        id: combo
        objectName: "popUp"
        anchors.verticalCenter: parent.verticalCenter
        model: row.labels
        currentIndex: row.options.indexOf(row.value)
        displayText: currentIndex >= 0 ? row.labels[currentIndex] : ""
        font.pixelSize: 13
        implicitWidth: 200
        onActivated: index => row.picked(row.options[index])
        Accessible.name: row.title
    }
}
