pragma Singleton
import QtQuick

// The colours of the Settings window's panes.
QtObject {
    readonly property color text: Qt.rgba(221 / 255, 221 / 255, 221 / 255, 1)
    readonly property color secondary: Qt.rgba(190 / 255, 200 / 255, 226 / 255, 1)
    readonly property color link: Qt.rgba(187 / 255, 197 / 255, 255 / 255, 1)
    readonly property color checkbox: Qt.rgba(131 / 255, 143 / 255, 203 / 255, 1)
    readonly property color divider: Qt.rgba(1, 1, 1, 0.24)
    readonly property color sidebar: Qt.rgba(45 / 255, 48 / 255, 92 / 255, 1)
    readonly property color sidebarEdge: Qt.rgba(85 / 255, 91 / 255, 136 / 255, 1)
    readonly property color paneFill: Qt.rgba(45 / 255, 48 / 255, 92 / 255, 1)
    readonly property color paneBorder: Qt.rgba(76 / 255, 82 / 255, 125 / 255, 1)
    readonly property color selection: Qt.rgba(85 / 255, 94 / 255, 151 / 255, 1)
    readonly property color listText: Qt.rgba(220 / 255, 220 / 255, 220 / 255, 1)
    readonly property color selectedListText: Qt.rgba(223 / 255, 228 / 255, 241 / 255, 1)
    readonly property color errorText: Qt.rgba(248 / 255, 99 / 255, 96 / 255, 1)
    readonly property color gray: Qt.rgba(144 / 255, 144 / 255, 144 / 255, 1)
}
