import QtQuick
import QtQuick.Controls.Basic
import Sorvanto.Kit

// The capsule menu button of a result row whose item can be handled in two ways. It names the
// action in force and offers both; the choice lives in the module's controller, keyed by item id:
//   AlternateActionSwitch {
//       itemId: item.id; primaryTitle: alt.primaryTitle; title: alt.title
//       explanation: alt.explanation
//       usingAlternate: controller.alternateActionIDs.includes(item.id)
//       onChosen: useAlternate => controller.setAlternateAction(useAlternate, item.id)
//   }
// Its object name is the accessibility identifier "alternate-action:" + item id.
Item {
    id: control

    property string itemId
    property string primaryTitle
    property string title
    property string explanation
    property bool usingAlternate: false
    readonly property var look: Kit.alternateSwitch(itemId, primaryTitle, title, explanation, usingAlternate)
    readonly property color foreground: look.accent ? Colors.blueAccent : Colors.textSecondary

    signal chosen(bool useAlternate)

    objectName: look.identifier
    implicitWidth: row.implicitWidth + 16
    implicitHeight: 22
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: look.title
    Accessible.description: look.help

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Colors.white(control.look.capsuleOpacity)
    }

    Row {
        id: row
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text {
            objectName: "title"
            anchors.verticalCenter: parent.verticalCenter
            text: control.look.title
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: control.foreground
        }
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            size: 9
            color: control.foreground
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        containmentMask: ShapeMask { width: control.width; height: control.height; radius: -1 }
        onClicked: menu.popup(0, control.height + 2)
    }

    ToolTip {
        objectName: "help"
        visible: area.containsMouse && !menu.visible
        delay: 600
        text: control.look.help
        contentItem: Text {
            text: control.look.help
            textFormat: Text.PlainText
            color: Colors.textPrimary
            font.pixelSize: 12
            wrapMode: Text.WordWrap
        }
        background: Rectangle { color: Colors.surfaceInset; radius: 5; border.color: Colors.white(0.12) }
    }

    KitMenu {
        id: menu
        objectName: "menu"
        KitMenuItem {
            objectName: "primaryEntry"
            text: control.primaryTitle
            checked: !control.usingAlternate
            onTriggered: control.chosen(false)
        }
        KitMenuItem {
            objectName: "alternateEntry"
            text: control.title
            checked: control.usingAlternate
            onTriggered: control.chosen(true)
        }
    }
}
