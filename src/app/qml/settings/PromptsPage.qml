import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorlin

// The prompt editor: the list of prompts on the left, the title and text of the selected
// (or new) prompt on the right.
Item {
    id: page
    anchors.fill: parent
    readonly property var colors: ThemeController.colors
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }

    PromptsController {
        id: ctrl
        picker: false
        onSnack: (text) => toast.showPlain(text)
        onDeleteRequested: (index) => { deleteDialog.index = index; deleteDialog.open() }
    }
    Component.onCompleted: ctrl.load()

    BusyIndicator {
        anchors.centerIn: parent
        running: ctrl.isLoading
        visible: running
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16
        visible: !ctrl.isLoading

        ColumnLayout {
            Layout.preferredWidth: 200
            Layout.maximumWidth: 200
            Layout.fillHeight: true
            spacing: 8

            Label {
                text: t("settings.prompts.list_title")
                font.pixelSize: 16
                font.bold: true
                color: colors.onSurface
            }
            ListView {
                id: list
                objectName: "promptList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 2
                model: ctrl.prompts
                ScrollBar.vertical: ScrollBar {}
                delegate: ItemDelegate {
                    id: entry
                    required property var modelData
                    required property int index
                    readonly property bool selected: index === ctrl.selectedIndex
                    width: ListView.view.width
                    height: Math.max(52, implicitHeight)
                    leftPadding: 10
                    rightPadding: 2
                    background: Rectangle {
                        radius: 8
                        color: entry.selected ? Qt.rgba(colors.primaryContainer.r, colors.primaryContainer.g,
                                                        colors.primaryContainer.b, 0.4)
                                              : (entry.hovered ? Qt.rgba(colors.onSurface.r, colors.onSurface.g,
                                                                         colors.onSurface.b, 0.05) : "transparent")
                    }
                    contentItem: RowLayout {
                        spacing: 4
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Label {
                                Layout.fillWidth: true
                                text: entry.modelData.title
                                textFormat: Text.PlainText
                                // two lines before a long title is cut: translated names fit whole
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                font.bold: entry.selected
                                color: colors.onSurface
                            }
                            Label {
                                visible: entry.modelData.isDefault
                                text: t("settings.prompts.default")
                                font.pixelSize: 11
                                color: colors.onSurfaceVariant
                            }
                        }
                        IconButton {
                            iconName: "trash"
                            iconSize: 18
                            tint: entry.modelData.isDefault
                                  ? Qt.rgba(colors.onSurfaceVariant.r, colors.onSurfaceVariant.g, colors.onSurfaceVariant.b, 0.4)
                                  : colors.error
                            enabled: !entry.modelData.isDefault
                            icon.color: tint
                            tip: t("settings.prompts.delete_button")
                            onClicked: ctrl.deletePrompt(entry.index)
                        }
                    }
                    onClicked: ctrl.selectPrompt(index)
                }
            }
            AppButton {
                kind: "tonal"
                Layout.fillWidth: true
                text: t("settings.prompts.create_new")
                icon.source: "../icons/add.svg"
                onClicked: ctrl.createNewPrompt()
            }
        }

        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            color: colors.outlineVariant
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12

            Label {
                text: ctrl.selectedIndex === -1 ? t("settings.prompts.create_new") : t("settings.prompts.edit")
                font.pixelSize: 16
                font.bold: true
                color: colors.onSurface
            }
            // labels that stay above the fields once they hold text
            Label { text: t("settings.prompts.title_label"); font.pixelSize: 12; color: titleField.activeFocus ? colors.primary : colors.onSurfaceVariant }
            TextField {
                id: titleField
                objectName: "titleField"
                Layout.fillWidth: true
                Accessible.name: t("settings.prompts.title_label")
                placeholderText: t("settings.prompts.title_label")
                text: ctrl.title
                onTextEdited: ctrl.title = text
            }
            Label { text: t("settings.prompts.content_label"); font.pixelSize: 12; color: contentField.activeFocus ? colors.primary : colors.onSurfaceVariant }
            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                TextArea {
                    id: contentField
                    objectName: "contentField"
                    Accessible.name: t("settings.prompts.content_label")
                    placeholderText: t("settings.prompts.content_label")
                    wrapMode: TextEdit.Wrap
                    verticalAlignment: TextEdit.AlignTop
                    text: ctrl.content
                    onTextChanged: if (activeFocus) ctrl.content = text
                }
            }
            AppButton {
                kind: "filled"
                Layout.alignment: Qt.AlignRight
                text: t("settings.prompts.save")
                onClicked: { ctrl.content = contentField.text; ctrl.savePrompt() }
            }
        }
    }

    AppDialog {
        id: deleteDialog
        property int index: -1
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 400
        title: t("settings.prompts.delete_confirm_title")
        contentItem: Label {
            text: deleteDialog.index >= 0 ? ctrl.deleteMessage(deleteDialog.index) : ""
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            AppButton { kind: "dialog"; text: t("settings.prompts.cancel_button"); DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            AppButton {
                kind: "dialogDanger"
                text: t("settings.prompts.delete_button")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: ctrl.confirmDelete(index)
    }

    Toast { id: toast }
}
