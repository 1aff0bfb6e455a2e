import QtQuick
import Sorvanto.Kit
import Sorvanto.App

// The right-hand column of the main window: the seven modules with a scan flow, a gap, then My
// Tools and My Activity. Its parent frames it to the sidebar's width.
Item {
    id: sidebar

    required property AppState appState
    readonly property bool collapsed: appState.sidebarCollapsed

    clip: false

    Repeater {
        model: Shell.sidebarRows()

        SidebarRow {
            required property var modelData
            x: Shell.sidebar.leadingPadding
            y: modelData.top
            appState: sidebar.appState
            module: modelData.module
            title: modelData.title
            collapsed: sidebar.collapsed
        }
    }
}
