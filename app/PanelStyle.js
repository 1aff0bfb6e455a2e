.pragma library
// The menu-bar panel's colours.

var model = Qt.rgba(213 / 255, 206 / 255, 224 / 255, 1)
var status = Qt.rgba(213 / 255, 209 / 255, 221 / 255, 1)
var warning = Qt.rgba(230 / 255, 180 / 255, 44 / 255, 1)
var hot = Qt.rgba(248 / 255, 99 / 255, 96 / 255, 1)
var action = Qt.rgba(123 / 255, 207 / 255, 253 / 255, 1)
var device = Qt.rgba(211 / 255, 208 / 255, 218 / 255, 1)
var footerText = Qt.rgba(210 / 255, 205 / 255, 215 / 255, 1)

function tone(name) {
    if (name === "warning") return warning
    if (name === "hot") return hot
    if (name === "white") return "white"
    return status
}
