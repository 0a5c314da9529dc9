import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorlin

// One attached file: a picture's thumbnail or a file chip with its name; a remove button
// while the question is still being written. Clicking a picture opens it.
Rectangle {
    id: chip
    property string name
    property bool isImage
    property string source
    property string detail
    property bool removable: false
    signal removeClicked()
    signal opened(string source)

    readonly property var colors: ThemeController.colors
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }

    implicitWidth: isImage ? 72 : Math.min(240, fileRow.implicitWidth + 16)
    implicitHeight: isImage ? 72 : 40
    radius: 8
    color: colors.surfaceContainerHigh
    border.width: 1
    border.color: colors.outlineVariant
    clip: true
    Accessible.name: name

    MarkdownImageItem {
        objectName: "attachmentThumbnail"
        visible: chip.isImage
        anchors.fill: parent
        anchors.margins: 2
        source: chip.isImage ? chip.source : ""
    }
    MouseArea {
        visible: chip.isImage
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        Accessible.name: chip.t("aichatpage.attach.open_picture")
        onClicked: chip.opened(chip.source)
    }
    RowLayout {
        id: fileRow
        visible: !chip.isImage
        anchors.verticalCenter: parent.verticalCenter
        x: 8
        width: chip.width - 16
        spacing: 6
        IconImage { source: "icons/file.svg"; sourceSize: Qt.size(18, 18); color: chip.colors.primary }
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Label {
                Layout.fillWidth: true
                Layout.rightMargin: chip.removable ? 18 : 0
                text: chip.name
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.pixelSize: 12
                color: chip.colors.onSurface
            }
            Label {
                visible: chip.detail.length > 0
                text: chip.detail
                font.pixelSize: 10
                color: chip.colors.onSurfaceVariant
            }
        }
    }
    RoundButton {
        objectName: "removeAttachment"
        visible: chip.removable
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 2
        width: 20; height: 20
        padding: 3
        icon.source: "icons/close.svg"
        icon.width: 12; icon.height: 12
        icon.color: chip.colors.onSurface
        background: Rectangle { radius: 10; color: chip.colors.surfaceContainerHighest; opacity: 0.9 }
        Accessible.name: { TranslationController.revision; return TranslationController.translateParams("aichatpage.attach.remove", { name: chip.name }) }
        onClicked: chip.removeClicked()
    }
}
