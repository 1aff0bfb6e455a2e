import QtQuick
import Sorvanto.Manager

// The soft line under the manager's header, laid over the top edge of the columns.
Rectangle {
    height: 2.5
    gradient: Gradient {
        GradientStop { position: 0; color: ManagerPalette.splitter }
        GradientStop { position: 1; color: "transparent" }
    }
}
