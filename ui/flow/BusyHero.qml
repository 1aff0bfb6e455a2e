import QtQuick
import Sorvanto.Kit
import Sorvanto.Flow

// The hero inside the breathing busy halo, for the scanning and working screens.
Item {
    id: busy

    property FlowScreen flow

    width: 400
    height: 400

    BusyHaloLayers {
        anchors.fill: parent
        theme: busy.flow.theme
        enabled: false
    }
    HeroView {
        anchors.centerIn: parent
        theme: busy.flow.theme
        symbol: busy.flow.heroSymbol
        scale_: 0.9
    }
}
