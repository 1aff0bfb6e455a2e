import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Sorvanto.Kit
import "PanelStyle.js" as Style

// One monitor's detail page: a Back header with the page title, its rows in a scrolling list,
// and the page's one button under it.
Item {
    id: detail

    required property var panel
    readonly property var page: panel.page

    // Back header.
    Row {
        id: header
        y: 4
        spacing: 6
        Symbol {
            name: "chevron.left"
            size: 13
            color: "white"
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: detail.page.title || ""
            color: "white"
            font.pixelSize: 13
            font.bold: true
        }
    }
    MouseArea {
        id: backArea
        objectName: "backHeader"
        x: header.x
        y: header.y
        width: header.width
        height: header.height
        hoverEnabled: true
        onClicked: detail.panel.show("")
        KitToolTip {
            objectName: "backToolTip"
            visible: backArea.containsMouse
            placement: "below"
            text: qsTr("Back")
        }
    }

    Flickable {
        id: list
        anchors.top: header.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.bottom: action.visible ? action.top : parent.bottom
        anchors.bottomMargin: action.visible ? 8 : 0
        contentHeight: rows.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: rows
            width: list.width
            spacing: 7
            Repeater {
                model: detail.page.items || []
                delegate: Loader {
                    required property var modelData
                    width: rows.width
                    sourceComponent: modelData.kind === "row" ? rowItem
                                     : modelData.kind === "note" ? noteItem
                                     : modelData.kind === "divider" ? dividerItem
                                     : modelData.kind === "sparkline" ? sparklineItem : emptyItem
                    property var item: modelData
                }
            }
            // The "apps" page is the running applications' list, made anew each time the page
            // opens, so that no confirmation is left showing from before.
            Loader {
                width: rows.width
                active: detail.panel.detail === "apps"
                visible: active
                sourceComponent: AppConcernsList {
                    panel: detail.panel
                }
            }
        }
    }

    Component {
        id: rowItem
        Item {
            height: 16
            Text {
                text: item.label
                textFormat: Text.PlainText
                color: Style.status
                font.pixelSize: 12
                width: parent.width - valueText.implicitWidth - 12
                // Process names and identifiers keep both ends when they do not fit.
                elide: Text.ElideMiddle
            }
            Text {
                id: valueText
                anchors.right: parent.right
                text: item.value
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 12
                font.family: Fonts.tabular
            }
        }
    }
    Component {
        id: noteItem
        Text {
            text: item.label
            wrapMode: Text.WordWrap
            color: Style.warning
            font.pixelSize: 11
        }
    }
    Component {
        id: dividerItem
        Item {
            height: 1
            Rectangle { width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.1) }
        }
    }
    Component {
        id: emptyItem
        Text {
            text: item.label
            color: Qt.rgba(1, 1, 1, 0.6)
            font.pixelSize: 12
        }
    }
    Component {
        id: sparklineItem
        Item {
            id: chart
            height: 44
            readonly property var points: detail.panel.cpuHistory.length >= 0 ? detail.panel.sparkline(width, 40) : []
            Shape {
                width: chart.width
                height: 40
                visible: chart.points.length >= 4
                ShapePath {
                    strokeColor: Qt.rgba(1, 155 / 255, 84 / 255, 1)
                    strokeWidth: 1.5
                    fillColor: "transparent"
                    capStyle: ShapePath.FlatCap
                    joinStyle: ShapePath.RoundJoin
                    PathPolyline {
                        path: {
                            const out = []
                            for (let i = 0; i + 1 < chart.points.length; i += 2)
                                out.push(Qt.point(chart.points[i], chart.points[i + 1]))
                            return out
                        }
                    }
                }
            }
        }
    }

    PillButton {
        id: action
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 4
        visible: (detail.page.action || "") !== ""
        enabled: detail.page.actionEnabled === true
        text: detail.page.action || ""
        kind: "secondary"
        pillHeight: 26
        horizontalPadding: 13
        fontSize: 12
        // Takes no keyboard focus, so Escape still reaches the panel once it was pressed.
        focusPolicy: Qt.NoFocus
        onClicked: detail.panel.runPageAction()
    }
}
