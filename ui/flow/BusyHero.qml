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
        theme: busy.flow && busy.flow.theme ? busy.flow.theme : ({})
        enabled: false
    }
    HeroView {
        anchors.centerIn: parent
        module: busy.flow ? busy.flow.module : ""
        scale_: 0.9
    }
}
