import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorlin

// The notes sidebar: header with new-folder and new-chat, the search field, and the tree.
Rectangle {
    id: sidebar
    required property var workspace
    signal notify(string title, string body, bool isError)
    signal snack(string text)
    readonly property var colors: ThemeController.colors
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }
    color: colors.surface
    function focusSearch() { searchField.forceActiveFocus(); searchField.selectAll() }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 8
            Layout.preferredHeight: 52
            Label {
                text: t("aichatpage.chats")
                font.pixelSize: 16
                font.weight: Font.Medium
                color: colors.primary
            }
            Item { Layout.fillWidth: true }
            IconButton {
                objectName: "newFolderButton"
                iconName: "new_folder"; tip: t("aichatpage.new_folder")
                onClicked: newFolderDialog.get().openFor()
            }
            IconButton {
                objectName: "newChatButton"
                iconName: "add"; tint: colors.primary; tip: t("aichatpage.new_chat")
                onClicked: workspace.createNewNote()
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: colors.outlineVariant }

        TextField {
            id: searchField
            objectName: "searchField"
            Layout.fillWidth: true
            Layout.margins: 8
            placeholderText: t("aichatpage.searchplaceholder")
            Accessible.name: t("aichatpage.search")
            rightPadding: 40
            Keys.onReturnPressed: (event) => { workspace.performSearch(text); event.accepted = true }
            IconButton {
                objectName: "searchButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                iconName: workspace.isSearching ? "close" : "search"
                tip: workspace.isSearching ? t("aichatpage.clear_search") : t("aichatpage.search")
                iconSize: 18
                onClicked: {
                    if (workspace.isSearching) { searchField.text = ""; workspace.endSearch() }
                    else workspace.performSearch(searchField.text)
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true; Layout.preferredHeight: 2
            color: Qt.rgba(colors.onSurfaceVariant.r, colors.onSurfaceVariant.g, colors.onSurfaceVariant.b, 0.1)
        }
        Item { Layout.preferredHeight: 8 }

        ListView {
            id: tree
            objectName: "notesTree"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: workspace.notesModel
            reuseItems: true
            ScrollBar.vertical: QuietScrollBar {}
            // Keyboard: the arrows move through the rows, Right and Left open and close a
            // folder, Enter or Space opens the row, F2 renames, Delete deletes, and the Menu
            // key or Shift+F10 opens the row's menu.
            activeFocusOnTab: true
            keyNavigationEnabled: true
            highlightFollowsCurrentItem: false
            Accessible.role: Accessible.Tree
            Accessible.name: t("aichatpage.chats")
            function syncCurrent() {
                const r = workspace.notesModel.rowOf(workspace.selectedNoteId)
                if (r >= 0) currentIndex = r
            }
            onActiveFocusChanged: if (activeFocus && (currentIndex < 0 || !currentItem)) syncCurrent()
            onCountChanged: syncCurrent()
            Connections {
                target: workspace
                function onSelectionChanged() { tree.syncCurrent() }
                function onNotesChanged() { tree.syncCurrent() }
            }
            Keys.onPressed: (event) => {
                const row = tree.currentItem
                if (!row) return
                const menuKey = event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    workspace.selectNoteById(row.noteId)
                    if (row.isFolder) workspace.toggleFolder(row.noteId)
                } else if (event.key === Qt.Key_Right && row.isFolder && !row.expanded) {
                    workspace.toggleFolder(row.noteId)
                } else if (event.key === Qt.Key_Left && row.isFolder && row.expanded) {
                    workspace.toggleFolder(row.noteId)
                } else if (menuKey) {
                    contextMenu.openFor(row.noteId, row.title, row.isFolder, row, 24, row.height / 2)
                } else if (event.key === Qt.Key_F2) {
                    renameDialog.get().openFor(row.noteId, row.title)
                } else if (event.key === Qt.Key_Delete) {
                    deleteDialog.get().openFor(row.noteId)
                } else {
                    return
                }
                event.accepted = true
            }
            delegate: Item {
                id: row
                // A row kept for reuse after its note went is only left undrawn by the view:
                // hidden, it is out of the accessibility tree too, where it would still be read.
                property bool pooled: false
                visible: !pooled
                ListView.onPooled: pooled = true
                ListView.onReused: pooled = false
                Accessible.role: Accessible.TreeItem
                Accessible.name: displayTitle
                Accessible.description: isFolder ? t("aichatpage.folder") : t("aichatpage.chat")
                Accessible.selected: selected
                Accessible.focused: tree.activeFocus && ListView.isCurrentItem
                required property string noteId
                required property string title
                required property string displayTitle
                required property bool isFolder
                required property int indent
                required property bool expanded
                required property bool selected
                width: Math.min(tree.width, Math.max(250, tree.width))
                height: 40

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: (mouse) => {
                        if (mouse.button === Qt.RightButton) contextMenu.openFor(row.noteId, row.title, row.isFolder, row, mouse.x, mouse.y)
                        else workspace.selectNoteById(row.noteId)
                    }
                    onDoubleClicked: if (row.isFolder) workspace.toggleFolder(row.noteId)
                }
                // the indentation, then a folder's open/closed icon
                Item { id: indentBox; x: 0; width: row.indent; height: parent.height }
                IconButton {
                    visible: row.isFolder
                    anchors.left: indentBox.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 24; height: 24; padding: 0
                    iconSize: 20
                    iconName: row.expanded ? "folder_open" : "folder"
                    tip: row.expanded ? t("aichatpage.collapse_folder") : t("aichatpage.expand_folder")
                    focusPolicy: Qt.NoFocus // the tree's arrow keys open and close folders
                    tint: colors.onSurfaceVariant
                    onClicked: workspace.toggleFolder(row.noteId)
                }
                Rectangle {
                    anchors.left: indentBox.right
                    anchors.leftMargin: row.isFolder ? 26 : 0 // past the icon
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    height: 36
                    radius: 8
                    color: row.selected ? Qt.rgba(colors.primaryContainer.r, colors.primaryContainer.g, colors.primaryContainer.b, 0.5)
                                        : (hover.hovered ? Qt.rgba(colors.onSurface.r, colors.onSurface.g, colors.onSurface.b, 0.05) : "transparent")
                    // the keyboard's place in the tree
                    border.width: tree.activeFocus && row.ListView.isCurrentItem ? 2 : 0
                    border.color: colors.primary
                    HoverHandler { id: hover }
                    Label {
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        verticalAlignment: Text.AlignVCenter
                        text: row.displayTitle
                        textFormat: Text.PlainText // note titles are outside input
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: row.selected ? colors.primary : colors.onSurface
                        font.weight: row.isFolder ? Font.Medium : Font.Normal
                    }
                }
            }
        }
    }

    Menu {
        id: contextMenu
        property string noteId
        property string noteTitle
        property bool noteIsFolder
        // at the pointer, given by the row (the cursor's own position is not known everywhere)
        function openFor(id, title, isFolder, item, x, y) { noteId = id; noteTitle = title; noteIsFolder = isFolder; popup(item, x, y) }
        MenuItem { text: t("aichatpage.menu.rename"); Accessible.name: t("aichatpage.menu.rename"); icon.source: "icons/edit.svg"; onTriggered: renameDialog.get().openFor(contextMenu.noteId, contextMenu.noteTitle) }
        MenuItem { text: t("aichatpage.menu.duplicate"); Accessible.name: t("aichatpage.menu.duplicate"); icon.source: "icons/duplicate.svg"; onTriggered: workspace.duplicateNote(contextMenu.noteId) }
        MenuItem { text: t("aichatpage.menu.copy_to_folder"); Accessible.name: t("aichatpage.menu.copy_to_folder"); icon.source: "icons/copy.svg"; onTriggered: folderDialog.get().openFor(contextMenu.noteId, false) }
        MenuItem { text: t("aichatpage.menu.move_to_folder"); Accessible.name: t("aichatpage.menu.move_to_folder"); icon.source: "icons/move.svg"; onTriggered: folderDialog.get().openFor(contextMenu.noteId, true) }
        MenuSeparator {}
        // taking the chat out: its Markdown, a file (a folder's chats: one file each), paper
        MenuItem {
            objectName: "copyChatItem"
            text: t("aichatpage.menu.copy_chat"); Accessible.name: t("aichatpage.menu.copy_chat"); icon.source: "icons/markdown.svg"
            enabled: !contextMenu.noteIsFolder
            height: enabled ? implicitHeight : 0; visible: enabled
            onTriggered: chatExporter.copyChat(workspace.currentNotebookId, contextMenu.noteId)
        }
        MenuItem {
            objectName: "exportItem"
            text: t("aichatpage.menu.export"); Accessible.name: t("aichatpage.menu.export"); icon.source: "icons/export.svg"
            onTriggered: exportDialog.get().openFor(contextMenu.noteId)
        }
        MenuItem {
            objectName: "printItem"
            text: t("aichatpage.menu.print"); Accessible.name: t("aichatpage.menu.print"); icon.source: "icons/print.svg"
            enabled: !contextMenu.noteIsFolder && chatExporter.canPrint
            height: !contextMenu.noteIsFolder ? implicitHeight : 0; visible: !contextMenu.noteIsFolder
            onTriggered: chatExporter.printChat(workspace.currentNotebookId, contextMenu.noteId)
        }
        MenuSeparator {}
        MenuItem {
            text: t("aichatpage.menu.delete"); Accessible.name: t("aichatpage.menu.delete"); icon.source: "icons/trash.svg"; icon.color: colors.error
            Material.foreground: colors.error
            onTriggered: deleteDialog.get().openFor(contextMenu.noteId)
        }
    }

    ChatExportController {
        id: chatExporter
        objectName: "chatExporter"
        onNotice: (text) => sidebar.snack(text)
        onFailed: (body) => sidebar.notify(t("common.status.error"), body, true)
    }
    OnDemand {
        id: exportDialog
        sourceComponent: ExportDialog { exporter: chatExporter; workspace: sidebar.workspace }
    }
    OnDemand {
        id: renameDialog
        sourceComponent: RenameDialog { onAccepted: workspace.renameNote(noteId, newTitle) }
    }
    OnDemand {
        id: deleteDialog
        sourceComponent: ConfirmDialog {
            property string noteId
            function openFor(id) { noteId = id; open() }
            title: t("aichatpage.menu.delete_title")
            message: t("aichatpage.menu.delete_confirm")
            confirmText: t("common.actions.delete")
            onConfirmed: workspace.deleteNote(noteId)
        }
    }
    OnDemand {
        id: newFolderDialog
        sourceComponent: NewFolderDialog { workspace: sidebar.workspace }
    }
    OnDemand {
        id: folderDialog
        sourceComponent: FolderPickerDialog { workspace: sidebar.workspace }
    }
}
