import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorlin

// One message: avatar, name line (with the typing badge), the text, and the hover actions.
Item {
    id: item
    required property int index
    required property string role
    required property string content
    required property bool isUser
    required property string name
    required property bool typing
    required property bool interrupted
    required property string reasoning
    required property int reasoningMs
    required property var usage
    required property int alternative
    required property int alternativeCount
    required property var attachments
    property bool busy: false
    // the last answer offers to be asked again
    property bool canRegenerate: false
    property bool editing: false
    property bool reasoningOpen: false
    property bool hovered: false
    property bool focusRing: false
    property bool selected: false
    signal hoverChanged(bool inside)
    signal copyRequested(string text)
    signal deleteRequested()
    signal regenerateRequested()
    signal editRequested(string text)
    // the question's text in its editor, the keyboard in it (the edit button and F2 in the list)
    function startEditing() { editArea.text = item.content; item.editing = true; editArea.forceActiveFocus() }
    function sendEdit() { item.editing = false; item.editRequested(editArea.text) }
    signal pictureOpened(string source)
    signal alternativeRequested(int delta)
    readonly property var colors: ThemeController.colors
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }

    implicitHeight: column.implicitHeight + 8
    // a screen reader reads who wrote the message, then the message
    Accessible.role: Accessible.ListItem
    Accessible.name: name + ": " + content

    HoverHandler { onHoveredChanged: item.hoverChanged(hovered) }
    Rectangle {
        objectName: "messageSelection"
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        radius: 8
        visible: item.selected
        color: Qt.rgba(colors.primary.r, colors.primary.g, colors.primary.b, 0.12)
    }
    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        radius: 8
        color: "transparent"
        border.width: 2
        border.color: colors.primary
        visible: item.focusRing
    }

    ColumnLayout {
        id: column
        x: 16
        width: parent.width - 32
        spacing: 6
        RowLayout {
            spacing: 8
            Rectangle {
                Layout.preferredWidth: 24; Layout.preferredHeight: 24
                radius: 6
                color: item.isUser ? colors.userAvatarFill : colors.modelAvatarFill
                IconImage {
                    anchors.centerIn: parent
                    source: item.isUser ? "icons/person.svg" : "icons/robot.svg"
                    sourceSize: Qt.size(16, 16)
                    color: item.isUser ? colors.userAvatarInk : colors.modelAvatarInk
                }
            }
            Label { text: item.name; textFormat: Text.PlainText; font.bold: true; color: colors.onSurface }
            Rectangle {
                visible: item.typing
                radius: 10
                color: colors.primaryContainer
                implicitWidth: typingRow.implicitWidth + 12
                implicitHeight: 20
                RowLayout {
                    id: typingRow
                    anchors.centerIn: parent
                    spacing: 4
                    // turns only until the first piece: later the text itself shows progress,
                    // and an animation would redraw the window every frame of the stream
                    BusyIndicator { objectName: "typingIndicator"; Layout.preferredWidth: 12; Layout.preferredHeight: 12; padding: 0
                        running: item.typing && item.content.length === 0; visible: running }
                    Label { text: t("aichatpage.chatbox.typing"); font.pixelSize: 11; color: colors.onPrimaryContainer }
                }
            }
        }
        // The model's reasoning: folded to one line ("Thought for N s") above the answer.
        ColumnLayout {
            objectName: "reasoningSection"
            visible: item.reasoning.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 32
            spacing: 4
            AbstractButton {
                id: reasoningToggle
                objectName: "reasoningToggle"
                implicitWidth: toggleRow.implicitWidth + 8
                implicitHeight: 26
                onClicked: item.reasoningOpen = !item.reasoningOpen
                Accessible.name: reasoningLabel.text
                contentItem: RowLayout {
                    id: toggleRow
                    spacing: 4
                    IconImage {
                        source: item.reasoningOpen ? "icons/chevron_down.svg" : "icons/chevron_right.svg"
                        sourceSize: Qt.size(14, 14)
                        color: colors.onSurfaceVariant
                    }
                    Label {
                        id: reasoningLabel
                        text: { TranslationController.revision; return item.reasoningMs < 0 ? t("aichatpage.chatbox.thinking")
                            : TranslationController.translateParams("aichatpage.chatbox.thought_for", { seconds: Math.max(1, Math.round(item.reasoningMs / 1000)) }) }
                        color: colors.onSurfaceVariant
                        font.italic: true
                    }
                }
                background: Rectangle { radius: 6; color: reasoningToggle.hovered ? colors.surfaceContainerHigh : "transparent" }
            }
            Rectangle {
                visible: item.reasoningOpen
                Layout.fillWidth: true
                implicitHeight: reasoningText.implicitHeight + 16
                color: "transparent"
                Rectangle { width: 2; height: parent.height; color: colors.outlineVariant }
                Label {
                    id: reasoningText
                    objectName: "reasoningText"
                    x: 12; y: 8
                    width: parent.width - 12
                    text: item.reasoning
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: colors.onSurfaceVariant
                }
            }
        }
        // the question's pictures and files
        Flow {
            objectName: "messageAttachments"
            visible: item.attachments.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 32
            spacing: 8
            Repeater {
                model: item.attachments
                AttachmentChip {
                    required property var modelData
                    name: modelData.name
                    isImage: modelData.isImage
                    source: modelData.source
                    onOpened: (src) => item.pictureOpened(src)
                }
            }
        }
        // The text: a long answer is laid out a few blocks a frame, keeping a guessed height
        // for the rest until then.
        MessageText {
            objectName: "messageText"
            visible: !item.editing
            Layout.fillWidth: true
            Layout.leftMargin: 32
            markdown: item.content
        }
        // Editing a question: the text goes as a new alternative of it.
        ColumnLayout {
            visible: item.editing
            Layout.fillWidth: true
            Layout.leftMargin: 32
            spacing: 6
            TextArea {
                id: editArea
                objectName: "editArea"
                Layout.fillWidth: true
                wrapMode: TextEdit.Wrap
                Accessible.name: t("aichatpage.chatbox.edit")
                Keys.onEscapePressed: item.editing = false
                // Enter starts a new line as in the input's Shift+Enter; Ctrl+Enter sends
                Keys.onPressed: (event) => {
                    if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && (event.modifiers & Qt.ControlModifier)) {
                        item.sendEdit(); event.accepted = true
                    }
                }
            }
            RowLayout {
                spacing: 8
                AppButton { objectName: "editSend"; text: t("aichatpage.send"); onClicked: item.sendEdit() }
                AppButton { text: t("common.actions.cancel"); kind: "text"; onClicked: item.editing = false }
            }
        }
        // An answer cut short (the program stopped while it arrived): said in the failure style.
        Rectangle {
            objectName: "answerInterrupted"
            visible: item.interrupted
            Layout.leftMargin: 32
            radius: 6
            color: colors.errorContainer
            implicitWidth: interruptedLabel.implicitWidth + 16
            implicitHeight: interruptedLabel.implicitHeight + 8
            Label {
                id: interruptedLabel
                anchors.centerIn: parent
                text: t("aichatpage.chatbox.interrupted")
                color: colors.onErrorContainer
            }
        }
        Rectangle {
            visible: item.typing
            Layout.leftMargin: 32
            Layout.preferredWidth: 100
            Layout.preferredHeight: 2
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: colors.primary }
                GradientStop { position: 1; color: Qt.rgba(colors.primary.r, colors.primary.g, colors.primary.b, 0.2) }
            }
        }
        // The quiet line under an answer: what it cost and how fast it came, on hover.
        Label {
            objectName: "usageLine"
            Layout.leftMargin: 32
            visible: !item.isUser && item.hovered && text.length > 0
            text: { TranslationController.revision; return item.ListView.view ? item.ListView.view.model.usageLine(item.usage) : "" }
            font.pixelSize: 11
            color: colors.onSurfaceVariant
            opacity: 0.8
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 28
            // "‹ 2/3 ›": the alternatives of this message; always shown where there are some
            RowLayout {
                id: switcher
                objectName: "alternativeSwitcher"
                visible: item.alternativeCount > 1
                x: 32
                height: 28
                spacing: 0
                IconButton { objectName: "previousAlternative"; iconName: "chevron_left"; iconSize: 14; implicitHeight: 28; implicitWidth: 24; padding: 4
                    enabled: !item.busy && item.alternative > 0; tip: t("aichatpage.chatbox.previous"); onClicked: item.alternativeRequested(-1) }
                Label { objectName: "alternativeLabel"; text: (item.alternative + 1) + "/" + item.alternativeCount; color: colors.onSurfaceVariant; font.pixelSize: 12 }
                IconButton { objectName: "nextAlternative"; iconName: "chevron_right"; iconSize: 14; implicitHeight: 28; implicitWidth: 24; padding: 4
                    enabled: !item.busy && item.alternative < item.alternativeCount - 1; tip: t("aichatpage.chatbox.next"); onClicked: item.alternativeRequested(1) }
            }
            Rectangle {
                visible: item.hovered && !item.busy
                x: switcher.visible ? 32 + switcher.implicitWidth + 8 : 32
                height: 28
                width: actions.implicitWidth + 8
                radius: 8
                color: colors.surfaceContainerHighest
                // its shadow: a soft edge below and to the sides
                Rectangle {
                    z: -1
                    anchors.fill: parent
                    anchors.topMargin: 1
                    anchors.bottomMargin: -2
                    anchors.leftMargin: -1
                    anchors.rightMargin: -1
                    radius: parent.radius + 1
                    color: Qt.rgba(colors.shadow.r, colors.shadow.g, colors.shadow.b, 0.18)
                }
                RowLayout {
                    id: actions
                    anchors.centerIn: parent
                    spacing: 0
                    // for the pointer: the keyboard copies and deletes the list's current
                    // message with Ctrl+C and Delete, edits a question with F2, regenerates with Ctrl+R,
                    // and Tab goes on to the input
                    IconButton { focusPolicy: Qt.NoFocus; iconName: "copy"; iconSize: 16; implicitHeight: 28; implicitWidth: 28; padding: 4; tip: t("aichatpage.chatbox.copymessage"); onClicked: item.copyRequested(item.content) }
                    IconButton { focusPolicy: Qt.NoFocus; objectName: "editButton"; visible: item.isUser; iconName: "edit"; iconSize: 16; implicitHeight: 28; implicitWidth: 28; padding: 4; tip: t("aichatpage.chatbox.edit")
                        onClicked: item.startEditing() }
                    IconButton { focusPolicy: Qt.NoFocus; objectName: "regenerateButton"; visible: item.canRegenerate; iconName: "refresh"; iconSize: 16; implicitHeight: 28; implicitWidth: 28; padding: 4; tip: t("aichatpage.chatbox.regenerate"); onClicked: item.regenerateRequested() }
                    IconButton { focusPolicy: Qt.NoFocus; iconName: "trash"; iconSize: 16; implicitHeight: 28; implicitWidth: 28; padding: 4; tint: colors.error; tip: t("aichatpage.chatbox.delete"); onClicked: item.deleteRequested() }
                }
            }
        }
    }
}
