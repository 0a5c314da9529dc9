import QtQuick

// The text cursor of an input: it blinks for a few seconds after the last key or move and
// then stays on, so a focused input left alone stops asking the window for frames.
Rectangle {
    id: cursor
    required property Item editor
    property int blinksLeft: 20 // half-periods: ten seconds at the usual rate
    width: 2
    visible: editor.activeFocus && !editor.readOnly && (blinksLeft <= 0 || blinksLeft % 2 === 0)

    function wake() { blinksLeft = 20; if (editor.activeFocus) blink.restart() }
    // The editor runs a blink timer of its own that repaints it even with this delegate;
    // it stops while the editor's cursor is not "visible" (this item still is).
    onBlinksLeftChanged: editor.cursorVisible = blinksLeft > 0

    Timer {
        id: blink
        interval: Math.max(100, Qt.styleHints.cursorFlashTime / 2)
        repeat: true
        running: cursor.editor.activeFocus && cursor.blinksLeft > 0 && Qt.styleHints.cursorFlashTime > 0
        onTriggered: cursor.blinksLeft -= 1
    }
    Connections {
        target: cursor.editor
        function onCursorPositionChanged() { cursor.wake() }
        function onTextChanged() { cursor.wake() }
        function onActiveFocusChanged() { cursor.wake() }
    }
}
