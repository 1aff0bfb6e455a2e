import QtQuick
import QtQuick.Window
import Sorvanto.Kit
import Sorvanto.Manager

// The host's window: the module background and the results manager on it.
Window {
    id: window

    required property QtObject controller
    property string query: ""

    visible: true
    color: Colors.surfaceBottom
    title: "Results manager"

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Colors.surfaceTop }
            GradientStop { position: 1; color: Colors.surfaceBottom }
        }
    }

    DataManagerView {
        id: manager
        objectName: "managerView"
        anchors.fill: parent
        controller: window.controller
        similarImagesPane: Component { SimilarImagesPane {} }
        appFileList: Component { AppFileList {} }
        Component.onCompleted: if (window.query.length > 0) manager.screen.query = window.query
    }
}
