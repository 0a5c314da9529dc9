import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The chat workspace: the loading screen until start-up has finished, then the notes
// sidebar, the draggable divider and the conversation area.
Item {
    id: page
    signal windowDecision(bool maximize)
    signal notify(string title, string body, bool isError)
    signal snack(string text)
    readonly property var colors: ThemeController.colors
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }

    WorkspaceController {
        id: workspace
        onErrorNotification: (title, body) => page.notify(title, body, true)
        onWindowDecision: (maximize) => page.windowDecision(maximize)
        onOpenModelSettingsRequested: AppShell.openSettings(1)
    }
    // The loading screen is the first frame; start-up work and building the rest of the
    // workspace (behind the loading screen, a piece per frame) begin once it is on screen.
    Connections {
        id: firstFrame
        target: page.Window.window
        function onFrameSwapped() {
            firstFrame.enabled = false
            workspace.start()
            area.setSource("WorkspaceArea.qml", { "workspace": workspace })
        }
    }
    Component.onDestruction: workspace.dispose()
    onWidthChanged: workspace.clampSidebar(width + 46)

    // the platform's usual shortcuts
    // a new chat is ready for its first question
    Shortcut {
        sequence: StandardKey.New; enabled: !workspace.isLoading
        onActivated: { workspace.createNewNote(); if (area.item) area.item.focusInput() }
    }
    // the last answer asked again, the earlier one kept as an alternative
    Shortcut { sequence: "Ctrl+R"; enabled: !workspace.isLoading && !workspace.busy; onActivated: workspace.regenerateLast() }
    Shortcut { sequence: StandardKey.Find; enabled: !workspace.isLoading; onActivated: if (area.item) area.item.focusSearch() }
    // One shortcut for both sequences (two Shortcuts on one key would be ambiguous and neither
    // would fire); where Preferences is Ctrl+, too, the key counts twice, which also opens them.
    Shortcut {
        sequences: [StandardKey.Preferences, "Ctrl+,"]
        onActivated: AppShell.openSettings(3)
        onActivatedAmbiguously: AppShell.openSettings(3)
    }

    Loader {
        id: area
        anchors.fill: parent
        asynchronous: true
        visible: !workspace.isLoading && status === Loader.Ready
    }
    Connections {
        target: area.item
        function onNotify(title, body, isError) { page.notify(title, body, isError) }
        function onSnack(text) { page.snack(text) }
    }

    Timer {
        id: slowStart
        property bool waited: false
        interval: 600
        running: workspace.isLoading
        onTriggered: waited = true
    }

    // loading screen
    Rectangle {
        anchors.fill: parent
        visible: !area.visible
        color: colors.surface
        ColumnLayout {
            anchors.centerIn: parent
            spacing: 12
            Image {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 100; Layout.preferredHeight: 100
                // the 256-pixel artwork scaled down smoothly as it is read (at the screen's
                // pixel ratio), not mipmapped on the GPU: mipmaps cost the software renderer
                // a tenth of a second on the first frame
                source: "qrc:/icons/Icon-mac-256.png"
                sourceSize: Qt.size(100, 100)
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Quorlin"
                font.pixelSize: 57
                color: colors.primary
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Your AI Chat Assistant"
                font.pixelSize: 16
                color: colors.onSurface
            }
            Item { Layout.preferredHeight: 24 }
            // The spinner and the progress text come only when start-up keeps the window
            // waiting (the first download of the model list): a start-up that needs a few
            // frames draws no animation, and the workspace is built between frames rather
            // than a slice per frame of the spinner.
            Item {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 60; implicitHeight: 60
                Loader {
                    objectName: "loadingIndicator"
                    anchors.centerIn: parent
                    active: workspace.isLoading && slowStart.waited
                    sourceComponent: BusyIndicator { running: true }
                }
            }
            Item { Layout.preferredHeight: 24 }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: slowStart.waited ? workspace.statusMessage : ""
                font.pixelSize: 16
                color: colors.onSurfaceVariant
            }
        }
    }
}
