import QtQuick
import QtQuick.Controls
import Quorlin

// One message rendered from Markdown: a column of text runs (selectable rich text) and framed code
// blocks. Bind `text` to the message; `darkMode` and `textColor` to the theme.
MarkdownViewItem {
    id: view

    property color codeSurfaceColor: "#E6E0E9"      // light theme: the scheme's highest surface container
    property color codeTextColor: "#49454F"         // light theme: on-surface-variant
    property string copyTooltip: "Copy to clipboard"
    readonly property alias contentColumn: column

    implicitHeight: column.implicitHeight
    implicitWidth: 400

    ImageViewer { id: viewer }

    Column {
        id: column
        width: view.width

        Repeater {
            model: view.segments
            delegate: Loader {
                required property var segment
                required property bool isCode
                width: column.width
                sourceComponent: isCode ? codeComponent : textComponent

                Component {
                    id: textComponent
                    TextEdit {
                        id: edit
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
                        Connections {
                            target: view
                            function onUpdated() { Qt.callLater(segment.updateDecorations) }
                        }

                        Repeater {
                            model: segment.decorations
                            Rectangle {
                                required property var modelData
                                x: modelData.x; y: modelData.y
                                width: modelData.width; height: modelData.height
                                color: modelData.color
                                z: -1
                            }
                        }
                        HoverHandler {
                            cursorShape: edit.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
                        }
                        TapHandler {
                            onTapped: (eventPoint) => {
                                const src = segment.imageAt(edit.positionAt(eventPoint.position.x, eventPoint.position.y))
                                if (src !== "")
                                    viewer.show(src)
                            }
                        }
                    }
                }
                Component {
                    id: codeComponent
                    CodeWrapper {
                        width: column.width
                        segment: parent ? parent.segment : null
                        dark: view.darkMode
                        surfaceColor: view.codeSurfaceColor
                        textColor: view.darkMode ? "#D4D4D4" : view.codeTextColor
                        copyTooltip: view.copyTooltip
                    }
                }
            }
        }
    }
}
