import QtQuick
import QtQuick.Controls
import Quorlin

// Full-window view of a message image: zoom with the wheel or a pinch, pan by dragging; a tap
// anywhere or the close button closes it.
Popup {
    id: viewer
    property string source: ""
    function show(src) { source = src; open() }

    parent: Overlay.overlay
    x: 0; y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    // it takes the keys while open, so Escape closes it
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle { color: Qt.rgba(0, 0, 0, 0.3) }

    contentItem: Item {
        Flickable {
            id: flick
            anchors.fill: parent
            contentWidth: Math.max(width, img.width * img.scale)
            contentHeight: Math.max(height, img.height * img.scale)
            clip: true
            MarkdownImageItem {
                id: img
                source: viewer.source
                width: Math.min(implicitWidth, flick.width * 0.9)
                height: implicitWidth > 0 ? width * implicitHeight / implicitWidth : 0
                x: (flick.contentWidth - width) / 2
                y: (flick.contentHeight - height) / 2
                transformOrigin: Item.Center
            }
            PinchHandler { target: img; minimumScale: 0.5; maximumScale: 8 }
            WheelHandler {
                onWheel: (event) => img.scale = Math.max(0.5, Math.min(8, img.scale * (event.angleDelta.y > 0 ? 1.1 : 0.9)))
            }
            TapHandler { onTapped: viewer.close() }
        }
        RoundButton {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 24
            width: 40; height: 40
            text: "\u2715"
            Accessible.name: { TranslationController.revision; return TranslationController.translate("common.actions.close") }
            palette.buttonText: "grey"
            background: Rectangle { radius: 20; color: Qt.rgba(1, 1, 1, 0.2) }
            onClicked: viewer.close()
        }
    }
}
