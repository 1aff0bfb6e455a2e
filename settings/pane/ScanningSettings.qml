import QtQuick
import Sorvanto.Settings
import QtQuick.Controls
import Sorvanto.Kit

// The Scanning page: three topics on the left (scan depth, similar photos, safety), the
// selected topic's settings on the right. The topic is view state only.
Item {
    id: pane
    implicitWidth: 720
    implicitHeight: 480
    property string topic: "depth"

    SettingsValue { id: depth; key: "scanDepth"; fallback: "balanced" }
    SettingsValue { id: dryRun; key: "dryRun"; fallback: false }
    SettingsValue { id: alwaysTrash; key: "alwaysTrash"; fallback: false }
    SettingsValue { id: photoPreference; key: "similarImages.preservationPreference"; fallback: "quality" }

    readonly property var topics: [
        {id: "depth", title: qsTr("Scan depth"), symbol: "magnifyingglass", module: "clutter"},
        {id: "photos", title: qsTr("Similar photos"), symbol: "photo.on.rectangle", module: "clutter"},
        {id: "safety", title: qsTr("Safety"), symbol: "trash.fill", module: "cleanup"}
    ]

    SettingsHeader { x: 24; y: 25.5; text: qsTr("Choose how Sorvanto scans and removes files:") }

    Row {
        x: 24
        y: 60
        spacing: 12
        SettingsPane {
            width: 220
            height: 396
            Column {
                x: 1
                y: 8
                width: 218
                Repeater {
                    model: pane.topics
                    SettingsListRow {
                        required property var modelData
                        objectName: "topic-" + modelData.id
                        width: 218
                        height: 44
                        iconInset: 15
                        title: modelData.title
                        selected: pane.topic === modelData.id
                        onClicked: pane.topic = modelData.id
                        icon: CategoryIcon {
                            readonly property var theme: SettingsSupport.iconTheme(modelData.module)
                            size: 32
                            symbol: modelData.symbol
                            shape: theme.shape
                            topColor: theme.iconTop
                            bottomColor: theme.iconBottom
                        }
                    }
                }
            }
        }
        SettingsPane {
            width: 440
            height: 396
            Item {
                x: 20
                width: 420
                height: 396

                Text {
                    y: 17.5
                    text: pane.topic === "depth" ? qsTr("How closely scans look:")
                          : pane.topic === "photos" ? qsTr("Choose which similar photo is recommended to keep:")
                          : qsTr("What happens to the files you remove:")
                    font.pixelSize: 14
                    color: Qt.rgba(167 / 255, 167 / 255, 167 / 255, 1)
                }

                // Scan depth
                SettingsPopUpRow {
                    objectName: "scanMode"
                    y: 54
                    visible: pane.topic === "depth"
                    title: qsTr("Scan mode:")
                    options: ["quick", "balanced", "deep"]
                    labels: options.map(o => SettingsSupport.depthLabel(o))
                    value: depth.value
                    onPicked: option => depth.value = option
                }
                Grid {
                    y: 100
                    visible: pane.topic === "depth"
                    columns: 2
                    rowSpacing: 12.7
                    columnSpacing: 0
                    component Label: Text { width: 66; font.pixelSize: 12; font.weight: Font.DemiBold; color: SettingsStyle.text }
                    component Value: Text {
                        width: 334; font.pixelSize: 12; color: SettingsStyle.secondary; wrapMode: Text.Wrap
                        lineHeightMode: Text.FixedHeight; lineHeight: 12 * 1.2 + 2.7; textFormat: Text.PlainText
                    }
                    Label { text: qsTr("Depth:") }
                    Value { objectName: "depthSizes"; text: SettingsSupport.depthSizes(depth.value) }
                    Label { text: qsTr("Purpose:") }
                    Value { objectName: "depthPurpose"; text: SettingsSupport.depthPurpose(depth.value) }
                }

                // Similar photos
                Column {
                    y: 54
                    visible: pane.topic === "photos"
                    spacing: 18
                    SettingsPopUpRow {
                        objectName: "preserve"
                        title: qsTr("Preserve:")
                        options: ["quality", "original", "edited"]
                        labels: options.map(o => SettingsSupport.photoLabel(o))
                        value: photoPreference.value
                        onPicked: option => photoPreference.value = option
                    }
                    RowDescription {
                        width: 384
                        text: qsTr("Quality compares pixel resolution, then detail sampled from a thumbnail. Version preferences use filename and editing-software indicators; they cannot verify originality.")
                    }
                    RowDescription {
                        width: 384
                        text: qsTr("Nothing is selected automatically. Review your photos before removal. Changes apply to the next scan.")
                    }
                }

                // Safety
                Column {
                    y: 57.5
                    visible: pane.topic === "safety"
                    spacing: 23
                    SettingsCheckBox {
                        objectName: "alwaysTrash"
                        text: qsTr("Move everything to the Trash instead of deleting")
                        checked: alwaysTrash.value
                        onToggled: alwaysTrash.value = checked
                    }
                    SettingsCheckBox {
                        objectName: "dryRun"
                        text: qsTr("Dry run (log what would be removed, change nothing)")
                        checked: dryRun.value
                        onToggled: dryRun.value = checked
                    }
                }
                SettingsTextLink {
                    id: showLogs
                    objectName: "showCleanupLogs"
                    y: 136.5
                    visible: pane.topic === "safety"
                    text: qsTr("Show Cleanup Logs in File Manager")
                    // What went wrong, when no file manager took the folder.
                    property string problem: ""
                    onClicked: problem = SettingsSupport.showCleanupLogs()
                }
                RowDescription {
                    objectName: "cleanupLogsProblem"
                    y: showLogs.y + showLogs.height + 6
                    width: 384
                    visible: pane.topic === "safety" && text !== ""
                    text: showLogs.problem
                    color: SettingsStyle.errorText
                }
            }
        }
    }
}
