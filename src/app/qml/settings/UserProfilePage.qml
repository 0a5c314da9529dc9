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
        onAccountDeleted: AppShell.returnToHome()
    }

    function showLoadingDialog(text) { loadingDialog.text = text; loadingDialog.open() }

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
                    Button {
                        objectName: "accountButton"
                        text: acct.signedIn ? t("settings.userpage.logout") : t("settings.userpage.sign_in_register")
                        icon.source: acct.signedIn ? "../icons/logout.svg" : "../icons/login.svg"
                        highlighted: !acct.signedIn
                        Material.background: acct.signedIn ? "transparent" : colors.primary
                        Material.foreground: acct.signedIn ? colors.primary : colors.onPrimary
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
        background: Rectangle {
            radius: 10
            color: tile.hovered ? ThemeController.colors.surfaceContainerHigh : ThemeController.colors.surfaceContainerLow
        }
        contentItem: RowLayout {
            spacing: 14
            IconButton { iconName: tile.iconName; tint: tile.iconColor; hoverEnabled: false; focusPolicy: Qt.NoFocus; onClicked: tile.clicked()
                background: Item {} }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label { text: tile.title; color: tile.textColor; font.weight: Font.Medium }
                Label { Layout.fillWidth: true; text: tile.description; wrapMode: Text.Wrap; font.pixelSize: 12; color: ThemeController.colors.onSurfaceVariant }
            }
            IconButton { iconName: "chevron_right"; hoverEnabled: false; focusPolicy: Qt.NoFocus; onClicked: tile.clicked()
                background: Item {} }
        }
    }

    component FieldWithError: ColumnLayout {
        property alias text: field.text
        property alias label: field.placeholderText
        property alias echoMode: field.echoMode
        property string error
        function clear() { field.text = ""; error = "" }
        Layout.fillWidth: true
        spacing: 2
        TextField { id: field; Layout.fillWidth: true }
        Label { visible: parent.error.length > 0; text: parent.error; color: ThemeController.colors.error; font.pixelSize: 12 }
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

    Dialog {
        id: passwordDialog
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 420
        title: t("settings.userpage.change_password")
        onAboutToShow: { currentPw.clear(); newPw.clear(); confirmPw.clear() }
        contentItem: ColumnLayout {
            spacing: 8
            FieldWithError { id: currentPw; label: t("settings.userpage.current_password"); echoMode: TextInput.Password }
            FieldWithError { id: newPw; label: t("settings.userpage.new_password"); echoMode: TextInput.Password }
            FieldWithError { id: confirmPw; label: t("settings.userpage.confirm_password"); echoMode: TextInput.Password }
        }
        footer: DialogButtonBox {
            Button { text: t("common.actions.cancel"); flat: true; onClicked: passwordDialog.close() }
            Button {
                text: t("common.actions.confirm"); flat: true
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

    Dialog {
        id: emailDialog
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 420
        title: t("settings.userpage.change_email")
        onAboutToShow: { emailPw.clear(); newEmail.clear() }
        contentItem: ColumnLayout {
            spacing: 8
            FieldWithError { id: emailPw; label: t("settings.userpage.current_password"); echoMode: TextInput.Password }
            FieldWithError { id: newEmail; label: t("settings.userpage.new_email") }
        }
        footer: DialogButtonBox {
            Button { text: t("common.actions.cancel"); flat: true; onClicked: emailDialog.close() }
            Button {
                text: t("common.actions.confirm"); flat: true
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

    Dialog {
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
            Button { text: t("common.actions.cancel"); flat: true; onClicked: deleteConfirm.close() }
            Button {
                text: t("common.actions.confirm"); flat: true
                Material.foreground: colors.error
                onClicked: { deleteConfirm.close(); deletePassword.open() }
            }
        }
    }

    Dialog {
        id: deletePassword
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
            FieldWithError { id: deletePw; label: t("settings.userpage.current_password"); echoMode: TextInput.Password }
        }
        footer: DialogButtonBox {
            Button { text: t("common.actions.cancel"); flat: true; onClicked: deletePassword.close() }
            Button {
                text: t("common.actions.confirm")
                Material.background: colors.error
                Material.foreground: colors.onError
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

    Dialog {
        id: loadingDialog
        property string text
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        contentItem: RowLayout {
            spacing: 16
            BusyIndicator { running: loadingDialog.visible }
            Label { text: loadingDialog.text }
        }
    }

    Toast { id: toast }
}
