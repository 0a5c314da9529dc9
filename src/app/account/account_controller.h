#pragma once
// AccountController: what the login dialog and the user profile page ask of the account
// service - the field rules, the requests with their loading state, and the translated
// outcomes. QML shows the dialogs; every request's end arrives as a signal.
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

class AuthService;

class AccountController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY accountChanged)
    Q_PROPERTY(QString email READ email NOTIFY accountChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
public:
    explicit AccountController(QObject *parent = nullptr);

    // Tests use a private service; the application the process-wide one.
    void setService(AuthService *auth);

    bool signedIn() const;
    QString email() const;
    bool loading() const { return m_loading; }
    QString errorMessage() const { return m_error; }
    void setErrorMessage(const QString &text);

    // Field rules: the translated message, or "" when the text passes.
    Q_INVOKABLE static QString loginEmailError(const QString &text);
    Q_INVOKABLE static QString loginPasswordError(const QString &text);
    Q_INVOKABLE static QString requiredPasswordError(const QString &text);
    Q_INVOKABLE static QString newPasswordError(const QString &text);
    Q_INVOKABLE static QString confirmPasswordError(const QString &newPassword, const QString &confirm);
    Q_INVOKABLE static QString newEmailError(const QString &text);
    // The message of a backend refusal, mapped to a translation where one fits.
    Q_INVOKABLE static QString localizedAuthError(const QString &message);

    Q_INVOKABLE QString lastLoginEmail() const;
    Q_INVOKABLE QString termsUrl() const;
    Q_INVOKABLE QString privacyUrl() const;
    // The sign-up terms line as styled text: the whole translated sentence, whatever the order
    // of its parts, with the two placeholders as links "terms" and "privacy".
    Q_INVOKABLE static QString termsSentence();

    // Login dialog. Sign-in ends with signedInDone(), sign-up with signUpDone(); failures
    // set errorMessage.
    Q_INVOKABLE void submit(bool signInMode, const QString &email, const QString &password);
    // "" when a reset may be asked for, else the message to show.
    Q_INVOKABLE QString resetEmailError(const QString &email) const;
    Q_INVOKABLE void resetPassword(const QString &email);

    // Profile page: each ends with requestEnded() (close the loading dialog) and notify().
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void changePassword(const QString &current, const QString &newPassword);
    Q_INVOKABLE void changeEmail(const QString &newEmail, const QString &password);
    Q_INVOKABLE void deleteAccount(const QString &password);

Q_SIGNALS:
    void accountChanged();
    void loadingChanged();
    void errorMessageChanged();
    void signedInDone();
    // signedIn: the backend confirmed the address itself and the new user is signed in.
    void signUpDone(bool signedIn);
    void requestEnded();
    void notify(const QString &title, const QString &body, bool isError);
    void accountDeleted();

private:
    void setLoading(bool on);
    void notifyOutcome(const char *titleKey, const QString &body, bool isError);

    QPointer<AuthService> m_auth;
    QMetaObject::Connection m_stateConnection;
    bool m_loading = false;
    QString m_error;
};
