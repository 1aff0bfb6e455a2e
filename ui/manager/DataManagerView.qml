import QtQuick
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as Effects
import Sorvanto.Kit
import Sorvanto.Manager

// The results manager: one rounded card with the header, a row of columns and the footer. The
// columns follow the shown category: categories, then groups and items (grouped), filter rows
// and items (filtered), or the update list and its details (updates). Everything it shows comes
// from the screen state of its controller; it only draws and forwards clicks.
//
// Panes built elsewhere plug in through two components:
//   similarImagesPane  shown right of the group column for the "similarImages" category; the
//                      loaded item gets controller, screen and session when it has them
//   appFileList        shown under an expanded application row; the loaded item gets
//                      controller, screen, session, itemID and row when it has them
Item {
    id: view

    property var controller: null
    property Component similarImagesPane: null
    property Component appFileList: null

    readonly property alias session: session
    readonly property var screen: session.screen

    ManagerSession {
        id: session
        controller: view.controller
    }

    Item {
        id: card
        anchors.fill: parent
        anchors.topMargin: 9
        anchors.rightMargin: 9.5
        anchors.bottomMargin: 9.5

        Effects.DropShadow {
            anchors.fill: parent
            source: sheet
            color: Qt.rgba(0, 0, 0, 0.18)
            radius: 14
            samples: 29
            verticalOffset: 4
            transparentBorder: true
        }

        // The sheet, its content and its edge in one multisampled layer, for smooth rounded
        // corners in a window without multisampling; the shadow spreads outside it.
        Item {
            anchors.fill: parent
            layer.enabled: true
            layer.samples: 4

            Shape {
                id: sheet
                anchors.fill: parent
                ShapePath {
                    strokeColor: "transparent"
                    fillGradient: LinearGradient {
                        x1: 0; y1: 0; x2: card.width; y2: card.height
                        GradientStop { position: 0; color: ManagerPalette.sheetTop }
                        GradientStop { position: 1; color: ManagerPalette.sheetBottom }
                    }
                    PathSvg { path: Geometry.roundedRect(0, 0, card.width, card.height, 16) }
                }
            }

            Item {
                id: content
                anchors.fill: parent
                layer.enabled: true
                layer.effect: Effects.OpacityMask {
                    maskSource: Shape {
                        width: content.width
                        height: content.height
                        ShapePath {
                            strokeColor: "transparent"
                            fillColor: "black"
                            PathSvg { path: Geometry.roundedRect(0, 0, content.width, content.height, 16) }
                        }
                    }
                }

                ManagerHeader {
                    id: header
                    width: parent.width
                    height: 56
                    screen: view.screen
                    onBack: view.screen.back()
                }

                Item {
                    id: columns
                    y: 56
                    width: parent.width
                    height: parent.height - 56 - footer.height

                    readonly property real categoryWidth: view.screen ? view.screen.categoryColumnWidth : 0
                    readonly property real restX: categoryWidth > 0 ? categoryWidth + 1 : 0
                    readonly property string kind: view.screen ? view.screen.columnsKind : ""
                    readonly property real firstWidth: view.screen ? view.screen.firstColumnWidth : 0

                    CategoryColumn {
                        visible: columns.categoryWidth > 0
                        width: columns.categoryWidth
                        height: parent.height
                        screen: view.screen
                    }
                    Splitter { x: columns.categoryWidth; visible: columns.categoryWidth > 0 }

                    Loader {
                        id: rest
                        objectName: "columns:" + columns.kind
                        x: columns.restX
                        width: parent.width - x
                        height: parent.height
                        sourceComponent: {
                            switch (columns.kind) {
                            case "filtered": return filteredLayout
                            case "updates": return updatesLayout
                            case "single": return singleLayout
                            case "similarImages": return similarLayout
                            }
                            return groupedLayout
                        }
                    }

                    HeaderShadow { width: parent.width }

                    Rectangle {
                        objectName: "actionError"
                        visible: view.screen !== null && view.screen.actionError.length > 0
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 10
                        width: Math.min(parent.width - 40, errorText.implicitWidth + 28)
                        height: errorText.implicitHeight + 16
                        radius: height / 2
                        color: Qt.rgba(1, 59 / 255, 48 / 255, 0.55)
                        Text {
                            id: errorText
                            anchors.centerIn: parent
                            width: Math.min(implicitWidth, parent.width - 28)
                            text: view.screen ? view.screen.actionError : ""
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            color: "white"
                            font.pixelSize: 13
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: view.screen.dismissError()
                        }
                    }
                }

                ManagerFooter {
                    id: footer
                    y: parent.height - height
                    width: parent.width
                    height: 67.5
                    screen: view.screen
                }
            }

            Shape {
                anchors.fill: parent
                enabled: false
                ShapePath {
                    strokeColor: "transparent"
                    fillColor: ManagerPalette.glassStroke
                    fillRule: ShapePath.OddEvenFill
                    PathSvg { path: Geometry.roundedRectBorder(0, 0, card.width, card.height, 16, 1) }
                }
            }
        }
    }

    component Splitter: Rectangle {
        width: 1
        height: parent ? parent.height : 0
        color: ManagerPalette.splitter
    }

    Component {
        id: groupedLayout
        Item {
            GroupColumn {
                width: columns.firstWidth
                height: parent.height
                screen: view.screen
                session: view.session
            }
            Splitter { x: columns.firstWidth }
            ItemColumn {
                x: columns.firstWidth + 1
                width: parent.width - x
                height: parent.height
                screen: view.screen
                session: view.session
                appFileList: view.appFileList
            }
        }
    }

    Component {
        id: similarLayout
        Item {
            GroupColumn {
                width: columns.firstWidth
                height: parent.height
                screen: view.screen
                session: view.session
            }
            Splitter { x: columns.firstWidth }
            Loader {
                objectName: "similarImagesPane"
                x: columns.firstWidth + 1
                width: parent.width - x
                height: parent.height
                sourceComponent: view.similarImagesPane !== null ? view.similarImagesPane : similarFallback
                onLoaded: {
                    const props = { controller: view.controller, screen: view.screen, session: view.session }
                    for (const key in props) {
                        if (item.hasOwnProperty(key)) item[key] = props[key]
                    }
                }
            }
        }
    }

    Component {
        id: similarFallback
        ItemColumn {
            screen: view.screen
            session: view.session
            appFileList: view.appFileList
        }
    }

    Component {
        id: singleLayout
        ItemColumn {
            screen: view.screen
            session: view.session
            appFileList: view.appFileList
        }
    }

    Component {
        id: filteredLayout
        Item {
            FilterColumn {
                width: columns.firstWidth
                height: parent.height
                screen: view.screen
            }
            Splitter { x: columns.firstWidth }
            ItemList {
                x: columns.firstWidth + 1
                width: parent.width - x
                height: parent.height
                topInset: 19
                screen: view.screen
                session: view.session
                appFileList: view.appFileList
            }
        }
    }

    Component {
        id: updatesLayout
        Item {
            UpdateList {
                width: columns.firstWidth
                height: parent.height
                screen: view.screen
                session: view.session
            }
            Splitter { x: columns.firstWidth }
            Loader {
                id: detail
                objectName: "updateDetailHolder"
                x: columns.firstWidth + 1
                width: parent.width - x
                height: parent.height
                // Another focused update rebuilds the pane: back to the top, screenshots anew.
                readonly property string focusedID: view.screen && view.screen.focusedUpdate.id !== undefined
                                                    ? view.screen.focusedUpdate.id : ""
                onFocusedIDChanged: { active = false; active = focusedID.length > 0 }
                active: focusedID.length > 0
                sourceComponent: UpdateDetailPane {
                    update: view.screen ? view.screen.focusedUpdate : ({})
                }
            }
        }
    }
}
