import QtQuick
import QtQuick.Controls
import Quorlin

// A flat round button showing one of the app's icons, tinted, with an optional tooltip.
ToolButton {
    id: btn
    property string iconName
    property color tint: ThemeController.colors.onSurfaceVariant
    property string tip
    property int iconSize: 20
    icon.source: iconName.length ? Qt.resolvedUrl("icons/" + iconName + ".svg") : ""
    icon.color: enabled ? tint : Qt.rgba(tint.r, tint.g, tint.b, 0.38)
    icon.width: iconSize
    icon.height: iconSize
    display: AbstractButton.IconOnly
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.text: tip
    ToolTip.delay: 500
}
