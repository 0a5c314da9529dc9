import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorlin

// A modal dialog in the scheme's colours: centred over the window, closed by Escape, with a dim layer that darkens (never pales) the window
// behind it in both light and dark mode.
Dialog {
    id: dialog
    readonly property var colors: ThemeController.colors
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    Material.background: colors.dialogTextFill
    Material.foreground: colors.dialogTextInk
    background: Rectangle { radius: 28; color: dialog.colors.dialogTextFill }
    Overlay.modal: Scrim {}
}
