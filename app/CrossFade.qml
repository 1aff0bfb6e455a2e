import QtQuick

// Shows one item made from `component` per value of `key`: when the key changes a new item
// enters (fading in, and rising by `nextRise` points) while the previous one fades out and is
// then destroyed — the previous one is replaced, never updated in place. The first item is
// there at once.
Item {
    id: root

    property var key
    property Component component
    // The enter and leave animation.
    property int duration: 300
    // How far below its place the next item starts; set before the key changes.
    property real nextRise: 0
    // The item shown now.
    property Item current: null
    property bool ready: false

    function replace() {
        if (!root.ready)
            return
        const previous = root.current
        root.current = null
        if (previous) {
            previous.z = 0
            leave.createObject(root, { victim: previous }).start()
        }
        if (!root.component)
            return
        const animated = previous !== null
        const item = root.component.createObject(root, {
            opacity: animated ? 0 : 1, y: animated ? root.nextRise : 0, z: 1
        })
        if (!item)
            return
        item.width = Qt.binding(() => root.width)
        item.height = Qt.binding(() => root.height)
        root.current = item
        if (animated)
            enter.createObject(root, { entering: item }).start()
    }

    onKeyChanged: replace()
    onComponentChanged: replace()
    Component.onCompleted: {
        root.ready = true
        replace()
    }

    Component {
        id: enter
        ParallelAnimation {
            id: entry
            property Item entering
            NumberAnimation { target: entry.entering; property: "opacity"; to: 1; duration: root.duration; easing.type: Easing.InOutQuad }
            NumberAnimation { target: entry.entering; property: "y"; to: 0; duration: root.duration; easing.type: Easing.InOutQuad }
            onFinished: entry.destroy()
        }
    }

    Component {
        id: leave
        NumberAnimation {
            id: exit
            property Item victim
            target: victim
            property: "opacity"
            to: 0
            duration: root.duration
            easing.type: Easing.InOutQuad
            onFinished: {
                if (exit.victim)
                    exit.victim.destroy()
                exit.destroy()
            }
        }
    }
}
