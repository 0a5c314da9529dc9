import QtQuick
import QtQuick.Templates as T
import Quorlin

// A scroll bar that draws nothing while nothing moves. The style's own bar keeps a pause
// animation running for seconds after every move, and a running animation makes the window
// draw frame after frame; here the wait before hiding is a timer, and showing and hiding
// are single changes.
T.ScrollBar {
    id: control
    readonly property var colors: ThemeController.colors
    // a bar that is needed shows while the view moves, while the pointer is on it, and for a
    // moment afterwards
    readonly property bool shown: policy === T.ScrollBar.AlwaysOn
                                  || (policy === T.ScrollBar.AsNeeded && size < 1.0 && (active || lingering.running))

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 2
    visible: policy !== T.ScrollBar.AlwaysOff
    minimumSize: orientation === Qt.Horizontal ? height / width : width / height

    onActiveChanged: if (!active) lingering.restart()
    Timer { id: lingering; interval: 1200 }

    contentItem: Rectangle {
        implicitWidth: control.interactive ? 8 : 4
        implicitHeight: control.interactive ? 8 : 4
        radius: Math.min(width, height) / 2
        color: control.pressed ? colors.onSurface : colors.onSurfaceVariant
        opacity: control.shown ? (control.pressed || control.hovered ? 0.7 : 0.45) : 0.0
    }
}
