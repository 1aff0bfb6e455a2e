import QtQuick
import QtTest
import Sorvanto.Flow
import Sorvanto.Manager

// The module flow shows the manager it is given, for its own controller, while that controller
// is in the manager phase, as the main window wires them.
Item {
    id: stage
    width: 1116
    height: 720

    Component {
        id: flowView
        FlowView {
            id: flow
            anchors.fill: parent
            managerView: Component {
                DataManagerView { objectName: "managerInFlow"; controller: flow.controller }
            }
        }
    }

    TestCase {
        name: "FlowManager"
        when: windowShown

        function test_managerPhaseShowsTheManagerOfTheFlowsController() {
            const controller = demo.open("clutter", "largeFiles")
            const flow = createTemporaryObject(flowView, stage, { controller: controller })
            verify(flow !== null)
            let manager = null
            tryVerify(function() { manager = findChild(flow, "managerInFlow"); return manager !== null })
            compare(manager.controller, controller)
            compare(manager.screen.categoryID, "largeFiles")
            compare(findChild(manager, "managerTitle").text, "Clutter Manager")

            // Back leaves the manager: the flow shows the results screen instead.
            mouseClick(findChild(manager, "managerBack"))
            tryVerify(function() { demo.pump(); return findChild(flow, "managerInFlow") === null })
        }
    }
}
