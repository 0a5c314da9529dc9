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

    // The main frame; built afresh when the application returns to it (after an account
    // deletion).
    Component {
        id: homeComponent
        HomePage {
            onWindowDecision: (maximize) => window.decideWindow(maximize)
            onNotify: (title, body, isError) => toast.show(title, body, isError)
            onSnack: (text) => toast.showPlain(text)
        }
    }
    Loader {
        id: home
        objectName: "homeLoader"
        anchors.fill: parent
        sourceComponent: homeComponent
        function rebuild() { sourceComponent = null; sourceComponent = homeComponent }
    }

    Toast { id: toast }
    LocalServersOffer { id: localOffer }
    Connections {
        target: FirstStartScan
        function onOffered() { localOffer.open() }
    }

    // the settings window is built in the background a little after start-up, once the
    // workspace has had the processor to itself (or at once when it is asked for before that)
    Loader {
        id: settingsDialog
        active: false
        asynchronous: true
        property int pendingIndex: -2
        sourceComponent: SettingsDialog {
            parent: window.overlay
            anchors.centerIn: undefined
            x: Math.round((window.width - width) / 2)
            y: Math.round((window.height - height) / 2)
        }
        onLoaded: {
            if (pendingIndex !== -2) item.openAt(pendingIndex)
            pendingIndex = -2
        }
    }
    Connections {
        target: AppShell
        function onSettingsRequested(index) {
            if (settingsDialog.status === Loader.Ready) {
                settingsDialog.item.openAt(index)
            } else {
                settingsDialog.pendingIndex = index
                settingsDialog.active = true
            }
        }
        function onHomeRequested() {
            if (settingsDialog.item) settingsDialog.item.close()
            home.rebuild()
        }
        function onNotificationRequested(title, body, isError) { toast.show(title, body, isError) }
    }

    // account start-up once the first frame is on screen
    Connections {
        id: firstFrame
        target: window
        function onFrameSwapped() {
            firstFrame.enabled = false
            AppShell.initializeAccount()
            FirstStartScan.start()
            settingsLater.start()
        }
    }
    Timer { id: settingsLater; interval: 3000; onTriggered: settingsDialog.active = true }
}
