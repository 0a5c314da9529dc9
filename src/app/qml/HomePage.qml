import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The main frame: the 56-pixel menu panel, a one-pixel divider and the workspace.
Item {
    id: home
    signal windowDecision(bool maximize)
    signal notify(string title, string body, bool isError)
    signal snack(string text)
    readonly property var colors: ThemeController.colors
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.preferredWidth: 56
            Layout.fillHeight: true
            color: colors.surface
            ColumnLayout {
                anchors.fill: parent
                anchors.topMargin: 12
                anchors.bottomMargin: 8
                spacing: 8
                IconButton {
                    objectName: "homeButton"
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 44; implicitHeight: 44
                    tip: t("aichatpage.home")
                    contentItem: Item {
                        RoundedImage {
                            anchors.centerIn: parent
                            width: 32; height: 32
                            radius: 6
                            source: "qrc:/icons/Icon-mac-128.png"
                        }
                    }
                    onClicked: AppShell.openHomePage()
                }
                Item { Layout.fillHeight: true }
                IconButton {
                    Layout.alignment: Qt.AlignHCenter
                    objectName: "profileButton"
                    iconName: "person"; tip: t("aichatpage.user_profile")
                    onClicked: AppShell.openSettings(0)
                }
                IconButton {
                    Layout.alignment: Qt.AlignHCenter
                    objectName: "settingsButton"
                    iconName: "settings"; tip: t("aichatpage.settings")
                    onClicked: AppShell.openSettings(3)
                }
            }
        }
        Rectangle { Layout.preferredWidth: 1; Layout.fillHeight: true; color: colors.outlineVariant }

        AIChatPage {
            Layout.fillWidth: true
            Layout.fillHeight: true
            onWindowDecision: (maximize) => home.windowDecision(maximize)
            onNotify: (title, body, isError) => home.notify(title, body, isError)
            onSnack: (text) => home.snack(text)
        }
    }
}
