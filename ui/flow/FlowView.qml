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
    // Where the window's own controls at the top right begin, in the flow's coordinates.
    property real trailingControlsStart: width

    FlowScreen {
        id: flowScreen
        controller: view.controller
        fullDiskAccess: view.permissions ? view.permissions.fullDiskAccess : "granted"
    }

    // The phase screens take turns in two slots: on a phase change the new screen fades (and
    // scales) in while the one it replaces fades (and scales, if it was shown scaling) out over the
    // same 0.35 s, then is unloaded. A leaving screen takes no input.
    readonly property Component shownComponent: {
        switch (flowScreen.screen) {
        case "intro": return introScreen
        case "scanning": return scanningScreen
        case "spaceMap": return spaceMapScreen
        case "checkupResults": return checkupScreen
        case "results": return resultsScreen
        case "emptyResults": return emptyScreen
        case "working": return workingScreen
        case "complete": return completeScreen
        case "manager": return view.managerView
        }
        return null
    }
    property int frontSlot: 0
    property bool started: false
    // The first screen shows at once; after that every change of screen goes through the slots.
    Component.onCompleted: {
        firstSlot.scales = flowScreen.transitionScales
        firstSlot.sourceComponent = shownComponent
        started = true
    }
    onShownComponentChanged: {
        if (!started) return
        const leaving = frontSlot === 0 ? firstSlot : secondSlot
        const entering = frontSlot === 0 ? secondSlot : firstSlot
        frontSlot = 1 - frontSlot
        leaving.leave()
        entering.enter(shownComponent, flowScreen.transitionScales)
    }

    component PhaseSlot: Loader {
        id: slot
        // Whether this screen scales as it enters and leaves; kept from when it was shown.
        property bool scales: true
        readonly property bool leaving: leaveAnimation.running
        anchors.fill: parent
        visible: sourceComponent !== null && opacity > 0
        enabled: !leaving

        function enter(content, scaling) {
            leaveAnimation.stop()
            scales = scaling
            z = 1
            sourceComponent = content
            enterAnimation.restart()
        }
        function leave() {
            enterAnimation.stop()
            z = 0
            if (sourceComponent === null) return
            leaveAnimation.restart()
        }

        ParallelAnimation {
            id: enterAnimation
            NumberAnimation { target: slot; property: "opacity"; from: 0; to: 1; duration: 350; easing.type: Easing.InOutQuad }
            NumberAnimation { target: slot; property: "scale"; from: slot.scales ? 0.98 : 1; to: 1; duration: 350; easing.type: Easing.InOutQuad }
        }
        SequentialAnimation {
            id: leaveAnimation
            ParallelAnimation {
                NumberAnimation { target: slot; property: "opacity"; to: 0; duration: 350; easing.type: Easing.InOutQuad }
                NumberAnimation { target: slot; property: "scale"; to: slot.scales ? 0.98 : 1; duration: 350; easing.type: Easing.InOutQuad }
            }
            ScriptAction { script: slot.sourceComponent = null }
        }
    }

    PhaseSlot {
        id: firstSlot
        objectName: "phaseSlot0"
        z: 1
    }
    PhaseSlot {
        id: secondSlot
        objectName: "phaseSlot1"
        opacity: 0
        sourceComponent: null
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
    Component { id: checkupScreen; CheckupResultsScreen { flow: flowScreen } }
    Component { id: resultsScreen; ResultsScreen { flow: flowScreen } }
    Component { id: emptyScreen; EmptyResultsScreen { flow: flowScreen } }
    Component { id: workingScreen; WorkingScreen { flow: flowScreen } }
    Component { id: completeScreen; CompleteScreen { flow: flowScreen } }

    FlowBackButton {
        objectName: "startOver"
        // Clear of the window's controls at the top right where they reach over the flow.
        anchors.right: parent.right; anchors.rightMargin: Math.max(20, view.width - view.trailingControlsStart + 10)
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
