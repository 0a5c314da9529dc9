import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorlin

// A yes/no question; the confirming button is drawn in the error colour.
Dialog {
    id: dlg
    property string message
    property string confirmText
    signal confirmed()
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: 400
    contentItem: Label { text: dlg.message; textFormat: Text.PlainText; wrapMode: Text.Wrap }
    footer: DialogButtonBox {
        Button { text: t("common.actions.cancel"); flat: true; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        Button {
            objectName: "confirmButton"
            text: dlg.confirmText; flat: true
            Material.foreground: ThemeController.colors.error
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
    onAccepted: confirmed()
}
