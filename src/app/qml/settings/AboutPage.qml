import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorlin

// The About tab: name, version, the descriptive sections and the update check.
Flickable {
    id: page
    readonly property var colors: ThemeController.colors
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }
    readonly property var sections: [
        { key: "app_description", copy: false },
        { key: "features", copy: false },
        { key: "privacy_policy", copy: false },
        { key: "contact_us", copy: true },
        { key: "open_source", copy: false }
    ]

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 48
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: column
        x: 24; y: 24
        width: page.width - 48
        spacing: 24

        Label {
            text: t("settings.about.title")
            font.pixelSize: 24; font.bold: true
            color: colors.onSurface
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            Image {
                Layout.alignment: Qt.AlignHCenter
                source: "qrc:/icons/Icon-mac-256.png"
                sourceSize: Qt.size(100, 100)
                Layout.preferredWidth: 100; Layout.preferredHeight: 100
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Quorlin"
                font.pixelSize: 28; font.bold: true
                color: colors.primary
            }
            Label {
                objectName: "aboutVersion"
                Layout.alignment: Qt.AlignHCenter
                text: t("settings.about.version") + " 1.0.0"
                color: colors.onSurface
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: t("settings.about.copyright")
                font.pixelSize: 12
                color: colors.onSurfaceVariant
            }
        }

        Repeater {
            model: page.sections
            delegate: ColumnLayout {
                required property var modelData
                readonly property string body: t("settings.about." + modelData.key + ".content")
                Layout.fillWidth: true
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        Layout.fillWidth: true
                        text: t("settings.about." + modelData.key + ".title")
                        font.pixelSize: 18; font.bold: true
                        color: colors.onSurface
                    }
                    IconButton {
                        objectName: "aboutCopy_" + modelData.key
                        visible: modelData.copy
                        icon.source: "../icons/" + "copy" + ".svg"
                        tip: t("settings.about.copy_tooltip")
                        onClicked: AppShell.copyText(parent.parent.body)
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: parent.body
                    wrapMode: Text.Wrap
                    lineHeight: 1.5
                    color: colors.onSurfaceVariant
                }
            }
        }

        AppButton {
            kind: "tonal"
            objectName: "checkUpdateButton"
            Layout.alignment: Qt.AlignHCenter
            icon.source: "../icons/update.svg"
            text: t("settings.about.check_update")
            onClicked: {
                aboutToast.showPlain(t("settings.about.checking_update"))
                updateTimer.restart()
            }
        }
    }

    Timer {
        id: updateTimer
        interval: 2000
        onTriggered: aboutToast.showPlain(t("settings.about.latest_version"))
    }
    Toast { id: aboutToast }
}
