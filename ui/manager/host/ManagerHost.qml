import QtQuick
import QtQuick.Window
import Sorvanto.Kit
import Sorvanto.Manager

// The host's window: the module background and the results manager on it.
Window {
    id: window

    required property QtObject controller
    property string query: ""
    // The id of an item to show expanded, with every kind group of its files open.
    property string expandItem: ""
    // Nothing is left to open: the window shows what was asked for.
    readonly property bool settled: expandItem.length === 0 || expander.done

    visible: true
    color: Colors.surfaceBottom
    title: "Results manager"

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Colors.surfaceTop }
            GradientStop { position: 1; color: Colors.surfaceBottom }
        }
    }

    DataManagerView {
        id: manager
        objectName: "managerView"
        anchors.fill: parent
        controller: window.controller
        similarImagesPane: Component { SimilarImagesPane {} }
        appFileList: Component { AppFileList {} }
        Component.onCompleted: if (window.query.length > 0) manager.screen.query = window.query
    }

    // The first item below `item` (itself included) with that object name, or null.
    function find(item, name) {
        if (item.objectName === name) return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = find(item.children[i], name)
            if (found !== null) return found
        }
        return null
    }

    function findAll(item, prefix, into) {
        if (item.objectName.startsWith(prefix)) into.push(item)
        for (let i = 0; i < item.children.length; ++i) findAll(item.children[i], prefix, into)
        return into
    }

    // Opens the row of expandItem and then its kind groups as clicks on their chevrons would,
    // looking again on each tick until the lazily built rows are there. The row is kept at the
    // top of the list while its content grows.
    Timer {
        id: expander
        interval: 50
        repeat: true
        running: window.expandItem.length > 0
        property var opened: ({})
        property int settled: 0
        property bool done: false
        onRunningChanged: if (!running) done = true
        onTriggered: {
            const list = window.find(manager, "itemList")
            if (list === null || list.count === 0) return
            let index = -1
            for (let i = 0; i < list.count && index < 0; ++i) {
                list.positionViewAtIndex(i, ListView.Contain)
                const candidate = list.itemAtIndex(i)
                if (candidate !== null && candidate.itemID === window.expandItem) index = i
            }
            if (index < 0) {
                console.warn("SorvantoManagerHost: no item " + window.expandItem)
                running = false
                return
            }
            list.positionViewAtIndex(index, ListView.Beginning)
            const row = list.itemAtIndex(index)
            if (!row.expanded) {
                row.expansionToggled()
                return
            }
            const groups = window.findAll(row, "resource-group:", [])
            for (const group of groups) {
                if (!group.expanded && !opened[group.kind]) {
                    opened[group.kind] = true
                    group.view.toggleExpanded(group.kind)
                }
            }
            // A few more ticks for the groups' opening animation, then the row stays put.
            if (groups.length > 0 && groups.every(group => group.expanded) && ++settled > 8) running = false
        }
    }
}
