import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// A text field with its label above it, which stays when the field holds text (the style's
// own fields lose their placeholder then), and an error line below when there is one. The
// label is also the field's name for screen readers.
FocusScope {
    id: root
    property string label
    property string error
    property alias text: input.text
    property alias echoMode: input.echoMode
    property alias placeholderText: input.placeholderText
    property alias inputMethodHints: input.inputMethodHints
    property alias field: input
    property alias leftPadding: input.leftPadding
    property alias rightPadding: input.rightPadding
    signal accepted()
    function selectAll() { input.selectAll() }
    function clear() { input.text = ""; error = "" }
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight
    Layout.fillWidth: true

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 2
        Label {
            visible: root.label.length > 0
            text: root.label
            font.pixelSize: 12
            color: input.activeFocus ? ThemeController.colors.primary : ThemeController.colors.onSurfaceVariant
        }
        TextField {
            id: input
            focus: true
            Layout.fillWidth: true
            topPadding: 8
            bottomPadding: 8
            Accessible.name: root.label
            Accessible.description: root.error
            onAccepted: root.accepted()
        }
        Label {
            visible: root.error.length > 0
            Layout.fillWidth: true
            text: root.error
            wrapMode: Text.Wrap
            color: ThemeController.colors.error
            font.pixelSize: 12
        }
    }
}
