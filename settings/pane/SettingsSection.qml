import QtQuick
import Sorvanto.Settings

// A titled section: the title 164 wide on the baseline of the first control, the controls in a
// column after it, 40 from the leading edge.
Item {
    id: section
    property string title
    default property alias content: column.data
    implicitWidth: 40 + 164 + column.implicitWidth
    implicitHeight: Math.max(heading.implicitHeight, column.implicitHeight)

    Text {
        id: heading
        x: 40
        width: 164
        text: section.title
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: SettingsStyle.text
        textFormat: Text.PlainText
        // On the first control's baseline: a 14-point label sits about 1 lower than a 15-point title.
        y: -1
    }
    Column {
        id: column
        x: 204
    }
}
