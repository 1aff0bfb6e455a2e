import QtQuick
import Sorvanto.Kit
import "PanelStyle.js" as Style

// The one-line summary of the running applications that need attention, on the panel's main
// page: a status symbol, the headline over all of them and one line of detail, on a resting tile
// plate. Clicking it opens their page.
Item {
    id: row

    // {headline, detail, notResponding} (MenuBarPanel.concernSummary).
    required property var summary
    signal open()

    objectName: "menu-app-concerns"
    width: 410
    height: 52
    Accessible.role: Accessible.Button
    Accessible.name: row.summary.headline || ""
    Accessible.onPressAction: row.open()

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Qt.rgba(1, 1, 1, 0.07)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }
    Row {
        x: 11
        width: parent.width - 22
        height: parent.height
        spacing: 12
        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: 30
            height: 30
            Symbol {
                objectName: "concernSymbol"
                anchors.centerIn: parent
                name: row.summary.notResponding ? "exclamationmark.triangle.fill" : "gauge.with.dots.needle.67percent"
                size: 17
                weight: Font.DemiBold
                color: row.summary.notResponding ? Style.hot : Style.warning
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 30 - 12 - 12 - 11
            spacing: 2
            Text {
                objectName: "concernHeadline"
                width: parent.width
                text: row.summary.headline || ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: "white"
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "concernDetail"
                width: parent.width
                text: row.summary.detail || ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Style.status
                font.pixelSize: 11
            }
        }
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.right"
            size: 11
            weight: Font.Bold
            color: Qt.rgba(1, 1, 1, 0.5)
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: row.open()
    }
}
