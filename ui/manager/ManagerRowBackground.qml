import QtQuick
import Sorvanto.Manager

// The rounded rectangle behind a clickable row or button of the manager: the selected colour
// when it is the chosen one, the hover colour while the pointer is over it, else nothing.
Rectangle {
    property bool chosen: false
    property bool hovering: false

    radius: 8
    antialiasing: true
    color: chosen ? ManagerPalette.selectedRow : hovering ? ManagerPalette.hoverRow : "transparent"
}
