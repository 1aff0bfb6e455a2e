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

        function findIn(item, match, depth) {
            if (!item || depth > 60) return null
            if (match(item)) return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findIn(item.children[i], match, depth + 1)
                if (found) return found
            }
            return null
        }

        // Relative luminance of a colour's red, green and blue (0 to 1 each).
        function luminance(r, g, b) {
            const linear = c => c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4)
            return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b)
        }

        // "Choose Folder…" opens the drawn folder dialog of a desktop without its own in this
        // window: it says what the folder is for, and its path bar's folder names read on the bar.
        function test_chooseFolderOpensATitledDialogWhosePathReads_data() {
            return [{ tag: "folder", mode: "folder", title: "Choose a Folder to Scan" },
                    { tag: "disk", mode: "disk", title: "Choose a Folder to Map" }]
        }
        function test_chooseFolderOpensATitledDialogWhosePathReads(data) {
            kitSetup.applyPalette(stage.Window.window)   // white text, as in the application
            const picker = createTemporaryObject(pickerComponent, stage, { mode: data.mode, selection: "/usr" })
            mouseClick(picker, 100, 22)
            const menu = menuOf(picker)
            tryCompare(menu, "opened", true)
            const choose = menu.itemAt(menu.count - 1)
            compare(choose.text, "Choose Folder…")
            tryVerify(function() { return choose.parent === menu.contentItem.contentItem })
            mouseClick(choose, choose.width / 2, choose.height / 2)
            const dialog = findChild(picker, "folderChooser")
            tryCompare(dialog, "visible", true)

            const window = picker.Window.window
            const title = findIn(window.contentItem, item => item.visible && item.text === data.title, 0)
            verify(title !== null, "the dialog shows its title")
            // The path bar's last crumb names the folder; a pixel of the bar beside its text is
            // far from the text's colour.
            let crumb = null
            tryVerify(function() {
                crumb = findIn(window.contentItem,
                               item => item.visible && item.text === "usr" && item.flat !== undefined, 0)
                return crumb !== null && crumb.width > 0
            })
            waitForRendering(crumb)
            // grabImage crops by an item's own x and y: the window is grabbed, and the crumb's
            // corner is read at its place in the window.
            const corner = crumb.mapToItem(null, 2, 2)
            const image = grabImage(window.contentItem)
            const bar = [image.red(corner.x, corner.y), image.green(corner.x, corner.y), image.blue(corner.x, corner.y)]
            const text = crumb.palette.buttonText
            const barLight = luminance(bar[0] / 255, bar[1] / 255, bar[2] / 255)
            const textLight = luminance(text.r, text.g, text.b)
            const contrast = (Math.max(barLight, textLight) + 0.05) / (Math.min(barLight, textLight) + 0.05)
            verify(contrast >= 4.5, "path bar " + bar + " under text " + text + ": contrast " + contrast.toFixed(2))
            dialog.reject()
            tryCompare(dialog, "visible", false)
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
