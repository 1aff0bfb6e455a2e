import QtQuick
import QtQuick.Window
import Sorvanto.Kit

// The drop shadow of an outline the kit knows (kit/ShadowArtwork.h), blurred once in C++:
// what a DropShadow of the same radius, colour and offsets casts, without a blur pass of its
// own. Place it in the outline's box, behind what casts it:
//   SoftShadow { outline: "capsule"; outlineWidth: 240; outlineHeight: 76
//                color: Qt.rgba(0, 0, 0, 0.4); radius: 24; verticalOffset: 6 }
Image {
    id: shadow

    property string outline: "capsule"
    property real outlineWidth: 0
    property real outlineHeight: 0
    property color color: Qt.rgba(0, 0, 0, 0.25)
    property real radius: 2
    property real horizontalOffset: 0
    property real verticalOffset: 0
    readonly property real margin: Kit.shadowMargin(radius, Screen.devicePixelRatio)

    x: horizontalOffset - margin
    y: verticalOffset - margin
    width: outlineWidth + 2 * margin
    height: outlineHeight + 2 * margin
    // An outline whose last part is empty ("symbol:" while an icon has no symbol yet) has no
    // shape to cast: no picture is asked for.
    source: outline.length > 0 && !outline.endsWith(":") && outlineWidth > 0 && outlineHeight > 0
            ? Kit.shadowSource(outline, outlineWidth, outlineHeight, color, radius, Screen.devicePixelRatio) : ""
    smooth: true
    enabled: false
    Accessible.ignored: true
}
