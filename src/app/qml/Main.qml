import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Window
import Quorlin

ApplicationWindow {
    id: window
    title: "Quorlin"
    width: 1140
    height: 800
    minimumWidth: 1140
    minimumHeight: 800
    visible: true

    readonly property var colors: ThemeController.colors
    Material.theme: ThemeController.isDarkMode ? Material.Dark : Material.Light
    Material.primary: colors.primary
    Material.accent: colors.primary
    Material.background: colors.surface
    Material.foreground: colors.onSurface
    color: colors.surface

    function decideWindow(maximize) {
        if (maximize) {
            window.showMaximized()
        } else {
            window.x = Screen.virtualX + (Screen.width - window.width) / 2
            window.y = Screen.virtualY + (Screen.height - window.height) / 2
        }
    }

    HomePage {
        anchors.fill: parent
        onWindowDecision: (maximize) => window.decideWindow(maximize)
        onNotify: (title, body, isError) => toast.show(title, body, isError)
        onSnack: (text) => toast.showPlain(text)
    }

    Toast { id: toast }

    SettingsDialog { id: settingsDialog }
    Connections {
        target: AppShell
        function onSettingsRequested(index) { settingsDialog.openAt(index) }
        function onHomeRequested() { settingsDialog.close() }
    }

    // account start-up once the first frame is on screen
    Timer { interval: 0; running: true; onTriggered: AppShell.initializeAccount() }
}
