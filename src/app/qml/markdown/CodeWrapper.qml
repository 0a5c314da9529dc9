import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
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
    property color selectionColor: dark ? "#3A5F8F" : "#B3D4FC"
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
            // The copy button: plain items (a frame per code block, so an answer with many
            // blocks builds many of them while it streams); its tip is made when first shown.
            MouseArea {
                id: copyButton
                objectName: "copyButton"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: 32; height: 32
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                Accessible.role: Accessible.Button
                Accessible.name: wrapper.copyTooltip
                onClicked: if (wrapper.block) wrapper.block.copyCode()
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    visible: copyButton.containsMouse
                    color: Qt.rgba(wrapper.textColor.r, wrapper.textColor.g, wrapper.textColor.b, copyButton.pressed ? 0.16 : 0.08)
                }
                // one shared picture for every frame's button, drawn in the frame's text colour
                IconImage {
                    anchors.centerIn: parent
                    source: "../icons/copy.svg"
                    sourceSize: Qt.size(18, 18)
                    color: wrapper.textColor
                }
                Loader {
                    active: copyButton.containsMouse
                    sourceComponent: ToolTip { visible: true; text: wrapper.copyTooltip }
                }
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
            ScrollBar.horizontal: wideBar.item

            TextEdit {
                id: code
                y: 16
                width: Math.max(implicitWidth, body.width)
                readOnly: true
                selectByMouse: true
                selectionColor: wrapper.selectionColor
                textFormat: TextEdit.RichText
                wrapMode: TextEdit.NoWrap
                color: wrapper.textColor
                font.family: "monospace"
                font.pixelSize: 14
                Component.onCompleted: if (wrapper.block) wrapper.block.attach(code.textDocument)
                // a selection made across messages (the conversation's), under the letters
                Repeater {
                    model: wrapper.block ? wrapper.block.selectionAreas : null
                    Rectangle {
                        required property rect area
                        x: area.x; y: area.y
                        width: area.width; height: area.height
                        color: wrapper.selectionColor
                        z: -1
                    }
                }
            }
        }
        // a scroll bar only for a block wider than its frame
        Loader {
            id: wideBar
            active: body.width > 0 && body.contentWidth > body.width
            x: body.x
            y: body.y + body.height - height
            width: body.width
            sourceComponent: QuietScrollBar { policy: ScrollBar.AsNeeded }
        }
    }
}
