import QtQuick
import QtTest
import Sorvanto.Kit

// A menu is as wide as its longest entry: no title is cut short.
Item {
    id: stage
    width: 400
    height: 300

    TestCase {
        name: "KitMenu"
        when: windowShown

        Component {
            id: menuComponent
            KitMenu {
                KitMenuItem { text: "Smart Select" }
                KitMenuItem { text: "All but Recommended" }
                KitMenuItem { text: "Select every item that was found in the last scan" }
                KitMenuItem { text: "None" }
            }
        }

        function test_everyTitleShowsWhole() {
            const menu = createTemporaryObject(menuComponent, stage)
            menu.popup(stage, 10, 10)
            tryCompare(menu, "opened", true)
            verify(menu.width >= 180)
            for (let i = 0; i < menu.count; ++i) {
                const entry = menu.itemAt(i)
                verify(!entry.contentItem.truncated, entry.text + " is cut short")
            }
            menu.close()
        }
    }
}
