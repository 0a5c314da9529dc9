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
    property bool busy: false
    property bool hovered: false
    property bool focusRing: false
    property bool selected: false
    signal hoverChanged(bool inside)
    signal copyRequested(string text)
    signal deleteRequested()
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
                    BusyIndicator { Layout.preferredWidth: 12; Layout.preferredHeight: 12; padding: 0; running: item.typing }
                    Label { text: t("aichatpage.chatbox.typing"); font.pixelSize: 11; color: colors.onPrimaryContainer }
                }
            }
        }
        // The text's document takes tens of milliseconds to build for a long answer: it is
        // built in the background, so a chat's first frame comes at once and each message
        // fills in when its text is ready, keeping about that height until then.
        Loader {
            id: textLoader
            objectName: "messageTextLoader"
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.preferredHeight: status === Loader.Ready ? -1 : Math.ceil(content.length / 90) * 22
            asynchronous: true
            sourceComponent: MessageText { markdown: item.content }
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
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 28
            Rectangle {
                visible: item.hovered && !item.busy
                x: 32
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
                    // message with Ctrl+C and Delete, and Tab goes on to the input
                    IconButton { focusPolicy: Qt.NoFocus; iconName: "copy"; iconSize: 16; implicitHeight: 28; implicitWidth: 28; padding: 4; tip: t("aichatpage.chatbox.copymessage"); onClicked: item.copyRequested(item.content) }
                    IconButton { focusPolicy: Qt.NoFocus; iconName: "trash"; iconSize: 16; implicitHeight: 28; implicitWidth: 28; padding: 4; tint: colors.error; tip: t("aichatpage.chatbox.delete"); onClicked: item.deleteRequested() }
                }
            }
        }
    }
}
