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

        // On a phase change the old screen fades out (taking no input) while the new one fades in,
        // instead of vanishing at once; once faded it is removed.
        function test_phaseChangeFadesTheOldScreenOut() {
            const controller = demo.open("clutter", "largeFiles")
            const flow = createTemporaryObject(flowView, stage, { controller: controller })
            let manager = null
            tryVerify(function() { manager = findChild(flow, "managerInFlow"); return manager !== null })
            const managerSlot = manager.parent
            tryCompare(managerSlot, "opacity", 1)

            // Checked without returning to the event loop, so no animation frame runs meanwhile.
            const entering = findChild(flow, managerSlot.objectName === "phaseSlot0" ? "phaseSlot1" : "phaseSlot0")
            mouseClick(findChild(manager, "managerBack"))
            for (let i = 0; i < 100 && entering.item === null; ++i)
                demo.pump()
            verify(entering.item !== null)
            verify(findChild(flow, "managerInFlow") !== null, "the manager vanished at once")
            verify(!managerSlot.enabled)
            verify(managerSlot.opacity > 0)
            verify(entering.opacity < 1)
            verify(entering.z > managerSlot.z)
            tryCompare(entering, "opacity", 1)
            tryVerify(function() { return findChild(flow, "managerInFlow") === null })
            compare(managerSlot.opacity, 0)
        }

        // Start Over empties the tiles while the results screen is still fading out: the leaving
        // tiles must not read a highlight that is gone.
        function test_startOverFromTheResultsLeavesWithoutWarnings() {
            failOnWarning(/ResultTile|ResultsScreen/)
            const controller = demo.openClutterResults()
            const flow = createTemporaryObject(flowView, stage, { controller: controller })
            const titles = function() {
                const found = []
                const walk = function(item) {
                    if (item.objectName === "tileTitle" && item.visible && item.text.length > 0)
                        found.push(item.text)
                    for (let i = 0; i < item.children.length; ++i) walk(item.children[i])
                }
                walk(flow)
                return found
            }
            tryVerify(function() { demo.pump(); return titles().length === 3 }, 5000, "the results show three tiles")

            mouseClick(findChild(flow, "startOver"))
            tryVerify(function() { demo.pump(); return titles().length === 0 }, 5000, "the results screen left")
        }
    }
}
