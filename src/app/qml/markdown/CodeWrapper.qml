import QtQuick
import QtQuick.Controls
import Quorlin

// The frame around a code block: language label, copy button, and the code, which scrolls
// sideways instead of wrapping.
Item {
    id: wrapper
    property var block
    property bool dark: false
    property color surfaceColor: "#E6E0E9"
    property color textColor: "#49454F"
    property string copyTooltip: "Copy to clipboard"
    readonly property color frameColor: dark ? "#1E1E1E" : Qt.rgba(surfaceColor.r, surfaceColor.g, surfaceColor.b, 0.5)
    readonly property color headerColor: dark ? "#2D2D2D" : surfaceColor

    implicitHeight: frame.height + 16
    // Selection and pointer inside the frame belong to the code, not to the text under it.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; cursorShape: Qt.ArrowCursor }

    Rectangle {
        id: frame
        y: 8
        width: parent.width
        height: header.height + body.height
        radius: 8
        color: wrapper.frameColor
        border.width: wrapper.dark ? 1 : 0
        border.color: "#404040"
        clip: true

        Rectangle {
            id: header
            width: parent.width
            height: 40
            radius: 8
            color: wrapper.headerColor
            Rectangle { // square lower corners
                anchors.bottom: parent.bottom
                width: parent.width; height: 8
                color: parent.color
            }
            Rectangle {
                visible: wrapper.dark
                anchors.bottom: parent.bottom
                width: parent.width; height: 1
                color: "#404040"
            }
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: wrapper.block ? wrapper.block.language : ""
                font.pixelSize: 12
                font.bold: true
                color: wrapper.textColor
            }
            ToolButton {
                id: copyButton
                objectName: "copyButton"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 32; implicitHeight: 32
                padding: 0
                // One shared picture for every frame's button, drawn in the frame's text colour.
                icon.source: "../icons/copy.svg"
                icon.width: 18; icon.height: 18
                icon.color: wrapper.textColor
                ToolTip.visible: hovered
                ToolTip.text: wrapper.copyTooltip
                onClicked: if (wrapper.block) wrapper.block.copyCode()
            }
        }

        Flickable {
            id: body
            y: header.height
            x: 16
            width: parent.width - 32
            height: code.height + 32
            contentWidth: code.width
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            interactive: contentWidth > width
            ScrollBar.horizontal: QuietScrollBar { policy: body.contentWidth > body.width ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

            TextEdit {
                id: code
                y: 16
                width: Math.max(implicitWidth, body.width)
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.RichText
                wrapMode: TextEdit.NoWrap
                color: wrapper.textColor
                font.family: "monospace"
                font.pixelSize: 14
                Component.onCompleted: if (wrapper.block) wrapper.block.attach(code.textDocument)
            }
        }
    }
}
