import QtQuick
import QtQuick.Controls
import Quorlin

// One message rendered from Markdown: one selectable rich text with framed code blocks laid over
// the slots it keeps for them. Bind `text` to the message; `darkMode` and `textColor` to the theme.
MarkdownViewItem {
    id: view

    property color codeSurfaceColor: "#E6E0E9"      // light theme: the scheme's highest surface container
    property color codeTextColor: "#49454F"         // light theme: on-surface-variant
    property string copyTooltip: "Copy to clipboard"
    readonly property alias contentColumn: column

    implicitHeight: column.implicitHeight + pendingHeight
    implicitWidth: 400

    // built the first time a picture of the message is opened
    OnDemand {
        id: viewer
        objectName: "pictureViewer"
        sourceComponent: ImageViewer {}
    }

    Column {
        id: column
        width: view.width

        Repeater {
            model: view.segments
            delegate: TextEdit {
                id: edit
                required property var segment
                width: column.width
                readOnly: true
                selectByMouse: true
                persistentSelection: true
                textFormat: TextEdit.RichText
                wrapMode: TextEdit.Wrap
                color: view.textColor
                selectionColor: view.darkMode ? "#3A5F8F" : "#B3D4FC"
                selectedTextColor: color
                onLinkActivated: (link) => view.openLink(link)
                onContentHeightChanged: segment.updateDecorations()
                onWidthChanged: segment.updateDecorations()
                Component.onCompleted: {
                    segment.attach(edit.textDocument)
                    segment.updateDecorations()
                }
                // Copy gives the message's Markdown: formulas as TeX, tables as rows, code fenced.
                Keys.onPressed: (event) => {
                    if (event.matches(StandardKey.Copy) && edit.selectionStart !== edit.selectionEnd) {
                        segment.copyText(edit.selectionStart, edit.selectionEnd)
                        event.accepted = true
                    }
                }
                Connections {
                    target: view
                    function onUpdated() { Qt.callLater(edit.segment.updateDecorations) }
                }
                // After a drag the text item puts its plain text on the selection clipboard;
                // the Markdown form replaces it once the release has been handled.
                PointHandler {
                    acceptedButtons: Qt.LeftButton
                    onActiveChanged: if (!active) Qt.callLater(() => edit.segment.setSelectionText(edit.selectionStart, edit.selectionEnd))
                }

                Repeater {
                    model: edit.segment.decorations
                    Rectangle {
                        required property rect area
                        required property color fill
                        x: area.x; y: area.y
                        width: area.width; height: area.height
                        color: fill
                        z: -1
                    }
                }
                // a selection made across messages (the conversation's), under the letters
                Repeater {
                    model: edit.segment.selectionAreas
                    Rectangle {
                        required property rect area
                        x: area.x; y: area.y
                        width: area.width; height: area.height
                        color: edit.selectionColor
                        z: -1
                    }
                }
                // Code frames laid over the slots the text keeps for them, at any depth.
                Repeater {
                    model: edit.segment.codeModel
                    CodeWrapper {
                        required block
                        visible: block.placed
                        x: block.slot.x
                        y: block.slot.y
                        width: block.slot.width
                        height: block.slot.height
                        dark: view.darkMode
                        surfaceColor: view.codeSurfaceColor
                        textColor: view.darkMode ? "#D4D4D4" : view.codeTextColor
                        selectionColor: edit.selectionColor
                        copyTooltip: view.copyTooltip
                    }
                }
                // Disclosure blocks: a toggle over each summary line.
                Repeater {
                    model: edit.segment.details
                    DetailsToggle {
                        focusColor: view.darkMode ? "#D0BCFF" : "#6750A4"
                        onToggled: (ordinal) => edit.segment.toggleDetails(ordinal)
                    }
                }
                HoverHandler {
                    cursorShape: edit.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
                }
                TapHandler {
                    onTapped: (eventPoint) => {
                        const src = edit.segment.activateImage(edit.positionAt(eventPoint.position.x, eventPoint.position.y))
                        if (src !== "")
                            viewer.get().show(src)
                    }
                }
            }
        }
    }
}
