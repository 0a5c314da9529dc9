import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorlin

// The general settings tab: start maximised, dark mode, colour scheme and language.
// Theme, scheme and language apply at once; start-maximised is read at the next start.
Flickable {
    id: page
    readonly property var colors: ThemeController.colors
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }

    AppSettingsController { id: appSettings }

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 48

    component SettingRow: RowLayout {
        id: row
        property url iconSource
        property string title
        property string subtitle
        default property alias control: slot.data
        Layout.fillWidth: true
        spacing: 16
        IconImage {
            source: row.iconSource
            sourceSize: Qt.size(24, 24)
            color: ThemeController.colors.onSurfaceVariant
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label { text: row.title; font.weight: Font.Medium; color: ThemeController.colors.onSurface; Layout.fillWidth: true; elide: Text.ElideRight }
            Label { text: row.subtitle; font.pixelSize: 12; color: ThemeController.colors.onSurfaceVariant; Layout.fillWidth: true; wrapMode: Text.Wrap }
        }
        Item {
            id: slot
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }

    ColumnLayout {
        id: column
        x: 24; y: 24
        width: page.width - 48
        spacing: 16

        Label {
            text: t("settings.general.title")
            font.pixelSize: 24; font.bold: true
            color: ThemeController.colors.primary
        }
        Label {
            Layout.topMargin: 8 // 24 below the title
            text: t("settings.general.appearance.title")
            font.pixelSize: 18; font.bold: true
            color: ThemeController.colors.primary
        }

        SettingRow {
            iconSource: "../icons/maximize.svg"
            title: t("settings.general.appearance.startMaxWindow")
            subtitle: t("settings.general.appearance.startMaxWindowSubtitle")
            Switch {
                objectName: "startMaxSwitch"
                Accessible.name: t("settings.general.appearance.startMaxWindow")
                checked: appSettings.startMaxWindow
                onToggled: { appSettings.startMaxWindow = checked; checked = Qt.binding(() => appSettings.startMaxWindow) }
            }
        }
        SettingRow {
            iconSource: "../icons/dark_mode.svg"
            title: t("settings.general.appearance.darkModetitle")
            subtitle: t("settings.general.appearance.darkModesubtitle")
            Switch {
                objectName: "darkModeSwitch"
                Accessible.name: t("settings.general.appearance.darkModetitle")
                checked: ThemeController.isDarkMode
                onToggled: { ThemeController.toggleTheme(); checked = Qt.binding(() => ThemeController.isDarkMode) }
            }
        }
        SettingRow {
            iconSource: "../icons/palette.svg"
            title: t("settings.general.appearance.theme")
            subtitle: t("settings.general.appearance.theme_subtitle")
            ComboBox {
                objectName: "schemeCombo"
                Accessible.name: t("settings.general.appearance.theme")
                width: 240
                model: ThemeController.schemeNames
                currentIndex: ThemeController.schemeNames.indexOf(ThemeController.currentScheme)
                onActivated: (i) => { if (i >= 0) ThemeController.setScheme(ThemeController.schemeNames[i]) }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: ThemeController.colors.primary }
            }
        }
        SettingRow {
            iconSource: "../icons/language.svg"
            title: t("settings.general.language.title")
            subtitle: t("settings.general.language.subtitle")
            ComboBox {
                id: languageCombo
                objectName: "languageCombo"
                Accessible.name: t("settings.general.language.title")
                // wide enough for the longest name in every language, the arrow beside it
                width: 240
                popup.width: Math.max(width, 280)
                model: TranslationController.languages
                textRole: "name"
                valueRole: "code"
                // each entry: its flag (a picture, since many systems have no flag emoji) and
                // the name in the current language
                delegate: ItemDelegate {
                    required property var modelData
                    required property int index
                    width: languageCombo.popup.width
                    text: modelData.name
                    icon.source: modelData.flagIcon
                    icon.color: "transparent"
                    icon.width: 24; icon.height: 16
                    highlighted: languageCombo.highlightedIndex === index
                }
                readonly property var current: {
                    const langs = TranslationController.languages
                    for (let i = 0; i < langs.length; ++i)
                        if (langs[i].code === TranslationController.currentLocale)
                            return langs[i]
                    return null
                }
                displayText: current ? current.name : ""
                contentItem: Row {
                    leftPadding: 12
                    spacing: 8
                    Image {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: languageCombo.current !== null
                        source: languageCombo.current ? languageCombo.current.flagIcon : ""
                        sourceSize: Qt.size(24, 16)
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        width: languageCombo.width - 12 - 24 - 8 - languageCombo.indicator.width - 4
                        elide: Text.ElideRight
                        text: languageCombo.displayText
                    }
                }
                currentIndex: {
                    const langs = TranslationController.languages
                    for (let i = 0; i < langs.length; ++i)
                        if (langs[i].code === TranslationController.currentLocale) return i
                    return -1
                }
                onActivated: (i) => { if (i >= 0) TranslationController.changeLocale(TranslationController.languages[i].code) }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: ThemeController.colors.primary }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: ThemeController.colors.outlineVariant }
    }
}
