import QtQuick
import QtTest
import Sorvanto.Kit

// TestCase itself is not drawn, so the views under test live on a visible stage beside it.
Item {
    id: stage
    width: 400
    height: 300

    TestCase {
        id: test
        name: "AlternateActionSwitch"
        when: windowShown

        Component {
            id: switcher
            AlternateActionSwitch {
                x: 20; y: 20
                itemId: "launch-agent:com.example.agent"
                primaryTitle: "Disable"
                title: "Remove"
                explanation: "Deletes the agent's property list."
            }
        }
        SignalSpy { id: chosen; signalName: "chosen" }

        function test_identifierIsThePrefixAndTheId() {
            const control = createTemporaryObject(switcher, stage)
            compare(control.objectName, "alternate-action:launch-agent:com.example.agent")
            verify(findChild(stage, "alternate-action:launch-agent:com.example.agent") !== null)
        }

        function test_primaryLook() {
            const control = createTemporaryObject(switcher, stage)
            compare(findChild(control, "title").text, "Disable")
            compare(control.foreground, Colors.textSecondary)
            compare(control.look.capsuleOpacity, 0.06)
            compare(control.look.help, "Choose what happens to this item")
            compare(control.Accessible.name, "Disable")
        }

        function test_alternateLook() {
            const control = createTemporaryObject(switcher, stage, { usingAlternate: true })
            compare(findChild(control, "title").text, "Remove")
            compare(control.foreground, Colors.blueAccent)
            compare(control.look.capsuleOpacity, 0.12)
            compare(control.look.help, "Deletes the agent's property list.")
        }

        function test_menuOffersBothAndReportsTheChoice() {
            const control = createTemporaryObject(switcher, stage)
            chosen.target = control
            chosen.clear()
            mouseClick(control, control.width / 2, control.height / 2)
            const menu = findChild(control, "menu")
            tryCompare(menu, "opened", true)
            const primary = findChild(control, "primaryEntry")
            const alternate = findChild(control, "alternateEntry")
            compare(primary.text, "Disable")
            compare(alternate.text, "Remove")
            verify(primary.checked)
            verify(!alternate.checked)
            mouseClick(alternate, alternate.width / 2, alternate.height / 2)
            compare(chosen.count, 1)
            compare(chosen.signalArguments[0][0], true)
            tryCompare(menu, "visible", false)
            // The switch only reports; the controller's set decides what it shows.
            compare(findChild(control, "title").text, "Disable")
            control.usingAlternate = true
            compare(findChild(control, "title").text, "Remove")
        }
    }
}
