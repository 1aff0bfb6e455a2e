import QtQuick
import Sorvanto.Kit
import Sorvanto.App

// Stands in for a module's screen where none is given: the module's badge and title.
Item {
    id: view

    property string module: "checkup"
    readonly property var theme: Shell.theme(module)

    Column {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -60
        spacing: 22

        CategoryIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 112
            shape: view.theme.shape
            topColor: view.theme.iconTop
            bottomColor: view.theme.iconBottom
            symbol: Shell.glyph(view.module, 24).symbol || "sparkles"
        }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Shell.moduleTitle(view.module)
            textFormat: Text.PlainText
            color: Colors.textPrimary
            font.family: Fonts.sans
            font.pixelSize: 34
            font.weight: Font.DemiBold
        }
    }
}
