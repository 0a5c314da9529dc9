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

    // the settings window is built the first time it is asked for
    Loader { id: settingsDialog; active: false; sourceComponent: SettingsDialog {} }
    Connections {
        target: AppShell
        function onSettingsRequested(index) {
            settingsDialog.active = true
            settingsDialog.item.openAt(index)
        }
        function onHomeRequested() { if (settingsDialog.item) settingsDialog.item.close() }
    }

    // account start-up once the first frame is on screen
    Connections {
        id: firstFrame
        target: window
        function onFrameSwapped() {
            firstFrame.enabled = false
            AppShell.initializeAccount()
        }
    }
}
