import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The chat workspace: the loading screen until start-up has finished, then the notes
// sidebar, the draggable divider and the conversation area.
Item {
    id: page
    signal windowDecision(bool maximize)
    signal notify(string title, string body, bool isError)
    signal snack(string text)
    readonly property var colors: ThemeController.colors
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }

    WorkspaceController {
        id: workspace
        onErrorNotification: (title, body) => page.notify(title, body, true)
        onWindowDecision: (maximize) => page.windowDecision(maximize)
        onOpenModelSettingsRequested: AppShell.openSettings(1)
    }
    Component.onCompleted: workspace.start()
    Component.onDestruction: workspace.dispose()
    onWidthChanged: workspace.clampSidebar(width + 46)

    // the platform's usual shortcuts
    Shortcut { sequence: StandardKey.New; enabled: !workspace.isLoading; onActivated: workspace.createNewNote() }
    Shortcut { sequence: StandardKey.Find; enabled: !workspace.isLoading; onActivated: sidebar.focusSearch() }
    Shortcut { sequence: StandardKey.Preferences; onActivated: AppShell.openSettings(3) }
    Shortcut { sequence: "Ctrl+,"; onActivated: AppShell.openSettings(3) }

    // loading screen
    Rectangle {
        anchors.fill: parent
        visible: workspace.isLoading
        color: colors.surface
        ColumnLayout {
            anchors.centerIn: parent
            spacing: 12
            Image {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 100; Layout.preferredHeight: 100
                source: "qrc:/icons/Icon-mac-128.png"
                sourceSize: Qt.size(200, 200)
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Quorlin"
                font.pixelSize: 57
                color: colors.primary
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Your AI Chat Assistant"
                font.pixelSize: 16
                color: colors.onSurface
            }
            Item { Layout.preferredHeight: 24 }
            BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: workspace.isLoading }
            Item { Layout.preferredHeight: 24 }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: workspace.statusMessage
                font.pixelSize: 16
                color: colors.onSurfaceVariant
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        visible: !workspace.isLoading
        spacing: 0

        ChatSidebar {
            id: sidebar
            workspace: workspace
            Layout.preferredWidth: workspace.sidebarWidth
            Layout.fillHeight: true
            onNotify: (title, body, isError) => page.notify(title, body, isError)
        }

        Rectangle {
            id: divider
            Layout.preferredWidth: 2
            Layout.fillHeight: true
            color: workspace.isDraggingDivider ? colors.primary
                                               : Qt.rgba(colors.onSurfaceVariant.r, colors.onSurfaceVariant.g, colors.onSurfaceVariant.b, 0.1)
            MouseArea {
                anchors.fill: parent
                anchors.leftMargin: -3
                anchors.rightMargin: -3
                cursorShape: Qt.SizeHorCursor
                property real lastX: 0
                onPressed: (mouse) => { lastX = mapToItem(page, mouse.x, 0).x; workspace.setDividerDragging(true) }
                onReleased: workspace.setDividerDragging(false)
                onCanceled: workspace.setDividerDragging(false)
                onPositionChanged: (mouse) => {
                    const x = mapToItem(page, mouse.x, 0).x
                    workspace.dragDivider(x - lastX, page.width + 46)
                    lastX = x
                }
            }
        }

        ConversationPane {
            workspace: workspace
            Layout.fillWidth: true
            Layout.minimumWidth: 600
            Layout.fillHeight: true
            onSnack: (text) => page.snack(text)
        }
    }
}
