import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Quorlin

// The conversation area: title bar, the messages of the selected chat and the input area.
Rectangle {
    id: pane
    required property var workspace
    signal snack(string text)
    readonly property var colors: ThemeController.colors
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }
    color: colors.surface
    function focusInput() { input.forceActiveFocus() }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // title bar
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            Item {
                id: titleRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                Label {
                    x: titleRow.width / 4
                    width: titleRow.width / 2
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: workspace.selectedTitle
                    textFormat: Text.PlainText // the title is the first question, outside input
                    font.pixelSize: 16; font.weight: Font.Medium
                    elide: Text.ElideRight; maximumLineCount: 1
                    color: colors.onSurface
                }
                Label {
                    x: titleRow.width * 3 / 4
                    width: titleRow.width / 4
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalAlignment: Text.AlignRight
                    text: workspace.lastUpdateText
                    font.pixelSize: 12
                    elide: Text.ElideLeft
                    color: colors.onSurfaceVariant
                }
            }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: colors.outlineVariant }
        }

        // messages
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                anchors.centerIn: parent
                visible: !workspace.hasChat
                text: t("aichatpage.select_chat")
                color: colors.onSurfaceVariant
            }
            Label {
                anchors.centerIn: parent
                visible: workspace.hasChat && workspace.messageCount === 0
                text: t("aichatpage.no_messages")
                color: colors.onSurfaceVariant
            }
            // One drag selects across messages and code frames; Ctrl+C copies its Markdown.
            MessageSelection {
                id: textSelection
                objectName: "textSelection"
                view: messages
                onStarted: workspace.allMessagesSelected = false
            }
            ListView {
                id: messages
                objectName: "messageList"
                anchors.fill: parent
                visible: workspace.hasChat && workspace.messageCount > 0
                clip: true
                model: workspace.messagesModel
                spacing: 4
                topMargin: 12
                bottomMargin: 12
                property int hoveredIndex: -1
                // Keyboard: the arrows, Home and End move through the messages; Ctrl+C copies
                // the current one (after Ctrl+A all of them, in order), Escape drops the
                // selection, Delete removes the current message with its pair, F2 edits the
                // current question.
                activeFocusOnTab: true
                keyNavigationEnabled: true
                highlightFollowsCurrentItem: false
                Accessible.role: Accessible.List
                Accessible.name: t("aichatpage.messages")
                onActiveFocusChanged: if (activeFocus && (currentIndex < 0 || currentIndex >= count)) currentIndex = count - 1
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Home) { currentIndex = 0; positionViewAtBeginning() }
                    else if (event.key === Qt.Key_End) { currentIndex = count - 1; showEnd() }
                    else if (event.matches(StandardKey.SelectAll)) workspace.allMessagesSelected = true
                    else if (event.key === Qt.Key_Escape && workspace.allMessagesSelected) workspace.allMessagesSelected = false
                    else if (event.matches(StandardKey.Copy) && workspace.allMessagesSelected) {
                        AppShell.copyText(workspace.allMessagesText()); pane.snack(t("aichatpage.chatbox.copied"))
                    } else if (event.matches(StandardKey.Copy) && currentIndex >= 0) {
                        AppShell.copyText(workspace.messageContent(currentIndex)); pane.snack(t("aichatpage.chatbox.copied"))
                    } else if (event.key === Qt.Key_F2 && currentItem && currentItem.isUser && !workspace.busy) {
                        currentItem.startEditing()
                    } else if (event.key === Qt.Key_Delete && currentIndex >= 0 && !workspace.busy) {
                        workspace.deleteMessagePair(currentIndex)
                    } else return
                    event.accepted = true
                }
                ScrollBar.vertical: QuietScrollBar { onPressedChanged: if (pressed) messages.stickToEnd = false }
                // a press anywhere in the messages ends a select-all
                PointHandler { onActiveChanged: if (active) workspace.allMessagesSelected = false }
                delegate: MessageItem {
                    onPictureOpened: (src) => attachmentViewer.show(AttachmentImages.full(src))
                    width: ListView.view.width
                    busy: workspace.busy
                    // the mouse over it, or the keyboard on it: its copy and delete actions show
                    hovered: messages.hoveredIndex === index || (messages.activeFocus && ListView.isCurrentItem)
                    focusRing: messages.activeFocus && ListView.isCurrentItem
                    selected: workspace.allMessagesSelected
                    onHoverChanged: (inside) => {
                        if (inside) messages.hoveredIndex = index
                        else if (messages.hoveredIndex === index) messages.hoveredIndex = -1
                    }
                    onCopyRequested: (text) => { AppShell.copyText(text); pane.snack(t("aichatpage.chatbox.copied")) }
                    onDeleteRequested: workspace.deleteMessagePair(index)
                    canRegenerate: !isUser && index === messages.count - 1 && index === workspace.lastAnswerRow()
                    onRegenerateRequested: workspace.regenerate(index)
                    onEditRequested: (text) => workspace.editQuestion(index, text)
                    onAlternativeRequested: (delta) => workspace.switchAlternative(index, delta)
                }
                Connections {
                    target: workspace
                    // at most once a frame while an answer streams: the timer is started,
                    // never pushed back, so the view keeps up with the stream
                    function onScrollToEndRequested() { if (!scrollTimer.running) scrollTimer.start() }
                    function onConversationOpened() { messages.stickToEnd = true; stickTimer.restart(); messages.showEnd() }
                    function onAllMessagesSelectedChanged() { if (workspace.allMessagesSelected) textSelection.clear() }
                }
                // A chat opens on its end. Its messages take their heights as they are built,
                // so the view follows the end until it settles or the user scrolls.
                property bool stickToEnd: true
                // The contentY that shows the last message above the bottom margin.
                function endY() { return Math.max(originY - topMargin, originY + contentHeight + bottomMargin - height) }
                // positionViewAtEnd builds the last delegates (their heights make the content's
                // real end known) but stops short of the bottom margin: the rest is added here.
                function showEnd() { positionViewAtEnd(); contentY = endY() }
                Component.onCompleted: { stickTimer.restart(); showEnd() }
                onVisibleChanged: if (visible && stickToEnd) { stickTimer.restart(); showEnd() }
                onCountChanged: if (stickToEnd) stickTimer.restart()
                // while the heights still change (messages being laid out) the end is kept
                onContentHeightChanged: if (stickToEnd) { stickTimer.restart(); Qt.callLater(messages.showEnd) }
                onMovementStarted: stickToEnd = false
                Timer { id: stickTimer; interval: 1000; onTriggered: messages.stickToEnd = false }
                Timer {
                    id: scrollTimer
                    interval: 16
                    onTriggered: {
                        const end = messages.endY()
                        if (scrollAnim.running || Math.abs(end - messages.contentY) < messages.height / 2) {
                            // a growing answer: follow its end in place rather than start
                            // the animation again for every few lines
                            scrollAnim.stop()
                            messages.contentY = end
                        } else {
                            scrollAnim.to = end
                            scrollAnim.start()
                        }
                    }
                }
                NumberAnimation { id: scrollAnim; target: messages; property: "contentY"; duration: 200; easing.type: Easing.InOutQuad }
            }
        }

        // input area
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: colors.outlineVariant }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8
            // files waiting to go with the next question
            Flow {
                objectName: "attachmentDraft"
                visible: workspace.attachments.count > 0 || workspace.attachments.preparing
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: workspace.attachments
                    AttachmentChip {
                        required property int index
                        required name
                        required isImage
                        required source
                        required detail
                        removable: true
                        onRemoveClicked: workspace.attachments.remove(index)
                        onOpened: (src) => attachmentViewer.show(AttachmentImages.full(src))
                    }
                }
                BusyIndicator {
                    visible: workspace.attachments.preparing
                    running: visible
                    width: 40; height: 40
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                IconButton {
                    objectName: "attachButton"
                    enabled: workspace.hasChat
                    iconName: "attach"
                    tip: t("aichatpage.attach.attach_files")
                    iconSize: 22
                    onClicked: attachDialog.get().open()
                }
                ScrollView {
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(480, Math.max(56, input.implicitHeight))
                    TextArea {
                        id: input
                        objectName: "messageInput"
                        enabled: workspace.hasChat
                        placeholderText: t("aichatpage.type_message")
                        wrapMode: TextEdit.Wrap
                        leftPadding: 16; rightPadding: 16
                        topPadding: 17; bottomPadding: 17
                        cursorDelegate: QuietCursor { editor: input; color: colors.primary }
                        background: Rectangle {
                            radius: 12
                            color: "transparent"
                            border.width: input.activeFocus ? 2 : 1
                            border.color: input.activeFocus ? colors.primary : colors.outline
                        }
                        // Tab and Shift+Tab leave the field (Tab would otherwise type a tab);
                        // Shift+Tab comes as Backtab from a keyboard, as Tab with Shift from others
                        function leave(forward) {
                            input.nextItemInFocusChain(forward).forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                        }
                        Keys.onTabPressed: (event) => { leave(!(event.modifiers & Qt.ShiftModifier)); event.accepted = true }
                        Keys.onBacktabPressed: (event) => { leave(false); event.accepted = true }
                        Accessible.name: t("aichatpage.type_message")
                        Keys.onPressed: (event) => {
                            // a picture on the clipboard is attached rather than pasted as text
                            if (event.matches(StandardKey.Paste)) {
                                event.accepted = workspace.attachments.pasteFromClipboard()
                                return
                            }
                            if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter) return
                            if (event.modifiers & Qt.ShiftModifier) {
                                input.remove(input.selectionStart, input.selectionEnd)
                                input.insert(input.cursorPosition, "\n")
                            } else {
                                workspace.sendMessage(input.text)
                            }
                            event.accepted = true
                        }
                        Connections {
                            target: workspace
                            function onClearInputRequested() { input.clear() }
                        }
                    }
                    // files dropped onto the input are attached
                    DropArea {
                        id: dropArea
                        anchors.fill: parent
                        enabled: workspace.hasChat
                        keys: ["text/uri-list"]
                        onDropped: (drop) => {
                            if (drop.hasUrls) {
                                workspace.attachments.addUrls(drop.urls)
                                drop.acceptProposedAction()
                            }
                        }
                        Rectangle {
                            anchors.fill: parent
                            visible: dropArea.containsDrag
                            radius: 12
                            color: Qt.rgba(colors.primary.r, colors.primary.g, colors.primary.b, 0.12)
                            border.width: 2
                            border.color: colors.primary
                            Label { anchors.centerIn: parent; text: t("aichatpage.attach.drop"); color: colors.primary }
                        }
                    }
                }
                IconButton {
                    objectName: "sendButton"
                    enabled: workspace.hasChat
                    iconName: workspace.busy ? "stop" : "send"
                    tip: workspace.busy ? t("aichatpage.stop") : t("aichatpage.send")
                    tint: workspace.busy ? colors.error : colors.primary
                    iconSize: 24
                    onClicked: workspace.clickOnSend(input.text)
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    Layout.preferredWidth: 240
                    Layout.preferredHeight: 40
                    radius: 8
                    color: colors.surfaceContainerLow
                    // the keyboard focus ring of the picker inside
                    border.color: modelPicker.visualFocus ? colors.primary : colors.outlineVariant
                    border.width: modelPicker.visualFocus ? 2 : 1
                    Label {
                        anchors.centerIn: parent
                        visible: workspace.models.length === 0
                        text: t("aichatpage.loading_models")
                        color: colors.onSurfaceVariant
                    }
                    ComboBox {
                        id: modelPicker
                        objectName: "modelPicker"
                        anchors.fill: parent
                        visible: workspace.models.length > 0
                        flat: true
                        model: workspace.models.concat([{ "id": "custom_model", "name": t("aichatpage.modelcustom") }])
                        textRole: "name"
                        valueRole: "id"
                        Accessible.name: t("aichatpage.model")
                        // the custom-model entry carries a sparkle in the primary colour
                        delegate: ItemDelegate {
                            required property var modelData
                            required property int index
                            width: modelPicker.popup.width
                            text: modelData.name
                            highlighted: modelPicker.highlightedIndex === index
                            contentItem: Label {
                                leftPadding: modelData.id === "custom_model" ? 28 : 0
                                text: modelData.name
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: ThemeController.colors.onSurface
                                IconImage {
                                    visible: modelData.id === "custom_model"
                                    anchors.verticalCenter: parent.verticalCenter
                                    source: "icons/sparkle.svg"
                                    sourceSize: Qt.size(20, 20)
                                    color: ThemeController.colors.primary
                                }
                            }
                        }
                        // computed from the lists themselves: the picker's own index lookup may
                        // still see the previous list when both change together
                        function indexFor(models, value) {
                            for (let i = 0; i < models.length; ++i)
                                if (models[i].id === value) return i
                            return 0
                        }
                        currentIndex: indexFor(workspace.models, workspace.pickerValue)
                        onActivated: (i) => {
                            workspace.pickModel(valueAt(i))
                            // a pick that is refused ("custom_model" opens the settings) shows the model in use again
                            currentIndex = Qt.binding(() => indexFor(workspace.models, workspace.pickerValue))
                        }
                    }
                }
                IconButton {
                    objectName: "promptsButton"
                    iconName: "bulb"
                    tip: t("aichatpage.prompt_library")
                    onClicked: AppShell.openPrompts()
                }
                Item { Layout.fillWidth: true }
                IconButton {
                    objectName: "clearButton"
                    iconName: "trash"
                    tip: t("aichatpage.clear_all_messages")
                    enabled: workspace.hasChat && !workspace.busy
                    onClicked: clearDialog.get().open()
                }
            }
        }
    }

    ImageViewer { id: attachmentViewer }

    OnDemand {
        id: attachDialog
        sourceComponent: FileDialog {
            title: t("aichatpage.attach.attach_files")
            fileMode: FileDialog.OpenFiles
            onAccepted: workspace.attachments.addUrls(selectedFiles)
        }
    }

    PromptSheet {
        onPromptUsed: (text) => workspace.sendPrompt(text)
    }

    OnDemand {
        id: clearDialog
        sourceComponent: ConfirmDialog {
            title: t("aichatpage.clear_all_messages")
            message: t("aichatpage.confirm_clear_all_messages")
            confirmText: t("common.actions.clean")
            onConfirmed: workspace.clearAllMessages()
        }
    }
}
