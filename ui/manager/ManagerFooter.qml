import QtQuick
import Sorvanto.Kit
import Sorvanto.Manager

// The bar along the bottom of the manager: how many items are selected and their size, centred
// across the whole width, and the primary button at the right.
Rectangle {
    id: footer

    // The manager screen state (ManagerScreen).
    property var screen: null

    color: ManagerPalette.footer
    implicitHeight: 67.5

    Row {
        anchors.centerIn: parent
        spacing: 9
        Text {
            objectName: "footerSummary"
            anchors.verticalCenter: parent.verticalCenter
            text: footer.screen ? footer.screen.footerText : ""
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.Medium
            color: ManagerPalette.primaryText
        }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            visible: sizeText.visible
            width: 1
            height: 16
            color: ManagerPalette.splitter
        }
        Text {
            id: sizeText
            objectName: "footerSize"
            anchors.verticalCenter: parent.verticalCenter
            visible: text.length > 0
            text: footer.screen ? footer.screen.footerSize : ""
            textFormat: Text.PlainText
            font.family: Fonts.tabular
            font.pixelSize: 14
            color: ManagerPalette.footerDetail
        }
    }

    ManagerPrimaryButton {
        objectName: "primaryButton"
        anchors.right: parent.right
        anchors.rightMargin: 15.5
        anchors.verticalCenter: parent.verticalCenter
        title: footer.screen ? footer.screen.buttonTitle : ""
        enabled: footer.screen ? footer.screen.buttonEnabled : false
        onClicked: footer.screen.primary()
    }
}
