import QtQuick
import QtTest
import Sorvanto.Kit

// TestCase itself is not drawn, so the views under test live on a visible stage beside it.
Item {
    id: stage
    width: 600
    height: 500

    TestCase {
        id: test
        name: "LocationPicker"
        when: windowShown

        Component {
            id: pickerComponent
            LocationPicker { x: 20; y: 20 }
        }
        SignalSpy { id: picks; signalName: "picked" }

        function menuOf(picker) { return findChild(picker, "menu") }

        function entryTitles(menu) {
            const titles = []
            for (let i = 0; i < menu.count; ++i) {
                const item = menu.itemAt(i)
                if (item && item.text !== undefined)
                    titles.push(item.text)
            }
            return titles
        }

        function test_labelShowsTheLocationsName() {
            const picker = createTemporaryObject(pickerComponent, stage, { selection: "/Users/ann/Music" })
            compare(picker.width, 253)
            compare(picker.height, 44)
            compare(findChild(picker, "locationName").text, "Music")
            compare(findChild(picker, "locationName").textFormat, Text.PlainText)
        }

        function test_folderMenuOffersHomeAndTheStandardFoldersThenChooseFolder() {
            const picker = createTemporaryObject(pickerComponent, stage, { mode: "folder", selection: Locations.home() })
            picks.target = picker
            picks.clear()
            mouseClick(picker, 100, 22)
            const menu = menuOf(picker)
            tryCompare(menu, "opened", true)
            const titles = entryTitles(menu)
            const home = Locations.displayName(Locations.home())
            compare(titles.slice(0, 7), [home, "Desktop", "Documents", "Downloads", "Movies", "Music", "Pictures"])
            compare(titles[titles.length - 1], "Choose Folder…")
            // Choosing an entry writes the location, also when it is the current one.
            const first = menu.itemAt(0)
            waitForRendering(first)
            mouseMove(first, first.width / 2, first.height / 2)   // as a user points at it first
            mouseClick(first, first.width / 2, first.height / 2)
            compare(picks.count, 1)
            compare(picks.signalArguments[0][0], Locations.home())
            compare(picker.selection, Locations.home())
        }

        function test_diskMenuOffersVolumesAndAlsoChooseFolder() {
            const picker = createTemporaryObject(pickerComponent, stage, { mode: "disk", selection: "/" })
            mouseClick(picker, 100, 22)
            const menu = menuOf(picker)
            tryCompare(menu, "opened", true)
            const titles = entryTitles(menu)
            compare(titles[0], "Startup Disk")
            compare(titles[titles.length - 1], "Choose Folder…")
            menu.close()
        }
    }
}
