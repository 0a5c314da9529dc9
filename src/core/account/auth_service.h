#pragma once
// AuthService: the process-wide account service. It owns the backend client, signs users
// up, in and out, changes e-mail addresses and passwords, deletes accounts, and answers who
// is signed in. It also gives the chat engine the three values of the model-proxy path:
// getUserId(), getDeviceId() and generateToken() - all immediate.
// The remote operations answer QFutures that settle on the event loop; a failure arrives as
// the future's exception (QuorlinError, or its subclass AuthError for the backend's refusals),
// seen through QFuture::onFailed or result().
#include "account/backend_client.h"
#include "account/request_token.h"

#include <QFuture>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcAuth)

class AuthService : public QObject {
    Q_OBJECT
public:
    // Looks a translation key up in the current language (set by the application; without
    // one, the key itself is the text).
    using Translator = std::function<QString(const QString &key)>;

    static AuthService *instance();

    // A private service (tests); the application uses instance().
    explicit AuthService(QObject *parent = nullptr);
    ~AuthService() override;

    void setTranslator(Translator translator) { m_translate = std::move(translator); }
    void setClock(UtcClock clock);

    // Reads `authApiBaseUrl` and `authAnonKey` and initialises the backend client once,
    // restoring a stored session. A failure reaches the caller and a later call tries again.
    QFuture<void> initialize();
    bool isInitialized() const { return m_initialized; }

    // Fails with the translation of `auth.errors.account_disabled` for a disabled account,
    // or with the backend's AuthError.
    QFuture<AuthResponse> signInWithPassword(const QString &email, const QString &password);
    // True when the account may sign in; true as well on any failure of the check.
    QFuture<bool> checkUserStatus(const QString &email);
    QFuture<AuthResponse> signUp(const QString &email, const QString &password);
    // Fails with AuthError: the backend's own, or "Reset password failed: ...".
    QFuture<void> resetPassword(const QString &email);
    // False on every failure.
    QFuture<bool> updateEmail(const QString &newEmail, const QString &password);
    // Fails with "Failed to update password: " + the inner error.
    QFuture<bool> updatePassword(const QString &currentPassword, const QString &newPassword);
    QFuture<void> signOut();
    // Never fails: a map with `status`, `error` and `code`, or the backend's own answer.
    QFuture<nlohmann::ordered_json> deleteAccount(const QString &email, const QString &password);

    // The signed-in user's id, or "0".
    QString getUserId() const;
    // The device id; a time-based stand-in when the device cannot be identified.
    QString getDeviceId() const;
    // MD5 hex of user id + device id + today's UTC date (yyyyMMdd). Throws QuorlinError only
    // when the device cannot be identified.
    QString generateToken() const;
    void setUserLoginState(bool state);

    bool isAuthenticated() const;
    std::optional<BackendUser> currentUser() const;

    // The backend client (for the device-access record); null before initialize().
    BackendClient *backend() const { return m_initialized ? m_supabase : nullptr; }

Q_SIGNALS:
    // Somebody signed in or out (including a session restored at start or dropped on expiry).
    void authStateChanged();

private:
    QString translate(const QString &key) const;
    // Throws QuorlinError before initialize() has finished.
    BackendClient *client() const;

    BackendClient *m_supabase;
    bool m_initialized = false;
    FanOut<void> m_initializing;
    UtcClock m_clock = systemUtcClock();
    Translator m_translate;
};
