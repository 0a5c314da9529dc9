import QtQuick
import Quorlin

// The text of a message, rendered from Markdown and selectable.
MarkdownWidget {
    property string markdown
    readonly property var colors: ThemeController.colors
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }
    text: markdown
    darkMode: ThemeController.isDarkMode
    textColor: colors.onSurface
    codeSurfaceColor: colors.surfaceContainerHighest
    codeTextColor: colors.onSurfaceVariant
    copyTooltip: t("markdown.code_wrapper.copyto_clipboard")
}
