import QtQuick
import Sorvanto.Kit

// A small help text that appears over its parent after the pointer rests on it.
Item {
    id: tip

    property string text
    property bool shown: false

    anchors.bottom: parent.top
    anchors.bottomMargin: 6
    anchors.horizontalCenter: parent.horizontalCenter
    z: 100
    width: label.implicitWidth + 16
    height: label.implicitHeight + 8
    visible: opacity > 0
    opacity: 0

    states: State {
        name: "shown"
        when: tip.shown
        PropertyChanges { target: tip; opacity: 1 }
    }
    transitions: Transition {
        to: "shown"
        SequentialAnimation {
            PauseAnimation { duration: 700 }
            NumberAnimation { property: "opacity"; duration: 120 }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 5
        color: Colors.surfaceInset
        border.width: 1
        border.color: Colors.glassStroke
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: tip.text
        textFormat: Text.PlainText
        color: Colors.textPrimary
        font.family: Fonts.sans
        font.pixelSize: 11
    }
}
