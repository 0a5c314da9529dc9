import QtQuick
import QtQuick.Controls
import Quorlin

// Transient notifications at the bottom of the window: a titled one for outcomes and a
// plain bar for short confirmations (2 seconds).
Popup {
    id: toast
    readonly property var colors: ThemeController.colors
    property string title
    property string body
    property bool isError: false
    property bool plain: false
    // success in the primary-container colours, failure in the error ones
    readonly property string pair: plain ? "snack" : (isError ? "errorNotice" : "successNotice")

    function show(t, b, err) { title = t; body = b; isError = err; plain = false; timer.interval = 4000; open(); timer.restart() }
    function showPlain(text) { title = ""; body = text; isError = false; plain = true; timer.interval = 2000; open(); timer.restart() }

    parent: Overlay.overlay
    x: (parent.width - width) / 2
    y: parent.height - height - 24
    width: Math.min(560, parent.width - 48)
    padding: 14
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle {
        radius: 8
        color: colors[toast.pair + "Fill"]
    }
    contentItem: Column {
        spacing: 4
        Accessible.role: Accessible.AlertMessage
        Accessible.name: toast.title.length ? toast.title + ": " + toast.body : toast.body
        Label {
            visible: !toast.plain && toast.title.length > 0
            text: toast.title
            textFormat: Text.PlainText
            font.bold: true
            color: colors[toast.pair + "Ink"]
        }
        Label {
            width: parent.width
            text: toast.body
            textFormat: Text.PlainText // may quote a server's error text
            wrapMode: Text.Wrap
            color: colors[toast.pair + "Ink"]
        }
    }
    Timer { id: timer; onTriggered: toast.close() }
}
