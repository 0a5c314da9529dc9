import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorlin

// A yes/no question; the confirming button is drawn in the error colour.
AppDialog {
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
        AppButton { id: cancelButton; kind: "dialog"; text: t("common.actions.cancel"); DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        AppButton {
            kind: "dialogDanger"
            objectName: "confirmButton"
            text: dlg.confirmText
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
    onAccepted: confirmed()
    // the keys start on the harmless answer: Enter cancels, Tab then Enter confirms
    onOpened: cancelButton.forceActiveFocus()
}
