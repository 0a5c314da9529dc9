#pragma once
// BackendClient: our client of the hosted account backend's public REST interface, which
// follows the Supabase conventions (GoTrue for accounts, PostgREST for procedures). It keeps
// the signed-in session in the settings store, restores it on initialize() and refreshes it
// when its access token has expired. The session holds bearer and refresh tokens, so it is
// kept in the system's secret store (SecretVault), the setting holding only its reference;
// where no store runs it is stored enciphered (EncryptionUtil). Never in the clear, never logged.
//
// Every request carries `apikey: <anonymous key>` and `Authorization: Bearer <token>`, the
// token being the session's access token when signed in, else the anonymous key.
// Endpoints, relative to the base URL:
//   POST /auth/v1/signup?redirect_to=<url>       {"email","password"}
//        -> a session when the project confirms e-mail addresses itself, else the new user
//   POST /auth/v1/token?grant_type=password       {"email","password"}  -> session
//   POST /auth/v1/token?grant_type=refresh_token  {"refresh_token"}     -> session
//   POST /auth/v1/recover?redirect_to=<url>       {"email"}             -> {}
//   GET  /auth/v1/user                                                  -> user
//   PUT  /auth/v1/user                            {"email"} / {"password"} -> user
//   POST /auth/v1/logout?scope=global                                   -> 204
//   POST /rest/v1/rpc/<name>                      {named parameters}    -> the procedure's JSON value
// A session is {"access_token","token_type","expires_in","expires_at","refresh_token","user"},
// a user {"id","email",...}.
// Error shapes relied on: the accounts API answers 4xx/5xx with
//   {"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"}, or in
//   its OAuth style {"error":"invalid_grant","error_description":"Email not confirmed"};
//   the message is the first of msg, message, error_description, error.
// PostgREST answers {"code":"PGRST202","message":"...","details":"...","hint":"..."}.
#include "account/http_call.h"
#include "account/request_token.h"
#include "common/quorlin_error.h"

#include <QFuture>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <optional>

class QNetworkAccessManager;

Q_DECLARE_LOGGING_CATEGORY(lcBackend)

// A failure reported by the backend (with its HTTP status and error code) or a transport
// failure (status 0). The message is the backend's own text.
class BackendError : public QuorlinError {
public:
    BackendError(const QString &message, int status = 0, const QString &code = QString())
        : QuorlinError(message), m_status(status), m_code(code) {}
    int status() const { return m_status; }
    const QString &code() const { return m_code; }
    // The code of a failure below HTTP: the backend could not be reached or its answer broke off.
    static inline const QString Unreachable = QStringLiteral("unreachable");
    bool unreachable() const { return m_code == Unreachable; }

private:
    int m_status;
    QString m_code;
};

// A failure of an accounts call.
class AuthError : public BackendError {
public:
    using BackendError::BackendError;
};

// A failure of a remote procedure call (PostgREST error, HTTP error or transport failure).
class RpcError : public BackendError {
public:
    using BackendError::BackendError;
};

struct BackendUser {
    QString id;
    QString email; // empty when the account has none
    nlohmann::ordered_json raw; // the whole user object as the backend sent it

    static std::optional<BackendUser> fromJson(const nlohmann::ordered_json &j);
};

struct BackendSession {
    QString accessToken;
    QString refreshToken;
    QString tokenType;
    qint64 expiresAt = 0; // seconds since 1970 (UTC)
    BackendUser user;

    // nullopt unless `j` has an access token, a refresh token and a user.
    static std::optional<BackendSession> fromJson(const nlohmann::ordered_json &j,
                                                  qint64 nowSecs);
    nlohmann::ordered_json toJson() const;
};

struct AuthResponse {
    std::optional<BackendSession> session;
    std::optional<BackendUser> user;
};

class BackendClient : public QObject {
    Q_OBJECT
public:
    // Settings key of the stored session.
    static inline const QString SessionKey = QStringLiteral("sb_auth_session");
    // A token this close to its expiry is refreshed before use.
    static constexpr qint64 ExpiryMarginSecs = 30;

    explicit BackendClient(QObject *parent = nullptr);
    ~BackendClient() override;

    void setClock(UtcClock clock) { m_clock = std::move(clock); }
    // Time-out of one request in milliseconds (0 = none).
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    // Checks the address and key and restores a stored session (refreshing it when it has
    // expired). Fails with QuorlinError on an unusable address or key.
    QFuture<void> initialize(const QString &baseUrl, const QString &anonKey);
    bool isInitialized() const { return m_initialized; }

    QFuture<AuthResponse> signUp(const QString &email, const QString &password,
                                 const QString &emailRedirectTo);
    QFuture<AuthResponse> signInWithPassword(const QString &email, const QString &password);
    QFuture<void> resetPasswordForEmail(const QString &email, const QString &redirectTo);
    // Changes the signed-in user's e-mail address or password; the answer's user replaces
    // the session's user.
    QFuture<BackendUser> updateEmail(const QString &newEmail);
    QFuture<BackendUser> updatePassword(const QString &newPassword);
    // Forgets the session here, then asks the backend to revoke it. Never fails: a backend
    // that cannot be reached only means the tokens run out on their own.
    QFuture<void> signOut();
    QFuture<BackendUser> getUser();
    QFuture<BackendSession> refreshSession();
    // Calls a remote procedure; null when it answers nothing.
    QFuture<nlohmann::ordered_json> rpc(const QString &name, const nlohmann::ordered_json &params);

    const std::optional<BackendSession> &currentSession() const { return m_session; }
    std::optional<BackendUser> currentUser() const;

Q_SIGNALS:
    // The session appeared, went away or changed its user.
    void sessionChanged();

private:
    QFuture<HttpReply> send(const QByteArray &verb, const QString &path, const QString &query,
                            const nlohmann::ordered_json &body, const QString &bearer);
    QFuture<nlohmann::ordered_json> authCall(const QByteArray &verb, const QString &path,
                                             const QString &query,
                                             const nlohmann::ordered_json &body,
                                             const QString &bearer);
    QFuture<void> ensureFreshSession();
    QFuture<BackendUser> updateUser(const nlohmann::ordered_json &attributes);
    bool isExpired(const BackendSession &s) const;
    qint64 nowSecs() const;
    void setSession(std::optional<BackendSession> session);
    void storeSession(const QString &plain);
    void restoreSession();
    void requireInitialized() const;

    QNetworkAccessManager *m_nam;
    UtcClock m_clock = systemUtcClock();
    int m_timeoutMs = 30000;
    bool m_initialized = false;
    QUrl m_baseUrl;
    QString m_anonKey;
    std::optional<BackendSession> m_session;
    FanOut<BackendSession> m_refresh;
};
