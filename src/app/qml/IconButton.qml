import QtQuick
import QtQuick.Controls
import Quorlin

// A flat round button showing one of the app's icons, tinted. Its tip is both the tooltip
// and the name screen readers announce. A press hides the tooltip until the pointer leaves
// and comes back, so it never covers the dialog or menu the button opens.
ToolButton {
    id: btn
    property string iconName
    property color tint: ThemeController.colors.onSurfaceVariant
    property string tip
    property int iconSize: 20
    property bool tipHidden: false
    readonly property bool tipShown: hovered && tip.length > 0 && !tipHidden
    icon.source: iconName.length ? Qt.resolvedUrl("icons/" + iconName + ".svg") : ""
    icon.color: enabled ? tint : Qt.rgba(tint.r, tint.g, tint.b, 0.38)
    icon.width: iconSize
    icon.height: iconSize
    display: AbstractButton.IconOnly
    Accessible.role: Accessible.Button
    Accessible.name: tip
    onHoveredChanged: if (!hovered) tipHidden = false
    onPressed: tipHidden = true
    Keys.onReturnPressed: (event) => { btn.clicked(); event.accepted = true }
    Keys.onEnterPressed: (event) => { btn.clicked(); event.accepted = true }

    // the tooltip, in the scheme's inverse-surface pair; built while the pointer is over the
    // button (a window has dozens of these buttons, and a tooltip is a popup of its own)
    Loader {
        active: btn.hovered && btn.tip.length > 0
        sourceComponent: ToolTip {
            parent: btn
            visible: btn.tipShown
            delay: 500
            text: btn.tip
            contentItem: Text {
                text: btn.tip
                font.pixelSize: 12
                color: ThemeController.colors.tooltipInk
            }
            background: Rectangle { radius: 4; color: ThemeController.colors.tooltipFill }
        }
    }
    // the keyboard focus ring
    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        radius: Math.min(width, height) / 2
        color: "transparent"
        border.width: 2
        border.color: ThemeController.colors.primary
        visible: btn.visualFocus
    }
}
