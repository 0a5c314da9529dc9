import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorlin

// Sign in or sign up with an e-mail address and a password; also starts a password reset.
// Ends with loginFinished(true) after a sign-in and loginFinished(false) from the close button.
AppDialog {
    id: dlg
    readonly property var colors: ThemeController.colors
    function t(key) { TranslationController.revision; return TranslationController.translate(key) }

    property bool signInMode: true
    property bool passwordHidden: true
    property bool termsAccepted: false
    property string emailError
    property string passwordError
    signal loginFinished(bool result)

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape
    width: 450
    padding: 32

    AccountController {
        id: acct
        onSignedInDone: { dlg.close(); dlg.loginFinished(true) }
        onSignUpDone: (signedIn) => { signUpSuccess.signedIn = signedIn; signUpSuccess.open() }
        onNotify: (title, body, isError) => toast.show(title, body, isError)
    }

    function loadDefaultValues() { emailField.text = acct.lastLoginEmail() }
    function resetForm() {
        signInMode = true; passwordHidden = true; termsAccepted = false
        emailError = ""; passwordError = ""; acct.errorMessage = ""
        passwordField.text = ""
        loadDefaultValues()
    }
    onAboutToShow: { resetForm(); content.opacity = 0; fadeIn.restart() }

    function submitForm() {
        emailError = acct.loginEmailError(emailField.text)
        passwordError = acct.loginPasswordError(passwordField.text)
        if (emailError.length || passwordError.length)
            return
        if (!signInMode && !termsAccepted) {
            toast.show(t("common.status.error"), t("auth.signup.terms_required"), true)
            return
        }
        acct.submit(signInMode, emailField.text, passwordField.text)
    }
    function askForResetPassword() {
        const problem = acct.resetEmailError(emailField.text)
        if (problem.length) { acct.errorMessage = problem; return }
        resetConfirm.open()
    }
    function switchMode() { fadeOut.restart() }

    NumberAnimation { id: fadeIn; target: content; property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.InQuad }
    SequentialAnimation {
        id: fadeOut
        NumberAnimation { target: content; property: "opacity"; to: 0; duration: 300; easing.type: Easing.InQuad }
        ScriptAction { script: { dlg.signInMode = !dlg.signInMode; acct.errorMessage = ""; dlg.emailError = ""; dlg.passwordError = "" } }
        NumberAnimation { target: content; property: "opacity"; to: 1; duration: 300; easing.type: Easing.InQuad }
    }

    background: Rectangle { radius: 16; color: colors.surfaceContainerHigh }

    contentItem: Item {
        implicitHeight: content.implicitHeight
        IconButton {
            objectName: "closeButton"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.rightMargin: -24
            anchors.topMargin: -12
            iconName: "close"
            tip: t("auth.login.close")
            onClicked: { dlg.close(); dlg.loginFinished(false) }
        }
        ColumnLayout {
            id: content
            width: parent.width
            spacing: 14

            IconButton {
                Layout.alignment: Qt.AlignHCenter
                iconName: dlg.signInMode ? "login" : "person_add"
                iconSize: 48
                tint: colors.primary
                hoverEnabled: false
                focusPolicy: Qt.NoFocus
                Accessible.ignored: true // a picture beside the title
                background: Item {}
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: dlg.signInMode ? t("auth.login.title") : t("auth.signup.title")
                font.pixelSize: 22
                font.bold: true
                color: colors.onSurface
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label { text: t("auth.login.email"); font.pixelSize: 12; color: emailField.activeFocus ? colors.primary : colors.onSurfaceVariant }
                TextField {
                    id: emailField
                    objectName: "emailField"
                    Accessible.name: t("auth.login.email")
                    Layout.fillWidth: true
                    placeholderText: t("auth.login.email")
                    leftPadding: 40
                    inputMethodHints: Qt.ImhEmailCharactersOnly
                    enabled: !acct.loading
                    IconButton { anchors.left: parent.left; anchors.verticalCenter: parent.verticalCenter; iconName: "mail"; enabled: false; focusPolicy: Qt.NoFocus; Accessible.ignored: true }
                    onAccepted: dlg.submitForm()
                }
                Label { visible: dlg.emailError.length > 0; text: dlg.emailError; textFormat: Text.PlainText; color: colors.error; font.pixelSize: 12 }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label { text: t("auth.login.password"); font.pixelSize: 12; color: passwordField.activeFocus ? colors.primary : colors.onSurfaceVariant }
                TextField {
                    id: passwordField
                    objectName: "passwordField"
                    Accessible.name: t("auth.login.password")
                    Layout.fillWidth: true
                    placeholderText: t("auth.login.password")
                    leftPadding: 40
                    rightPadding: 40
                    echoMode: dlg.passwordHidden ? TextInput.Password : TextInput.Normal
                    enabled: !acct.loading
                    IconButton { anchors.left: parent.left; anchors.verticalCenter: parent.verticalCenter; iconName: "lock"; enabled: false; focusPolicy: Qt.NoFocus; Accessible.ignored: true }
                    IconButton {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        iconName: dlg.passwordHidden ? "eye_off" : "eye"
                        tip: dlg.passwordHidden ? t("auth.login.show_password") : t("auth.login.hide_password")
                        focusPolicy: Qt.NoFocus
                        onClicked: dlg.passwordHidden = !dlg.passwordHidden
                    }
                    onAccepted: dlg.submitForm()
                }
                Label { visible: dlg.passwordError.length > 0; text: dlg.passwordError; textFormat: Text.PlainText; color: colors.error; font.pixelSize: 12 }
            }
            Label {
                objectName: "errorLabel"
                Layout.fillWidth: true
                visible: acct.errorMessage.length > 0
                text: acct.errorMessage
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: colors.error
            }
            RowLayout {
                visible: !dlg.signInMode
                Layout.fillWidth: true
                spacing: 0
                CheckBox {
                    checked: dlg.termsAccepted
                    onToggled: dlg.termsAccepted = checked
                }
                Label {
                    objectName: "termsLine"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.StyledText
                    linkColor: colors.primary
                    color: colors.onSurface
                    text: { TranslationController.revision; return acct.termsSentence() }
                    onLinkActivated: (link) => Qt.openUrlExternally(link === "terms" ? acct.termsUrl() : acct.privacyUrl())
                    HoverHandler { cursorShape: parent.hoveredLink.length ? Qt.PointingHandCursor : Qt.ArrowCursor }
                }
            }
            AppButton {
                kind: "filled"
                objectName: "submitButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 150
                Layout.preferredHeight: 44
                enabled: !acct.loading
                text: acct.loading ? "" : (dlg.signInMode ? t("auth.login.sign_in") : t("auth.signup.submit"))
                BusyIndicator { anchors.centerIn: parent; width: 24; height: 24; running: acct.loading; visible: running }
                onClicked: dlg.submitForm()
            }
            AppButton {
                kind: "dialog"
                objectName: "modeButton"
                Layout.alignment: Qt.AlignHCenter
                enabled: !acct.loading
                text: dlg.signInMode ? t("auth.login.no_account") : t("auth.signup.has_account")
                onClicked: dlg.switchMode()
            }
            Label {
                objectName: "forgotLink"
                visible: dlg.signInMode
                Layout.alignment: Qt.AlignHCenter
                enabled: !acct.loading
                text: t("auth.login.forgot_password")
                font.underline: true
                color: enabled ? colors.primary : colors.onSurfaceVariant
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: if (parent.enabled) dlg.askForResetPassword() }
            }
        }
    }

    AppDialog {
        id: signUpSuccess
        objectName: "signUpSuccess"
        // an address the backend confirmed itself is signed in already: nothing is left to do
        property bool signedIn: false
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.CloseOnEscape
        width: 400
        title: signedIn ? t("auth.login.sign_up_signed_in_title") : t("auth.login.sign_up_success_title")
        contentItem: Label {
            text: signUpSuccess.signedIn ? t("auth.login.sign_up_success_signed_in") : t("auth.login.sign_up_success_message")
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            AppButton { kind: "dialog"; text: t("auth.login.ok"); DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
        }
        onAccepted: {
            if (signedIn) { dlg.close(); dlg.loginFinished(true); return }
            dlg.signInMode = true; acct.errorMessage = ""
        }
    }

    AppDialog {
        id: resetConfirm
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 400
        title: t("auth.login.reset_password.confirm_title")
        contentItem: Label { text: t("auth.login.reset_password.confirm_message"); wrapMode: Text.Wrap }
        footer: DialogButtonBox {
            AppButton { kind: "dialog"; text: t("common.actions.cancel"); DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            AppButton { kind: "dialog"; text: t("common.actions.confirm"); DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
        }
        onAccepted: acct.resetPassword(emailField.text)
    }

    Toast { id: toast }
}
