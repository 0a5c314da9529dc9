import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorlin

// The offer of the first start: model servers found on this computer, with a way to pick one
// of their models (on the models page) or to let it be. It takes no keys from the window.
Popup {
    id: offer
    objectName: "localServersOffer"
    readonly property var colors: ThemeController.colors
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }

    parent: Overlay.overlay
    x: parent.width - width - 24
    y: parent.height - height - 24
    width: Math.min(420, parent.width - 48)
    padding: 16
    closePolicy: Popup.CloseOnEscape
    background: Rectangle {
        radius: 12
        color: offer.colors.surfaceContainerHigh
        border.width: 1
        border.color: offer.colors.outlineVariant
    }
    contentItem: ColumnLayout {
        spacing: 8
        Label {
            Layout.fillWidth: true
            text: offer.t("aichatpage.local_offer.title")
            font.bold: true
            wrapMode: Text.Wrap
            color: offer.colors.onSurface
        }
        Label {
            Layout.fillWidth: true
            text: FirstStartScan.summary
            textFormat: Text.PlainText // names and counts from local servers
            wrapMode: Text.Wrap
            color: offer.colors.onSurfaceVariant
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            AppButton {
                kind: "text"
                text: offer.t("aichatpage.local_offer.dismiss")
                onClicked: offer.close()
            }
            AppButton {
                objectName: "localOfferChoose"
                kind: "filled"
                text: offer.t("aichatpage.local_offer.choose")
                onClicked: { offer.close(); FirstStartScan.choose() }
            }
        }
    }
}
