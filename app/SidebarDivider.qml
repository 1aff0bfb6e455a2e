import QtQuick
import Sorvanto.Kit

// The hairline at the sidebar's left edge, fading out at both ends.
Rectangle {
    gradient: Gradient {
        GradientStop { position: 0; color: Colors.white(0) }
        GradientStop { position: 1 / 3; color: Colors.white(0.1) }
        GradientStop { position: 2 / 3; color: Colors.white(0.1) }
        GradientStop { position: 1; color: Colors.white(0) }
    }
}
