import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

AppDialog {
    id: dlg
    required property var workspace
    property var parents: []
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }
    function openFor() {
        if (workspace.currentNotebookId.length === 0) return
        parents = workspace.newFolderParents()
        picker.currentIndex = parents.length > 1 ? 1 : 0
        nameField.text = t("aichatpage.new_folder")
        open()
        nameField.forceActiveFocus()
        nameField.selectAll()
    }
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    title: t("aichatpage.create_new_folder")
    width: 360
    contentItem: ColumnLayout {
        spacing: 8
        TextField {
            id: nameField
            Layout.fillWidth: true
            placeholderText: t("aichatpage.folder_name")
            onAccepted: dlg.accept()
        }
        Label { text: t("aichatpage.select_parent_folder"); font.bold: true; Layout.topMargin: 8 }
        ComboBox {
            id: picker
            Layout.fillWidth: true
            model: dlg.parents
            textRole: "title"
            valueRole: "id"
        }
    }
    footer: DialogButtonBox {
        AppButton { kind: "dialog"; text: t("common.actions.cancel"); DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        AppButton { kind: "dialog"; text: t("aichatpage.create"); DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
    }
    onAccepted: workspace.createFolder(nameField.text, picker.currentValue === undefined ? "0" : picker.currentValue)
}
