import QtQuick
import QtQuick.Controls
import Quorlin

// The text of a message, selectable.
TextEdit {
    property string markdown
    readOnly: true
    selectByMouse: true
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.MarkdownText
    text: markdown
    color: ThemeController.colors.onSurface
    selectionColor: ThemeController.colors.primaryContainer
    selectedTextColor: ThemeController.colors.onPrimaryContainer
    font.pixelSize: 15
    onLinkActivated: (link) => Qt.openUrlExternally(link)
}
