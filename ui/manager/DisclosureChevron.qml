import QtQuick
import Sorvanto.Kit
import Sorvanto.Manager

// The rotating chevron of an expandable row: right when collapsed, down when expanded.
Item {
    id: chevron

    property bool expanded: false
    property string name
    property string identifier

    signal toggled()

    objectName: identifier
    implicitWidth: 26
    implicitHeight: 26
    Accessible.role: Accessible.Button
    Accessible.name: name.length > 0 ? name : qsTr("Show Details")
    Accessible.description: expanded ? qsTr("Expanded") : qsTr("Collapsed")
    Accessible.onPressAction: if (chevron.enabled) chevron.toggled()

    Symbol {
        anchors.centerIn: parent
        name: "chevron.right"
        size: 15
        color: ManagerPalette.accent
        rotation: chevron.expanded ? 90 : 0
        Behavior on rotation { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: chevron.toggled()
    }
}
