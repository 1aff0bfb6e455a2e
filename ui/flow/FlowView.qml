import QtQuick
import Sorvanto.Kit
import Sorvanto.Flow

// The screen of one module with a scan flow: the screen of its controller's phase, and over it
// "Start Over", the module title, and on the intro the Full Disk Access banner and the last
// scan error. Phase changes scale and fade (the results manager only fades).
Item {
    id: view

    property var appState: null
    property var controller: null
    property string module: ""
    // The permission centre, for the Full Disk Access banner.
    property var permissions: null
    // The Full Disk Access banner (the flow's own unless the window gives another), the results
    // manager and the Protection scan options shown by the intro's "Configure Scan", where the
    // window has them.
    property Component banner: defaultBanner
    property Component managerView: null
    property Component configureScanView: null

    FlowScreen {
        id: flowScreen
        controller: view.controller
        fullDiskAccess: view.permissions ? view.permissions.fullDiskAccess : "granted"
    }

    Loader {
        id: screen
        anchors.fill: parent
        property string key: flowScreen.screen
        sourceComponent: {
            switch (key) {
            case "intro": return introScreen
            case "scanning": return scanningScreen
            case "spaceMap": return spaceMapScreen
            case "results": return resultsScreen
            case "emptyResults": return emptyScreen
            case "working": return workingScreen
            case "complete": return completeScreen
            case "manager": return view.managerView
            }
            return null
        }
        onKeyChanged: enter.restart()
        ParallelAnimation {
            id: enter
            NumberAnimation { target: screen; property: "opacity"; from: 0; to: 1; duration: 350; easing.type: Easing.InOutQuad }
            NumberAnimation { target: screen; property: "scale"; from: flowScreen.transitionScales ? 0.98 : 1; to: 1; duration: 350; easing.type: Easing.InOutQuad }
        }
    }

    Component {
        id: introScreen
        IntroScreen { flow: flowScreen; appState: view.appState; configureScanView: view.configureScanView }
    }
    Component {
        id: defaultBanner
        FullDiskAccessBanner { permissions: view.permissions; maximumWidth: view.width - 40 }
    }
    Component { id: scanningScreen; ScanningScreen { flow: flowScreen } }
    Component { id: spaceMapScreen; SpaceMapResultsScreen { flow: flowScreen } }
    Component { id: resultsScreen; ResultsScreen { flow: flowScreen } }
    Component { id: emptyScreen; EmptyResultsScreen { flow: flowScreen } }
    Component { id: workingScreen; WorkingScreen { flow: flowScreen } }
    Component { id: completeScreen; CompleteScreen { flow: flowScreen } }

    FlowBackButton {
        anchors.right: parent.right; anchors.rightMargin: 20
        y: 10
        title: qsTr("Start Over")
        opacity: flowScreen.showsStartOver ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 350 } }
        onClicked: flowScreen.startOver()
    }

    Text {
        width: parent.width
        y: 14
        height: 22
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: flowScreen.moduleTitle
        textFormat: Text.PlainText
        color: Colors.white(0.78)
        font.family: Fonts.sans
        font.pixelSize: 14
        font.weight: Font.DemiBold
        opacity: flowScreen.showsTitle ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 350 } }
    }

    Column {
        width: parent.width
        y: 12
        spacing: 8
        Loader {
            objectName: "fullDiskAccessBanner"
            anchors.horizontalCenter: parent.horizontalCenter
            active: (flowScreen.showsBanner || opacity > 0) && view.banner !== null
            visible: opacity > 0
            opacity: flowScreen.showsBanner ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 350; easing.type: Easing.InOutQuad } }
            sourceComponent: view.banner
        }
        Rectangle {
            visible: flowScreen.showsError
            anchors.horizontalCenter: parent.horizontalCenter
            width: errorText.implicitWidth + 28
            height: errorText.implicitHeight + 16
            radius: height / 2
            color: Qt.rgba(1, 59 / 255, 48 / 255, 0.45)
            Text {
                id: errorText
                anchors.centerIn: parent
                text: flowScreen.errorText
                textFormat: Text.PlainText
                color: "white"
                font.family: Fonts.sans
                font.pixelSize: 13
            }
        }
    }
}
