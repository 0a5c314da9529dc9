import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import Quorlin

// A push button drawn in the scheme's own pairs of colours, so that its text stays readable
// in every scheme, light and dark: "filled" (the main action), "tonal", "danger" (filled in
// the error colour), "text" (on a page), "dialog" (a text button in a dialog's footer) and
// "dialogDanger" (the same in the error colour).
Button {
    id: btn
    property string kind: "filled"
    readonly property var colors: ThemeController.colors
    readonly property bool isFilled: kind === "filled" || kind === "tonal" || kind === "danger"
    readonly property string pair: kind === "filled" ? "filledButton"
                                 : kind === "tonal" ? "tonalButton"
                                 : kind === "danger" ? "dangerButton"
                                 : kind === "dialog" ? "dialogButton"
                                 : kind === "dialogDanger" ? "dialogDangerText" : "textButton"
    readonly property color ink: !enabled ? Qt.rgba(colors.onSurface.r, colors.onSurface.g, colors.onSurface.b, 0.38)
                                          : colors[pair + "Ink"]
    flat: !isFilled
    Accessible.role: Accessible.Button
    Accessible.name: text
    Keys.onReturnPressed: (event) => { btn.clicked(); event.accepted = true }
    Keys.onEnterPressed: (event) => { btn.clicked(); event.accepted = true }
    icon.color: ink
    contentItem: IconLabel {
        spacing: btn.spacing
        mirrored: btn.mirrored
        display: btn.display
        icon: btn.icon
        text: btn.text
        font: btn.font
        color: btn.ink
    }
    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 40
        radius: 20
        y: (btn.height - height) / 2
        height: 40
        color: !btn.isFilled ? (btn.down ? Qt.rgba(btn.ink.r, btn.ink.g, btn.ink.b, 0.12)
                                          : btn.hovered || btn.visualFocus ? Qt.rgba(btn.ink.r, btn.ink.g, btn.ink.b, 0.08) : "transparent")
               : !btn.enabled ? Qt.rgba(btn.colors.onSurface.r, btn.colors.onSurface.g, btn.colors.onSurface.b, 0.12)
               : btn.colors[btn.pair + "Fill"]
        // hover and press state layer over a filled button
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            visible: btn.isFilled && btn.enabled
            color: btn.ink
            opacity: btn.down ? 0.12 : (btn.hovered ? 0.08 : 0)
        }
        // the keyboard focus ring
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: parent.radius + 3
            color: "transparent"
            border.width: 2
            border.color: btn.colors.primary
            visible: btn.visualFocus
        }
    }
}
