import QtQuick
import QtTest
import Sorvanto.Manager

// The manager as a user drives it, on demo results: search, ticking rows, the footer, groups,
// filters, the show and sort menus, and the update list's focus.
Item {
    id: stage
    width: 1000
    height: 700

    Component {
        id: manager
        DataManagerView { width: stage.width; height: stage.height }
    }

    Component {
        id: lonelyRow
        ItemRow {
            width: 700
            index: 0
            itemID: "threat:/home/visitor/.local/share/.agent"
            secondLine: ""
            sizeText: "12 KB"
            dateText: ""
            checked: false
            mixed: false
            iconSymbol: "doc"
            iconPath: ""
            isImage: false
            badgeShown: false
            badgeOpacity: 0
            badgeTooltip: ""
            reason: ""
            canExpand: false
            paths: []
            hasThreat: true
        }
    }

    TestCase {
        id: test
        name: "DataManagerView"
        when: windowShown

        // A long detail under a one-line name uses the row's second line before anything is
        // cut; under a name that takes two lines it keeps to one, cut in the middle.
        function test_aLongDetailTakesTheRowsRoomBeforeItIsCut() {
            const detail = "Program from no installed package is running from /home/visitor/.local/share \u00B7 "
                         + "Not from an installed package \u00B7 /home/visitor/.local/share/.agent \u00B7 belongs to visitor"
            const row = createTemporaryObject(lonelyRow, stage, { width: stage.width, name: ".agent", secondLine: detail })
            waitForRendering(row)
            const text = findChild(row, "itemDetail")
            verify(text !== null)
            compare(text.lineCount, 2)
            verify(!text.truncated, "the whole detail shows: " + text.text)
            verify(text.mapToItem(row, 0, text.height).y <= row.height, "within the row")

            const named = createTemporaryObject(lonelyRow, stage, {
                name: "A name long enough to need both of the lines that the row gives its name, and then some more",
                secondLine: detail })
            waitForRendering(named)
            compare(findChild(named, "itemName").lineCount, 2)
            const cut = findChild(named, "itemDetail")
            compare(cut.lineCount, 1)
            verify(cut.truncated)
        }

        function open(module, category) {
            const view = createTemporaryObject(manager, stage, { controller: demo.open(module, category) })
            verify(view !== null)
            verify(view.screen !== null)
            waitForRendering(view)
            return view
        }

        function child(view, name) {
            const found = findChild(view, name)
            verify(found !== null, "no " + name)
            return found
        }

        function click(item) {
            mouseClick(item, item.width / 2, item.height / 2)
        }

        function rowNames(view) {
            const names = []
            const list = child(view, "itemList")
            for (let i = 0; i < list.count; ++i) {
                list.positionViewAtIndex(i, ListView.Contain)
                names.push(list.itemAtIndex(i).name)
            }
            return names
        }

        function test_searchNarrowsTheListAndEscapeClosesIt() {
            const view = open("clutter", "largeFiles")
            const list = child(view, "itemList")
            compare(list.count, 7)
            click(child(view, "searchButton"))
            const input = child(view, "searchInput")
            tryCompare(input, "activeFocus", true)
            // The search looks at each item's path too, and the demo's files lie in a temporary
            // folder of random letters: a query of letters alone could be found in every path.
            keyClick(Qt.Key_Period)
            keyClick(Qt.Key_T)
            keyClick(Qt.Key_I)
            keyClick(Qt.Key_F)
            compare(view.screen.query, ".tif")
            tryCompare(list, "count", 1)
            compare(list.itemAtIndex(0).name, "Panorama.tif")

            // A query that finds nothing shows the search's empty text.
            keyClick(Qt.Key_Q)
            tryCompare(child(view, "emptyText"), "visible", true)
            compare(child(view, "emptyText").text, "No items match your search")

            keyClick(Qt.Key_Escape)
            compare(view.screen.query, "")
            tryCompare(list, "count", 7)
            tryCompare(child(view, "searchField"), "visible", false)
            verify(child(view, "searchButton").visible)
        }

        function test_clearButtonClosesAnEmptySearch() {
            const view = open("clutter", "largeFiles")
            click(child(view, "searchButton"))
            tryCompare(child(view, "searchField"), "opacity", 1)
            click(child(view, "searchClear"))
            tryCompare(child(view, "searchField"), "visible", false)
            compare(view.screen.query, "")
        }

        function selectedCount(view) {
            const text = child(view, "footerSummary").text
            return text.startsWith("No ") ? 0 : parseInt(text)
        }

        function test_checkboxTicksTheItemAndTheFooterFollows() {
            const view = open("clutter", "largeFiles")
            const before = selectedCount(view)
            const box = child(view, "item-selection:large-5")
            verify(!box.on)
            click(box)
            tryCompare(box, "on", true)
            compare(selectedCount(view), before + 1)
            verify(child(view, "footerSize").text.length > 0)
            verify(child(view, "primaryButton").enabled)

            click(box)
            tryCompare(box, "on", false)
            compare(selectedCount(view), before)
        }

        function test_nothingSelectedDisablesThePrimaryButton() {
            const view = open("clutter", "largeFiles")
            click(child(view, "category:duplicates"))
            tryCompare(view.screen, "categoryID", "duplicates")
            view.screen.applySelection("deselectAll")
            for (let i = 1; i < view.screen.groups.count; ++i) {
                click(child(view, "scan-group:dup-" + i))
                view.screen.applySelection("deselectAll")
            }
            click(child(view, "category:largeFiles"))
            tryCompare(view.screen, "categoryID", "largeFiles")
            tryCompare(child(view, "footerSummary"), "text", "No Items Selected")
            verify(!child(view, "primaryButton").enabled)
            compare(child(view, "footerSize").text, "0 KB")
        }

        function test_clickOnTheRowBodyTicksLikeTheCheckbox() {
            const view = open("clutter", "largeFiles")
            const row = child(view, "item-row:large-2")
            // On the item's name: the middle of a narrow row may be its reason mark.
            const name = child(row, "itemName")
            mouseClick(name, name.width / 2, name.height / 2)
            tryCompare(child(view, "item-selection:large-2"), "on", true)
        }

        // Reading a row's reason is not choosing the item: a click on its mark shows the
        // explanation and leaves the checkbox as it was; a second click closes it.
        function test_theReasonMarkExplainsWithoutTickingTheRow() {
            const view = open("clutter", "largeFiles")
            const row = child(view, "item-row:large-2")
            const mark = child(row, "reason")
            verify(mark.visible, "the demo row explains itself")
            const tip = child(row, "reasonToolTip")
            const ticked = child(view, "item-selection:large-2").on
            click(mark)
            compare(child(view, "item-selection:large-2").on, ticked)
            tryCompare(tip, "visible", true)
            compare(tip.text, row.reason)
            click(mark)
            tryCompare(tip, "visible", false)
            compare(child(view, "item-selection:large-2").on, ticked)
        }

        function test_primaryTitleFollowsTheSelection() {
            const view = open("applications", "updater")
            view.screen.applySelection("deselectAll")
            click(child(view, "category:uninstaller"))
            tryCompare(view.screen, "columnsKind", "filtered")
            const button = child(view, "primaryButton")
            // Nothing selected: the shown category's items name the action; nothing to run.
            tryCompare(button, "title", "Uninstall")
            verify(!button.enabled)
            compare(child(view, "footerSummary").text, "No Applications Selected")
            click(child(view, "item-selection:app-1"))
            tryCompare(button, "enabled", true)
            compare(button.title, "Uninstall")
            compare(child(view, "footerSummary").text, "1 Application Selected")

            // A selected update beside the application: a mixture runs, counted as items.
            click(child(view, "category:updater"))
            tryCompare(view.screen, "columnsKind", "updates")
            click(child(view, "update-row:update-0").checkbox)
            tryCompare(button, "title", "Run")
            compare(child(view, "footerSummary").text, "2 Items Selected")
        }

        function test_updateRowFocusesOnBodyAndTicksOnCheckbox() {
            const view = open("applications", "updater")
            // Nothing focused yet: the first row shows its details.
            compare(child(view, "updateTitle").text, "Quill Writer")
            verify(child(view, "update-row:update-0").focused)
            const second = child(view, "update-row:update-1")
            const ticked = second.checked
            mouseClick(second, second.width - 60, second.height / 2)
            tryCompare(child(view, "updateTitle"), "text", "Pixel Forge")
            verify(second.focused)
            compare(second.checked, ticked)

            const third = child(view, "update-row:update-2")
            const before = third.checked
            click(third.checkbox)
            tryCompare(third, "checked", !before)
            verify(!third.focused)
            compare(child(view, "updateTitle").text, "Pixel Forge")
        }

        function test_updateDetailShowsNotesAsPlainTextAndInsecureShotsAsPlaceholders() {
            const view = open("applications", "updater")
            compare(child(view, "updateTitle").text, "Quill Writer")
            compare(child(view, "releaseNotes").text,
                    "- Faster start-up\n- New export to <b>EPUB</b>\n- Fixes a crash when printing")
            const shots = child(view, "screenshots")
            verify(shots.visible)
            compare(shots.count, 2)
            for (let i = 0; i < shots.count; ++i) {
                const shot = shots.itemAtIndex(i)
                compare(shot.width, 429)
                verify(findChild(shot, "placeholder").visible)
            }
            // No release date, no size, no notes, no screenshots: only the title and two facts.
            const plain = child(view, "update-row:update-2")
            mouseClick(plain, plain.width - 60, plain.height / 2)
            tryCompare(child(view, "updateTitle"), "text", "Tern Mail")
            verify(!child(view, "releaseDate").visible)
            verify(!child(view, "updateSize").visible)
            verify(!child(view, "screenshots").visible)
            verify(!child(view, "releaseNotes").visible)
        }

        function test_searchHidingTheFocusedUpdateFallsBackToTheFirst() {
            const view = open("applications", "updater")
            const second = child(view, "update-row:update-1")
            mouseClick(second, second.width - 60, second.height / 2)
            tryCompare(child(view, "updateTitle"), "text", "Pixel Forge")
            view.screen.query = "Tern"
            tryCompare(child(view, "updateTitle"), "text", "Tern Mail")
            view.screen.query = ""
            tryCompare(child(view, "updateTitle"), "text", "Pixel Forge")
        }

        function test_groupCellShowsItsItems() {
            const view = open("clutter", "duplicates")
            verify(child(view, "item-row:dup-0-0") !== null)
            click(child(view, "scan-group:dup-1"))
            tryCompare(view.screen.items, "count", 3)
            verify(findChild(view, "item-row:dup-1-2") !== null)
        }

        function test_filterRowNarrowsTheFilteredList() {
            const view = open("clutter", "largeFiles")
            const list = child(view, "itemList")
            click(child(view, "filter:kind:video"))
            tryCompare(list, "count", 1)
            compare(list.itemAtIndex(0).name, "Wedding Raw Footage.mov")
            verify(child(view, "filter:kind:video").selected)
            click(child(view, "filter:all"))
            tryCompare(list, "count", 7)
        }

        function test_showMenuNarrowsTheDuplicates() {
            const view = open("clutter", "duplicates")
            const control = child(view, "showFilter")
            click(control)
            const menu = child(control, "popUpMenu")
            tryCompare(menu, "opened", true)
            // "All Files", the separator, then one entry per kind present.
            compare(menu.count, 8)
            compare(menu.itemAt(0).modelData.title, "All Files")
            verify(menu.itemAt(0).modelData.checked)
            const movies = menu.itemAt(2)
            compare(movies.modelData.title, "Videos")
            // The entries are laid out on the next frame.
            tryVerify(function() { return movies.y > 0 })
            click(movies)
            tryCompare(view.screen, "showKind", "video")
            compare(findChild(control, "value").text, "Videos")
            compare(view.screen.groups.count, 1)
        }

        function test_sortMenuChoosesKeyAndKeepsDirection() {
            const view = open("clutter", "largeFiles")
            compare(rowNames(view)[0], "Wedding Raw Footage.mov")
            click(child(view, "sortMenuLabel"))
            const menu = child(view, "sortMenu")
            tryCompare(menu, "opened", true)
            click(child(view, "sort:name"))
            tryCompare(view.screen, "sortKey", "name")
            verify(!view.screen.sortAscending)
            compare(rowNames(view)[0], "Xcode Archive.xip")
        }

        function test_selectMenuSelectsAllAndNone() {
            const view = open("cleanup", "")
            const control = child(view, "selectionControl")
            compare(findChild(control, "value").text, "All")
            const before = selectedCount(view)
            click(control)
            tryCompare(child(control, "selectMenu"), "opened", true)
            verify(!child(control, "select:selectAll").enabled)
            click(child(control, "select:deselectAll"))
            tryCompare(findChild(control, "value"), "text", "None")
            compare(selectedCount(view), before - 5)
            tryCompare(child(control, "selectMenu"), "opened", false)
        }

        // The entry the open menu shows under `id`: its entries are made anew whenever the
        // selection changes, so one found earlier may be gone.
        function menuEntry(menu, id) {
            for (let i = 0; i < menu.count; ++i) {
                const entry = menu.itemAt(i)
                if (entry && entry.objectName === "select:" + id) return entry
            }
            return null
        }

        function chooseFromSelectMenu(view, id) {
            const control = child(view, "selectionControl")
            click(control)
            const menu = child(control, "selectMenu")
            tryCompare(menu, "opened", true)
            const entry = menuEntry(menu, id)
            verify(entry !== null, "no entry " + id)
            verify(entry.enabled, id + " is offered")
            // Entries made while the menu was closed are placed by its list on the next frame.
            tryVerify(function() { return entry.parent === menu.contentItem.contentItem })
            click(entry)
            tryCompare(menu, "opened", false)
        }

        function tickedCount(view) {
            const list = child(view, "itemList")
            let ticked = 0
            for (let i = 0; i < list.count; ++i) {
                list.positionViewAtIndex(i, ListView.Contain)
                if (child(view, "item-selection:" + list.itemAtIndex(i).itemID).on) ++ticked
            }
            return ticked
        }

        // Every entry, chosen through the menu as a user does: it applies to every listed item and
        // closes the menu, also when the change rebuilds the entries.
        function test_selectMenuEntriesApplyToTheListAndCloseTheMenu() {
            const view = open("clutter", "duplicates")
            // Four copies: the first is kept by default, the other three are chosen.
            click(child(view, "scan-group:dup-5"))
            tryCompare(view.screen.items, "count", 4)
            const value = findChild(child(view, "selectionControl"), "value")
            tryCompare(value, "text", "Smartly")
            compare(tickedCount(view), 3)

            chooseFromSelectMenu(view, "selectAll")
            tryCompare(value, "text", "All")
            compare(tickedCount(view), 4)

            chooseFromSelectMenu(view, "deselectAll")
            tryCompare(value, "text", "None")
            compare(tickedCount(view), 0)

            chooseFromSelectMenu(view, "smartly")
            tryCompare(value, "text", "Smartly")
            compare(tickedCount(view), 3)
            verify(!child(view, "item-selection:dup-5-0").on)

            // One more ticked by hand, then all from the entries made for that selection.
            click(child(view, "item-selection:dup-5-0"))
            tryCompare(value, "text", "All")
            click(child(view, "item-selection:dup-5-1"))
            tryCompare(value, "text", "Custom")
            chooseFromSelectMenu(view, "selectAll")
            tryCompare(value, "text", "All")
            compare(tickedCount(view), 4)
        }

        function test_backLeavesTheManager() {
            const controller = demo.open("clutter", "largeFiles")
            const view = createTemporaryObject(manager, stage, { controller: controller })
            waitForRendering(view)
            compare(controller.phase, 3)  // the manager phase
            click(child(view, "managerBack"))
            tryVerify(function() { demo.pump(); return controller.phase === 2 })  // back to the results
        }
    }
}
