import QtQuick
import QtQuick.Controls.Basic
import Sorvanto.Kit

// The application menu of the main window's More button, for desktops where the menu-bar icon
// does not show: the menu's panel as a window, Settings, About and Quit.
KitMenu {
    id: menu

    // The application's commands: openPanelWindow(), openSettings(), showAbout(), quit().
    required property QtObject application

    objectName: "applicationMenu"
    // A press on the More button itself is its toggle's: it closes the menu rather than reopening it.
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

    KitMenuItem {
        objectName: "openPanelEntry"
        text: qsTr("Show Sorvanto Menu")
        onTriggered: menu.application.openPanelWindow()
    }
    KitMenuItem {
        objectName: "settingsEntry"
        text: qsTr("Settings…")
        onTriggered: menu.application.openSettings()
    }
    KitMenuItem {
        objectName: "aboutEntry"
        text: qsTr("About Sorvanto")
        onTriggered: menu.application.showAbout()
    }
    MenuSeparator {}
    KitMenuItem {
        objectName: "quitEntry"
        text: qsTr("Quit Sorvanto")
        onTriggered: menu.application.quit()
    }
}
