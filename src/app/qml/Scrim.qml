import QtQuick
import Quorlin

// The dim layer behind a modal dialog or sheet: the scheme's scrim (black), a little denser
// in dark mode, so the window behind darkens in both modes and stacked dialogs stay apart.
Rectangle {
    readonly property color scrim: ThemeController.colors.scrim
    color: Qt.rgba(scrim.r, scrim.g, scrim.b, ThemeController.isDarkMode ? 0.6 : 0.32)
    Behavior on opacity { NumberAnimation { duration: 150 } }
}
