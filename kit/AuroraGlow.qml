import QtQuick
import Sorvanto.Kit

// The glow behind the big action button: the aurora in a fixed 260 x 220 frame, in the module
// theme's ring, tint and button colour (lightened by 0.2), at the caller's intensity. It never
// takes clicks or hovering.
Item {
    id: root

    property var theme: ({ ring: "#b6bcf3", tint: "#bfc5f8", button: "#52588f" })
    property real intensity: 0.25
    property bool reduceMotion: Kit.reduceMotion

    width: 260
    height: 220
    enabled: false

    AuroraGlowLayers {
        anchors.fill: parent
        colors: [root.theme.ring, root.theme.tint, Colors.lighter(root.theme.button, 0.2)]
        intensity: root.intensity
        reduceMotion: root.reduceMotion
    }
}
