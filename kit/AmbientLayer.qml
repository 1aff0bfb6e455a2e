import QtQuick
import Sorvanto.Kit

// The base of the ambient decorations. Its `time` runs only while the layer is in a visible
// window of the active application and reduced motion is off; otherwise every motion driven by
// it stands on its frame and later continues from there. It never takes input.
Item {
    id: layer

    property bool reduceMotion: Kit.reduceMotion
    readonly property real time: clock.time
    readonly property bool running: clock.running

    enabled: false

    AmbientClock {
        id: clock
        hasWindow: layer.Window.window !== null
        windowVisible: layer.visible && layer.Window.window !== null
                       && layer.Window.window.visibility !== Window.Hidden
                       && layer.Window.window.visibility !== Window.Minimized
        applicationActive: Qt.application.state === Qt.ApplicationActive
        // Resting too where every frame costs the processor and nobody uses the application.
        reduceMotion: layer.reduceMotion || Kit.motionResting
        frameRate: Kit.decorativeFrameRate
    }
}
