import QtQuick
import QtQuick.Window
import Sorvanto.Kit

// The main window: fixed at 1200 x 720 and always dark. Its layout (content, sidebar, big
// action button) comes with the application shell.
Window {
    id: window

    width: 1200
    height: 720
    minimumWidth: 1200
    maximumWidth: 1200
    minimumHeight: 720
    maximumHeight: 720
    visible: true
    title: "Sorvanto"
    color: Colors.surfaceBottom

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Colors.surfaceTop }
            GradientStop { position: 1; color: Colors.surfaceBottom }
        }
    }
}
