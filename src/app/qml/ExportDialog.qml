import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Quorlin

// Exports a chat, or every chat below a folder, as Markdown, HTML or PDF: the format, and the
// file (or for a folder the directory) to write, typed or picked in the platform's dialog.
AppDialog {
    id: dlg
    objectName: "exportDialog"
    required property var exporter
    required property var workspace
    property string noteId
    property bool folder: false
    property string format: "md"
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }
    function openFor(id) {
        noteId = id
        folder = exporter.isFolder(workspace.currentNotebookId, id)
        format = "md"
        pathField.text = exporter.defaultTarget(workspace.currentNotebookId, id, format)
        open()
        pathField.forceActiveFocus()
    }
    function pick(f) {
        format = f
        if (!folder) pathField.text = exporter.withFormat(pathField.text, f)
    }
    width: 460
    title: t("aichatpage.export.title")

    contentItem: ColumnLayout {
        spacing: 4
        Label { text: t("aichatpage.export.format"); font.bold: true; color: dlg.colors.dialogTextInk }
        ButtonGroup { id: formats }
        RadioButton {
            objectName: "formatMd"; ButtonGroup.group: formats
            text: t("aichatpage.export.markdown"); checked: dlg.format === "md"
            onClicked: dlg.pick("md")
        }
        RadioButton {
            objectName: "formatHtml"; ButtonGroup.group: formats
            text: t("aichatpage.export.html"); checked: dlg.format === "html"
            onClicked: dlg.pick("html")
        }
        RadioButton {
            objectName: "formatPdf"; ButtonGroup.group: formats
            text: t("aichatpage.export.pdf"); checked: dlg.format === "pdf"
            onClicked: dlg.pick("pdf")
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8
            LabeledField {
                id: pathField
                objectName: "exportPathField"
                Layout.fillWidth: true
                label: dlg.folder ? t("aichatpage.export.folder") : t("aichatpage.export.file")
                onAccepted: dlg.accept()
            }
            AppButton {
                objectName: "choosePathButton"
                kind: "dialog"
                Layout.alignment: Qt.AlignBottom
                text: t("aichatpage.export.choose")
                onClicked: dlg.folder ? folderPicker.get().open() : filePicker.get().open()
            }
        }
    }
    footer: DialogButtonBox {
        AppButton { kind: "dialog"; text: t("common.actions.cancel"); DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        AppButton {
            objectName: "confirmExportButton"
            kind: "dialog"; text: t("aichatpage.export.export"); DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            enabled: pathField.text.length > 0 && !dlg.exporter.busy
        }
    }
    onAccepted: exporter.exportNote(workspace.currentNotebookId, noteId, format, pathField.text)

    OnDemand {
        id: filePicker
        sourceComponent: FileDialog {
            title: t("aichatpage.export.title")
            fileMode: FileDialog.SaveFile
            selectedFile: dlg.exporter.fileUrl(pathField.text)
            onAccepted: pathField.text = dlg.exporter.withFormat(selectedFile.toString(), dlg.format)
        }
    }
    OnDemand {
        id: folderPicker
        sourceComponent: FolderDialog {
            title: t("aichatpage.export.title")
            currentFolder: dlg.exporter.fileUrl(pathField.text)
            onAccepted: pathField.text = dlg.exporter.withFormat(selectedFolder.toString(), "")
        }
    }
}
