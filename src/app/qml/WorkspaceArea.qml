import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The workspace once start-up has finished: the notes sidebar, the draggable divider and
// the conversation area.
RowLayout {
    id: area
    required property var workspace
    signal notify(string title, string body, bool isError)
    signal snack(string text)
    readonly property var colors: ThemeController.colors
    function focusSearch() { sidebar.focusSearch() }
    function focusInput() { conversation.focusInput() }
    spacing: 0

    ChatSidebar {
        id: sidebar
        workspace: area.workspace
        Layout.preferredWidth: area.workspace.sidebarWidth
        Layout.fillHeight: true
        onNotify: (title, body, isError) => area.notify(title, body, isError)
        onSnack: (text) => area.snack(text)
    }

    Rectangle {
        id: divider
        Layout.preferredWidth: 2
        Layout.fillHeight: true
        color: area.workspace.isDraggingDivider ? colors.primary
                                           : Qt.rgba(colors.onSurfaceVariant.r, colors.onSurfaceVariant.g, colors.onSurfaceVariant.b, 0.1)
        MouseArea {
            anchors.fill: parent
            anchors.leftMargin: -3
            anchors.rightMargin: -3
            cursorShape: Qt.SizeHorCursor
            property real lastX: 0
            onPressed: (mouse) => { lastX = mapToItem(area, mouse.x, 0).x; area.workspace.setDividerDragging(true) }
            onReleased: area.workspace.setDividerDragging(false)
            onCanceled: area.workspace.setDividerDragging(false)
            onPositionChanged: (mouse) => {
                const x = mapToItem(area, mouse.x, 0).x
                area.workspace.dragDivider(x - lastX, area.width + 46)
                lastX = x
            }
        }
    }

    ConversationPane {
        id: conversation
        workspace: area.workspace
        Layout.fillWidth: true
        Layout.minimumWidth: 600
        Layout.fillHeight: true
        onSnack: (text) => area.snack(text)
    }
}
