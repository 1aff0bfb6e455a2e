import QtQuick

// The used share of a volume: a dark capsule with a light fill from the leading edge; the
// fraction is clamped to 0...1 so the fill never leaves the track.
Item {
    id: bar
    property real fraction: 0
    readonly property real shown: Math.max(0, Math.min(1, isNaN(fraction) ? 0 : fraction))

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.35)
    }
    Rectangle {
        width: bar.width * bar.shown
        height: bar.height
        visible: width > 0
        radius: height / 2
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.95) }
            GradientStop { position: 1; color: Qt.rgba(217 / 255, 210 / 255, 245 / 255, 1) }
        }
    }
}
