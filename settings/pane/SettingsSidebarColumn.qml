import QtQuick
import Sorvanto.Settings

// The left column of the Menu and Protection panes: 192 wide on the sidebar fill, with an edge
// line after it.
Item {
    default property alias content: column.data
    width: 193
    height: parent ? parent.height : 0
    Rectangle { width: 192; height: parent.height; color: SettingsStyle.sidebar }
    Column { id: column; width: 192 }
    Rectangle { x: 192; width: 1; height: parent.height; color: SettingsStyle.sidebarEdge }
}
