import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorlin

// The user information tab: who is signed in, sign in / sign out, change the password or the
// e-mail address, delete the account.
Item {
    id: page
    anchors.fill: parent
    readonly property var colors: ThemeController.colors
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }

    AccountController {
        id: acct
        onNotify: (title, body, isError) => toast.show(title, body, isError)
        onRequestEnded: loadingDialog.close()
    }

    function showLoadingDialog(text) { loadingDialog.text = text; loadingDialog.open() }
    // While a dialog is up the rows take no hover, so none keeps its highlight once it closes.
    readonly property bool dialogOpen: loginDialog.visible || logoutConfirm.visible || passwordDialog.visible
                                       || emailDialog.visible || deleteConfirm.visible || deletePassword.visible
                                       || loadingDialog.visible

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 24; y: 24
            width: parent.width - 48
            spacing: 12

            Label {
                text: t("settings.userpage.title")
                font.pixelSize: 20
                font.bold: true
                color: colors.onSurface
            }

            // the information panel
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 80
                radius: 12
                color: colors.surfaceContainer
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 14
                    Rectangle {
                        width: 48; height: 48; radius: 24
                        color: colors.primaryContainer
                        Label { anchors.centerIn: parent; text: "Me"; font.bold: true; color: colors.onPrimaryContainer }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label { text: "User"; font.pixelSize: 16; font.bold: true; color: colors.onSurface }
                        Label {
                            objectName: "accountLabel"
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                            text: acct.signedIn && acct.email.length ? acct.email : t("settings.userpage.not_logged_in")
                            textFormat: Text.PlainText
                            color: colors.onSurfaceVariant
                        }
                    }
                    AppButton {
                        kind: acct.signedIn ? "text" : "filled"
                        objectName: "accountButton"
                        text: acct.signedIn ? t("settings.userpage.logout") : t("settings.userpage.sign_in_register")
                        icon.source: acct.signedIn ? "../icons/logout.svg" : "../icons/login.svg"
                        onClicked: acct.signedIn ? logoutConfirm.open() : loginDialog.open()
                    }
                }
            }

            Label {
                Layout.topMargin: 12
                text: t("settings.userpage.account_security")
                font.bold: true
                color: colors.primary
            }
            ActionTile {
                title: t("settings.userpage.change_password")
                description: t("settings.userpage.change_password_description")
                iconName: "lock"
                onClicked: if (acct.signedIn) passwordDialog.open()
            }
            ActionTile {
                title: t("settings.userpage.change_email")
                description: t("settings.userpage.change_email_description")
                iconName: "mail"
                onClicked: if (acct.signedIn) emailDialog.open()
            }

            Label {
                visible: acct.signedIn
                Layout.topMargin: 12
                text: t("settings.userpage.account_operations")
                font.bold: true
                color: colors.primary
            }
            ActionTile {
                visible: acct.signedIn
                title: t("settings.userpage.delete_account")
                description: t("settings.userpage.delete_account_description")
                iconName: "trash"
                textColor: colors.error
                iconColor: colors.error
                onClicked: if (acct.signedIn) deleteConfirm.open()
            }
        }
    }

    component ActionTile: ItemDelegate {
        id: tile
        property string title
        property string description
        property string iconName
        property color textColor: ThemeController.colors.onSurface
        property color iconColor: ThemeController.colors.onSurfaceVariant
        Layout.fillWidth: true
        padding: 12
        hoverEnabled: !page.dialogOpen
        Accessible.role: Accessible.Button
        Accessible.name: title
        Accessible.description: description
        Keys.onReturnPressed: (event) => { tile.clicked(); event.accepted = true }
        background: Rectangle {
            radius: 10
            color: tile.hovered ? ThemeController.colors.surfaceContainerHigh : ThemeController.colors.surfaceContainerLow
        }
        contentItem: RowLayout {
            spacing: 14
            IconButton { iconName: tile.iconName; tint: tile.iconColor; hoverEnabled: false; focusPolicy: Qt.NoFocus; Accessible.ignored: true; onClicked: tile.clicked()
                background: Item {} }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label { text: tile.title; color: tile.textColor; font.weight: Font.Medium }
                Label { Layout.fillWidth: true; text: tile.description; wrapMode: Text.Wrap; font.pixelSize: 12; color: ThemeController.colors.onSurfaceVariant }
            }
            IconButton { iconName: "chevron_right"; hoverEnabled: false; focusPolicy: Qt.NoFocus; Accessible.ignored: true; onClicked: tile.clicked()
                background: Item {} }
        }
    }


    LoginDialog {
        id: loginDialog
        onLoginFinished: (result) => { if (result) acct.accountChanged() }
    }

    ConfirmDialog {
        id: logoutConfirm
        title: t("settings.userpage.confirm_sign_out")
        message: t("settings.userpage.confirm_sign_out_message")
        confirmText: t("settings.userpage.sign_out")
        onConfirmed: acct.signOut()
    }

    AppDialog {
        id: passwordDialog
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 420
        title: t("settings.userpage.change_password")
        onAboutToShow: { currentPw.clear(); newPw.clear(); confirmPw.clear() }
        contentItem: ColumnLayout {
            spacing: 8
            LabeledField { id: currentPw; label: t("settings.userpage.current_password"); echoMode: TextInput.Password }
            LabeledField { id: newPw; label: t("settings.userpage.new_password"); echoMode: TextInput.Password }
            LabeledField { id: confirmPw; label: t("settings.userpage.confirm_password"); echoMode: TextInput.Password }
        }
        footer: DialogButtonBox {
            AppButton { kind: "dialog"; text: t("common.actions.cancel"); onClicked: passwordDialog.close() }
            AppButton {
                kind: "dialog"
                text: t("common.actions.confirm")
                onClicked: {
                    currentPw.error = acct.requiredPasswordError(currentPw.text)
                    newPw.error = acct.newPasswordError(newPw.text)
                    confirmPw.error = acct.confirmPasswordError(newPw.text, confirmPw.text)
                    if (currentPw.error.length || newPw.error.length || confirmPw.error.length)
                        return
                    passwordDialog.close()
                    page.showLoadingDialog(t("settings.userpage.updating_password"))
                    acct.changePassword(currentPw.text, newPw.text)
                }
            }
        }
    }

    AppDialog {
        id: emailDialog
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 420
        title: t("settings.userpage.change_email")
        onAboutToShow: { emailPw.clear(); newEmail.clear() }
        contentItem: ColumnLayout {
            spacing: 8
            LabeledField { id: emailPw; label: t("settings.userpage.current_password"); echoMode: TextInput.Password }
            LabeledField { id: newEmail; label: t("settings.userpage.new_email") }
        }
        footer: DialogButtonBox {
            AppButton { kind: "dialog"; text: t("common.actions.cancel"); onClicked: emailDialog.close() }
            AppButton {
                kind: "dialog"
                text: t("common.actions.confirm")
                onClicked: {
                    emailPw.error = acct.requiredPasswordError(emailPw.text)
                    newEmail.error = acct.newEmailError(newEmail.text)
                    if (emailPw.error.length || newEmail.error.length)
                        return
                    emailDialog.close()
                    page.showLoadingDialog(t("settings.userpage.updating_email"))
                    acct.changeEmail(newEmail.text, emailPw.text)
                }
            }
        }
    }

    AppDialog {
        id: deleteConfirm
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 440
        title: t("settings.userpage.delete_account")
        contentItem: ColumnLayout {
            spacing: 10
            Label { Layout.fillWidth: true; text: t("settings.userpage.confirm_delete_account"); wrapMode: Text.Wrap }
            Label { Layout.fillWidth: true; text: t("settings.userpage.delete_account_local_data_notice"); wrapMode: Text.Wrap; font.italic: true; font.pixelSize: 12; color: colors.onSurfaceVariant }
        }
        footer: DialogButtonBox {
            AppButton { kind: "dialog"; text: t("common.actions.cancel"); onClicked: deleteConfirm.close() }
            AppButton {
                kind: "dialogDanger"
                text: t("common.actions.confirm")
                onClicked: { deleteConfirm.close(); deletePassword.open() }
            }
        }
    }

    AppDialog {
        id: deletePassword
        objectName: "deletePasswordDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 440
        title: t("settings.userpage.delete_account")
        onAboutToShow: deletePw.clear()
        contentItem: ColumnLayout {
            spacing: 10
            Label { Layout.fillWidth: true; text: t("settings.userpage.delete_account_description"); wrapMode: Text.Wrap }
            Label { Layout.fillWidth: true; text: t("settings.userpage.delete_account_local_data_notice"); wrapMode: Text.Wrap; font.italic: true; font.pixelSize: 12; color: colors.onSurfaceVariant }
            LabeledField { id: deletePw; label: t("settings.userpage.current_password"); echoMode: TextInput.Password }
        }
        footer: DialogButtonBox {
            AppButton { kind: "dialog"; text: t("common.actions.cancel"); onClicked: deletePassword.close() }
            AppButton {
                kind: "danger"
                objectName: "confirmDeleteButton"
                text: t("common.actions.confirm")
                onClicked: {
                    deletePw.error = acct.requiredPasswordError(deletePw.text)
                    if (deletePw.error.length)
                        return
                    const address = acct.email
                    deletePassword.close()
                    if (!address.length)
                        return
                    page.showLoadingDialog(t("settings.userpage.deleting_account"))
                    acct.deleteAccount(deletePw.text)
                }
            }
        }
    }

    AppDialog {
        id: loadingDialog
        property string text
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.CloseOnEscape
        contentItem: RowLayout {
            spacing: 16
            BusyIndicator { running: loadingDialog.visible }
            Label { text: loadingDialog.text }
        }
    }

    Toast { id: toast }
}
