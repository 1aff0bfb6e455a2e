import QtQuick
import Sorvanto.Kit
import Sorvanto.Manager

// The three-state checkbox of item, update and file rows: a 16-point box in a 36-point cell that
// is all clickable. It changes nothing itself; the caller's action decides.
Item {
    id: box

    property bool on: false
    property bool mixed: false
    property string name
    property string identifier

    signal clicked()

    objectName: identifier
    implicitWidth: 36
    implicitHeight: 36
    Accessible.role: Accessible.CheckBox
    Accessible.name: name.length > 0 ? name : qsTr("Select")
    Accessible.description: mixed ? qsTr("Partially selected") : on ? qsTr("Selected") : qsTr("Not selected")
    Accessible.checked: on
    Accessible.onPressAction: box.clicked()
    Accessible.onToggleAction: box.clicked()

    Rectangle {
        anchors.centerIn: parent
        width: 16
        height: 16
        radius: 4
        antialiasing: true
        color: box.on || box.mixed ? ManagerPalette.checkbox : "transparent"
        border.width: box.on || box.mixed ? 0 : 1
        border.color: ManagerPalette.checkbox

        Symbol {
            anchors.centerIn: parent
            visible: box.on || box.mixed
            name: box.mixed ? "minus" : "checkmark"
            size: 10
            weight: Font.Bold
            color: "white"
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: box.clicked()
    }
}
