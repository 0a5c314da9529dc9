import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Controls.impl
import Quorlin

// The settings window: a collapsed icon side bar of five tabs beside the selected tab's page.
// Each opening starts on the tab it was asked for; a page is created anew whenever shown.
Popup {
    id: dlg
    objectName: "settingsDialog"
    readonly property var colors: ThemeController.colors
    property int selectedIndex: 3
    readonly property var pageFiles: ["UserProfilePage.qml", "AIModelsPage.qml", "PromptsPage.qml",
                                      "AppSettingsPage.qml", "AboutPage.qml"]
    readonly property var tabIcons: ["person", "robot", "chat", "settings", "info"]
    // the tabs' tooltips and names: the Chinese texts in Chinese, translated elsewhere
    readonly property var tabKeys: ["settings.tabs.user_info", "settings.tabs.ai_models", "settings.tabs.prompts",
                                    "settings.tabs.app_settings", "settings.tabs.about"]
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }

    // Opens on a tab; an index outside 0-4 shows the app settings with no tab marked.
    function openAt(index) {
        selectedIndex = index
        open()
    }
    readonly property string pageFile: selectedIndex >= 0 && selectedIndex <= 4
                                       ? pageFiles[selectedIndex] : "AppSettingsPage.qml"

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    padding: 0
    margins: 16
    width: 760
    height: 720
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { radius: 16; color: colors.surface }
    Overlay.modal: Scrim {}
    onClosed: pageLoader.source = ""
    onAboutToShow: pageLoader.source = Qt.binding(() => Qt.resolvedUrl(dlg.pageFile))

    contentItem: Item {
        clip: true
        Accessible.role: Accessible.Pane
        Accessible.name: dlg.t("aichatpage.settings")
        RowLayout {
            anchors.fill: parent
            spacing: 0

            // side bar, always collapsed
            Rectangle {
                objectName: "settingsSideBar"
                Layout.preferredWidth: 60
                Layout.fillHeight: true
                color: colors.surfaceContainerLow
                radius: 16
                // square off the right-hand corners
                Rectangle { anchors.right: parent.right; width: 16; height: parent.height; color: parent.color }
                Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: colors.outlineVariant }
                Column {
                    anchors.top: parent.top
                    anchors.topMargin: 16
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 8
                    IconImage {
                        anchors.horizontalCenter: parent.horizontalCenter
                        source: "../icons/settings.svg"
                        sourceSize: Qt.size(24, 24)
                        color: colors.onSurfaceVariant
                    }
                    Rectangle { width: 32; height: 1; color: colors.outlineVariant; anchors.horizontalCenter: parent.horizontalCenter }
                    Repeater {
                        model: 5
                        delegate: Rectangle {
                            required property int index
                            readonly property bool selected: dlg.selectedIndex === index
                            objectName: "settingsTab" + index
                            width: 44; height: 44; radius: 6
                            color: selected ? colors.primaryContainer : "transparent"
                            // a change of tab fades; opening on a tab shows it at once
                            Behavior on color { enabled: dlg.opened; ColorAnimation { duration: 300 } }
                            IconButton {
                                anchors.centerIn: parent
                                icon.source: "../icons/" + dlg.tabIcons[parent.index] + ".svg"
                                tint: parent.selected ? colors.onPrimaryContainer : colors.onSurfaceVariant
                                objectName: "settingsTabButton" + parent.index
                                tip: dlg.t(dlg.tabKeys[parent.index])
                                onClicked: dlg.selectedIndex = parent.index
                            }
                        }
                    }
                }
            }

            Loader {
                id: pageLoader
                objectName: "settingsPageLoader"
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }

        IconButton {
            objectName: "settingsCloseButton"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 8
            anchors.rightMargin: 8
            icon.source: "../icons/" + "close" + ".svg"
            tip: dlg.t("common.actions.close")
            onClicked: dlg.close()
        }
    }
}
