import QtQuick
import Sorvanto.Manager

// The footer's primary button: a gradient rounded rectangle with a white label and a faint white
// border; flat and borderless when disabled. Brighter while hovered, darker while pressed.
Item {
    id: button

    property string title
    readonly property bool hovering: area.containsMouse
    readonly property bool pressed: area.pressed

    signal clicked()

    implicitWidth: label.implicitWidth + 32
    implicitHeight: 40
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: if (button.enabled) button.clicked()

    Rectangle {
        objectName: "fill"
        anchors.fill: parent
        radius: 10
        antialiasing: true
        gradient: button.enabled ? enabledFill : null
        color: ManagerPalette.primaryDisabled
        border.width: button.enabled ? 1 : 0
        border.color: Qt.rgba(1, 1, 1, 0.18)
    }
    Gradient {
        id: enabledFill
        GradientStop { position: 0; color: ManagerPalette.primary }
        GradientStop { position: 1; color: ManagerPalette.primaryBottom }
    }

    Text {
        id: label
        anchors.centerIn: parent
        text: button.title
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: "white"
        opacity: button.enabled ? 1 : 0.85
    }

    // The brightness adjustment of the whole button.
    Rectangle {
        objectName: "brightness"
        anchors.fill: parent
        radius: 10
        antialiasing: true
        color: button.pressed ? Qt.rgba(0, 0, 0, 0.06)
             : button.hovering && button.enabled ? Qt.rgba(1, 1, 1, 0.03) : "transparent"
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
