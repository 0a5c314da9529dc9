import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// "Move to Folder" / "Copy to Folder": the root entry and the tree of folders that may
// receive the row.
AppDialog {
    id: dlg
    required property var workspace
    property string noteId
    property bool moving: true
    readonly property var colors: ThemeController.colors
    readonly property var picker: workspace.folderPicker
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }
    function openFor(id, move) {
        noteId = id
        moving = move
        if (workspace.prepareFolderPicker(id)) open()
    }
    function highlight(on) { return on ? Qt.rgba(colors.primaryContainer.r, colors.primaryContainer.g, colors.primaryContainer.b, 0.5) : "transparent" }
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    title: moving ? "Move to Folder" : "Copy to Folder"
    contentItem: Item {
        implicitWidth: 400
        implicitHeight: 500
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                radius: 8
                color: dlg.highlight(picker.chosenId === "root")
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    Image { source: "icons/folder.svg"; sourceSize: Qt.size(20, 20) }
                    Label { text: "Root Folder"; font.bold: true; color: picker.chosenId === "root" ? colors.primary : colors.onSurface; Layout.fillWidth: true }
                }
                MouseArea { anchors.fill: parent; onClicked: picker.choose("root") }
            }
            MenuSeparator { Layout.fillWidth: true }
            ListView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: picker
                delegate: Item {
                    id: frow
                    required property string folderId
                    required property string title
                    required property int indent
                    required property bool open
                    required property bool hasChildren
                    required property bool chosen
                    width: ListView.view.width
                    height: 40
                    IconButton {
                        x: frow.indent
                        anchors.verticalCenter: parent.verticalCenter
                        width: 24; height: 24; padding: 0; iconSize: 20
                        iconName: frow.open ? "folder_open" : "folder"
                        tip: frow.open ? t("aichatpage.collapse_folder") : t("aichatpage.expand_folder")
                        onClicked: picker.toggle(frow.folderId)
                    }
                    Rectangle {
                        x: frow.indent + 28 // past the icon
                        width: parent.width - x
                        height: 40
                        radius: 8
                        color: dlg.highlight(frow.chosen)
                        Label {
                            anchors.fill: parent; anchors.leftMargin: 8
                            verticalAlignment: Text.AlignVCenter
                            text: frow.title; textFormat: Text.PlainText; elide: Text.ElideRight
                            color: frow.chosen ? colors.primary : colors.onSurface
                        }
                        MouseArea { anchors.fill: parent; onClicked: picker.choose(frow.folderId) }
                    }
                }
                Label {
                    anchors.centerIn: parent
                    visible: picker.empty
                    text: "No folders available. Create a folder first."
                    font.italic: true
                    color: colors.onSurfaceVariant
                }
            }
        }
    }
    footer: DialogButtonBox {
        AppButton { kind: "dialog"; text: t("common.actions.cancel"); onClicked: dlg.close() }
        AppButton {
            kind: "dialog"
            text: dlg.moving ? "Move" : "Copy"
            enabled: picker.chosenId.length > 0
            onClicked: {
                const ok = dlg.moving ? workspace.moveNote(dlg.noteId, picker.chosenId)
                                      : workspace.copyNote(dlg.noteId, picker.chosenId)
                if (ok) dlg.close()
            }
        }
    }
}
