import QtQuick
import QtQuick.Dialogs
import Quorlin

// The platform's picker of files to attach to the next question. In a file of its own and
// built on first use, so that the dialogs module is loaded when a file is first attached,
// not with the conversation area.
FileDialog {
    property var workspace
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }
    title: t("aichatpage.attach.attach_files")
    fileMode: FileDialog.OpenFiles
    onAccepted: workspace.attachments.addUrls(selectedFiles)
}
