import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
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
    // the content is 300 × 200
    contentItem: ColumnLayout {
        implicitWidth: 300
        implicitHeight: 200
        spacing: 0
        LabeledField {
            id: nameField
            objectName: "folderNameField"
            Layout.fillWidth: true
            label: t("aichatpage.folder_name")
            onAccepted: dlg.accept()
        }
        Label { text: t("aichatpage.select_parent_folder"); font.bold: true; Layout.topMargin: 16 }
        ComboBox {
            id: picker
            objectName: "parentPicker"
            Layout.fillWidth: true
            Layout.topMargin: 8
            Accessible.name: t("aichatpage.select_parent_folder")
            model: dlg.parents
            textRole: "title"
            valueRole: "id"
            // each choice with its folder icon
            delegate: ItemDelegate {
                required property var modelData
                required property int index
                width: picker.width
                text: modelData.title
                icon.source: "icons/folder.svg"
                icon.color: ThemeController.colors.onSurfaceVariant
                highlighted: picker.highlightedIndex === index
            }
            contentItem: Row {
                leftPadding: 12
                spacing: 8
                IconImage {
                    anchors.verticalCenter: parent.verticalCenter
                    source: "icons/folder.svg"
                    sourceSize: Qt.size(20, 20)
                    color: ThemeController.colors.onSurfaceVariant
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    width: picker.width - 12 - 20 - 8 - picker.indicator.width
                    elide: Text.ElideRight
                    text: picker.displayText
                }
            }
        }
        Item { Layout.fillHeight: true }
    }
    footer: DialogButtonBox {
        AppButton { kind: "dialog"; text: t("common.actions.cancel"); DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        AppButton { kind: "dialog"; text: t("aichatpage.create"); DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
    }
    onAccepted: workspace.createFolder(nameField.text, picker.currentValue === undefined ? "0" : picker.currentValue)
}
