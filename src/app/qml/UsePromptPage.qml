import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorlin

// The prompt picker shown in the chat's bottom sheet: a two-column grid of prompt cards,
// each with "use" (sends it into the chat and closes the sheet) and "copy".
Item {
    id: page
    readonly property var colors: ThemeController.colors
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }

    // the text of the chosen prompt; the sheet sends it and closes
    signal promptUsed(string text)
    signal closeRequested()

    PromptsController { id: ctrl; picker: true }
    Component.onCompleted: ctrl.load()

    function usePrompt(text) { page.promptUsed(text); page.closeRequested() }
    function copyPrompt(text) { AppShell.copyText(text); toast.showPlain(t("settings.prompts.copied_to_clipboard")) }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // title bar
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            Layout.leftMargin: 20
            Layout.rightMargin: 12
            Label {
                Layout.fillWidth: true
                text: t("settings.prompts.use_prompt")
                font.pixelSize: 18
                font.bold: true
                color: colors.onSurface
            }
            IconButton {
                objectName: "addPromptButton"
                iconName: "add"
                tip: t("settings.prompts.add_prompt")
                onClicked: AppShell.openSettings(2)
            }
            IconButton {
                iconName: "close"
                tip: t("common.actions.close")
                onClicked: page.closeRequested()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator { anchors.centerIn: parent; running: ctrl.isLoading; visible: running }

            GridView {
                id: grid
                objectName: "promptGrid"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 4
                anchors.bottomMargin: 16
                visible: !ctrl.isLoading
                clip: true
                model: ctrl.prompts
                readonly property real spacing: 12
                cellWidth: Math.floor((width - 12) / 2)
                cellHeight: (cellWidth - spacing) / 1.5 + spacing
                ScrollBar.vertical: QuietScrollBar {}
                delegate: Item {
                    id: cell
                    required property var modelData
                    width: grid.cellWidth
                    height: grid.cellHeight
                    Rectangle {
                        anchors.fill: parent
                        anchors.rightMargin: grid.spacing
                        anchors.bottomMargin: grid.spacing
                        radius: 12
                        color: colors.surfaceContainerLow
                        border.color: colors.outlineVariant
                        ColumnLayout {
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 6
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                Label {
                                    Layout.fillWidth: cell.modelData.isDefault ? false : true
                                    Layout.maximumWidth: parent.width - 90
                                    text: cell.modelData.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font.bold: true
                                    color: colors.onSurface
                                }
                                Label {
                                    visible: cell.modelData.isDefault
                                    Layout.fillWidth: true
                                    text: t("settings.prompts.default")
                                    font.pixelSize: 11
                                    color: colors.onSurfaceVariant
                                }
                                IconButton {
                                    iconName: "send"; iconSize: 18
                                    tint: colors.primary
                                    tip: t("settings.prompts.use")
                                    onClicked: page.usePrompt(cell.modelData.content)
                                }
                                IconButton {
                                    iconName: "copy"; iconSize: 18
                                    tip: t("settings.prompts.copy")
                                    onClicked: page.copyPrompt(cell.modelData.content)
                                }
                            }
                            Rectangle { Layout.fillWidth: true; height: 1; color: colors.outlineVariant }
                            Label {
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                text: cell.modelData.content
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                maximumLineCount: 10
                                elide: Text.ElideRight
                                verticalAlignment: Text.AlignTop
                                color: colors.onSurfaceVariant
                                clip: true
                            }
                        }
                    }
                }
            }
        }
    }

    Toast { id: toast }
}
