import QtQuick
import QtQuick.Controls
import Quorlin

// The bottom sheet holding the prompt picker: 80 % of the window's height, rounded top
// corners. It opens when a screen asks for the prompts and builds a fresh picker each time,
// so prompts changed in the editor show up.
Popup {
    id: sheet
    readonly property var colors: ThemeController.colors
    signal promptUsed(string text)

    parent: Overlay.overlay
    width: parent ? parent.width : 0
    height: parent ? Math.round(parent.height * 0.8) : 0
    x: 0
    y: parent ? parent.height - height : 0
    modal: true
    // the keys go to the sheet while it is open: Escape closes it, Tab walks its controls
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: Scrim {}

    enter: Transition { NumberAnimation { property: "y"; from: sheet.parent.height; to: sheet.parent.height - sheet.height; duration: 200; easing.type: Easing.OutCubic } }
    exit: Transition { NumberAnimation { property: "y"; to: sheet.parent.height; duration: 150; easing.type: Easing.InCubic } }

    background: Item {
        Rectangle { anchors.fill: parent; radius: 16; color: sheet.colors.surfaceContainerLow }
        // square lower corners
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 16; color: sheet.colors.surfaceContainerLow }
    }

    contentItem: Loader {
        active: sheet.opened || sheet.visible
        sourceComponent: UsePromptPage {
            objectName: "usePromptPage"
            onPromptUsed: (text) => sheet.promptUsed(text)
            onCloseRequested: sheet.close()
        }
    }

    Connections {
        target: AppShell
        function onPromptsRequested() { sheet.open() }
        function onHomeRequested() { sheet.close() }
    }
}
