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
            compare(titles.slice(0, 7), [home, "Desktop", "Documents", "Downloads", "Videos", "Music", "Pictures"])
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

        // Stands in for the flow screens' folder chooser: notes what it was asked, answers `answer`.
        QtObject {
            id: fakeChooser
            property int asked: 0
            property string title
            property string selection
            property string answer
            function choose(title, selection) {
                fakeChooser.title = title
                fakeChooser.selection = selection
                asked += 1
                return answer
            }
        }

        function openChooseFolder(picker) {
            mouseClick(picker, 100, 22)
            const menu = menuOf(picker)
            tryCompare(menu, "opened", true)
            const choose = menu.itemAt(menu.count - 1)
            compare(choose.text, "Choose Folder…")
            tryVerify(function() { return choose.parent === menu.contentItem.contentItem })
            waitForRendering(choose)
            return choose
        }

        // "Choose Folder…" asks the chooser, titled for what the folder is for, about the location
        // shown; the folder it answers is picked, and a cancelled chooser changes nothing.
        function test_chooseFolderAsksTheChooserAndPicksItsAnswer_data() {
            return [{ tag: "folder", mode: "folder", title: "Choose a Folder to Scan" },
                    { tag: "disk", mode: "disk", title: "Choose a Folder to Map" }]
        }
        function test_chooseFolderAsksTheChooserAndPicksItsAnswer(data) {
            const picker = createTemporaryObject(pickerComponent, stage,
                                                 { mode: data.mode, selection: "/usr", folderChooser: fakeChooser })
            picks.target = picker
            picks.clear()
            fakeChooser.asked = 0
            fakeChooser.answer = "/srv/projects"
            let choose = openChooseFolder(picker)
            verify(choose.enabled)
            mouseClick(choose, choose.width / 2, choose.height / 2)
            tryCompare(fakeChooser, "asked", 1)
            compare(fakeChooser.title, data.title)
            compare(fakeChooser.selection, "/usr")
            compare(picks.count, 1)
            compare(picks.signalArguments[0][0], "/srv/projects")
            compare(picker.selection, "/srv/projects")
            tryCompare(menuOf(picker), "visible", false)

            fakeChooser.answer = ""
            choose = openChooseFolder(picker)
            mouseClick(choose, choose.width / 2, choose.height / 2)
            tryCompare(fakeChooser, "asked", 2)
            compare(fakeChooser.selection, "/srv/projects")
            compare(picks.count, 1)
            compare(picker.selection, "/srv/projects")
        }

        function test_withoutAChooserChooseFolderIsOfferedDisabled() {
            const picker = createTemporaryObject(pickerComponent, stage, { mode: "disk", selection: "/" })
            const choose = openChooseFolder(picker)
            verify(!choose.enabled)
            menuOf(picker).close()
        }

        function test_diskMenuOffersVolumesAndAlsoChooseFolder() {
            const picker = createTemporaryObject(pickerComponent, stage, { mode: "disk", selection: "/" })
            mouseClick(picker, 100, 22)
            const menu = menuOf(picker)
            tryCompare(menu, "opened", true)
            const titles = entryTitles(menu)
            compare(titles[0], "Computer")
            compare(titles[titles.length - 1], "Choose Folder…")
            menu.close()
        }
    }
}
