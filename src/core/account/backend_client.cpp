/*
 * Talks to the account backend over HTTP and keeps the one current session. Requests leave through
 * send(); authCall() and rpc() turn the replies into JSON or into AuthError and RpcError. Once
 * restored, the session changes through setSession(), which updates memory, then the stored copy,
 * and then signals. Calls made for the signed-in user first pass ensureFreshSession(), which
 * renews an expiring token and may end with no session, so they look at m_session again
 * afterwards. initialize() must succeed before any request is sent.
 */
#include "backend_client.h"

#include "common/bounded_json.h"
#include "catalogue/encryption_util.h"
#include "common/cancelled_as_failure.h"
#include "secrets/secret_vault.h"
#include "settings/app_setting.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcBackend, "quorlin.backend")

using json = nlohmann::ordered_json;

namespace {

// A missing key, a value that is not a string and a `j` that is not an object all read as an empty
// string, so callers need just one check for empty.
QString text(const json &j, const char *key)
{
    if (!j.is_object())
        return QString();
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                            : QString();
}

// Reserved characters are encoded as well, so an address can stand inside a query: "a/b?c" becomes
// "a%2Fb%3Fc".
QString queryValue(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// `ok` is what separates a failed parse from a body holding a plain null, as both return a null
// value.
json parseJson(const QByteArray &body, bool &ok)
{
    std::optional<json> j = BoundedJson::tryParse<json>(std::string_view(body.constData(), size_t(body.size())));
    ok = j.has_value();
    return ok ? std::move(*j) : json();
}

const QString MalformedAnswer = QStringLiteral("Malformed answer from the account backend");
const QString SessionMissing = QStringLiteral("Auth session missing!");
const QString NotInitialized = QStringLiteral("Account backend client is not initialized");

// The accounts API's error object to an AuthError.
AuthError authErrorFrom(const HttpReply &r)
{
    if (r.transportFailed())
        return AuthError(r.errorString, r.status, BackendError::Unreachable);
    bool ok = false;
    const json j = parseJson(r.body, ok);
    QString message;
    // The first key with a non-empty text wins, so the order matters: `error_description` has to
    // come before `error`, which may hold just a short code.
    for (const char *key : {"msg", "message", "error_description", "error"}) {
        message = text(j, key);
        if (!message.isEmpty())
            break;
    }
    // `error` serves as the code only beside an `error_description`.
    // {"error":"invalid_grant","error_description":"Bad login"} gives the message "Bad login" and
    // the code "invalid_grant"; {"error":"Bad login"} alone gives a message and no code.
    QString code = text(j, "error_code");
    if (code.isEmpty() && j.is_object() && j.contains("error_description"))
        code = text(j, "error");
    if (message.isEmpty())
        message = QStringLiteral("Account backend answered HTTP %1").arg(r.status);
    return AuthError(message, r.status, code);
}

// Procedure errors are read from `message` and `code` only. A body that is not JSON leaves both
// empty, so a 502 page becomes "Procedure call answered HTTP 502".
RpcError rpcErrorFrom(const HttpReply &r)
{
    if (r.transportFailed())
        return RpcError(r.errorString, r.status, BackendError::Unreachable);
    bool ok = false;
    const json j = parseJson(r.body, ok);
    QString message = text(j, "message");
    if (message.isEmpty())
        message = QStringLiteral("Procedure call answered HTTP %1").arg(r.status);
    return RpcError(message, r.status, text(j, "code"));
}

bool isSuccess(const HttpReply &r)
{
    return !r.transportFailed() && r.status >= 200 && r.status < 300;
}

} // namespace

// Only the id is required. The whole object is kept as `raw`, because BackendSession::toJson()
// writes it back and a restored user must parse again.
std::optional<BackendUser> BackendUser::fromJson(const json &j)
{
    const QString id = text(j, "id");
    if (id.isEmpty())
        return std::nullopt;
    return BackendUser{id, text(j, "email"), j};
}

// Reads both a backend answer and a stored session. Without an access token, a refresh token and a
// user with an id there is no session at all, so callers never hold half of one.
std::optional<BackendSession> BackendSession::fromJson(const json &j, qint64 nowSecs)
{
    if (!j.is_object())
        return std::nullopt;
    BackendSession s;
    s.accessToken = text(j, "access_token");
    s.refreshToken = text(j, "refresh_token");
    s.tokenType = text(j, "token_type");
    const auto user = j.contains("user") ? BackendUser::fromJson(j.at("user")) : std::nullopt;
    if (s.accessToken.isEmpty() || s.refreshToken.isEmpty() || !user)
        return std::nullopt;
    s.user = *user;
    // An absolute time wins over a lifetime, which counts from now: at 1000 with `expires_in` 600
    // the session ends at 1600. With neither, an hour is assumed, giving 4600.
    if (j.contains("expires_at") && j.at("expires_at").is_number())
        s.expiresAt = j.at("expires_at").get<qint64>();
    else if (j.contains("expires_in") && j.at("expires_in").is_number())
        s.expiresAt = nowSecs + j.at("expires_in").get<qint64>();
    else
        s.expiresAt = nowSecs + 3600;
    return s;
}

// The key names must match those fromJson() reads. Writing the absolute `expires_at` keeps the
// expiry right after a restart; a stored lifetime would begin anew at each load.
json BackendSession::toJson() const
{
    json j = json::object();
    j["access_token"] = accessToken.toStdString();
    j["token_type"] = tokenType.toStdString();
    j["expires_at"] = expiresAt;
    j["refresh_token"] = refreshToken.toStdString();
    j["user"] = user.raw;
    return j;
}

BackendClient::BackendClient(QObject *parent)
    : QObject(parent), m_nam(new QNetworkAccessManager(this))
{
}

BackendClient::~BackendClient() = default;

qint64 BackendClient::nowSecs() const
{
    return m_clock().toSecsSinceEpoch();
}

// The margin makes a session count as expired early, so that a token does not run out while a
// request is under way. The exact boundary already counts as expired.
bool BackendClient::isExpired(const BackendSession &s) const
{
    return s.expiresAt - ExpiryMarginSecs <= nowSecs();
}

std::optional<BackendUser> BackendClient::currentUser() const
{
    return m_session ? std::optional<BackendUser>(m_session->user) : std::nullopt;
}

// The session's tokens live in the secret store; the setting keeps the item's reference,
// or the enciphered session where no store runs.
void BackendClient::storeSession(const QString &plain)
{
    // Read before the setting is overwritten, since it may be the only reference to the old item
    // in the secret store.
    const QString previous = AppSetting::getUserStringConfig(SessionKey, QString());
    try {
        const QString sealed = SecretVault::seal(plain, QStringLiteral("Quorlin account session"));
        const QString value = SecretVault::isReference(sealed) ? sealed : EncryptionUtil::encryptAES(plain);
        if (!AppSetting::setUserStringConfig(SessionKey, value)) {
            // The setting still names the old session, so the newly sealed item would be left
            // without a reference; it is dropped and the old one kept.
            SecretVault::discard(sealed);
            return;
        }
    } catch (const QuorlinError &e) {
        qCDebug(lcBackend).noquote() << "Session could not be stored: " + e.message();
        return;
    }
    // The old item goes last, once the setting points to the new value. A failure in any step
    // above returns early and leaves the old stored session usable.
    SecretVault::discard(previous);
}

// Memory changes first and the signal comes last, so a listener that asks for currentUser()
// already sees the new state. A session that cannot be stored still holds for this run, as
// storeSession() only logs the failure.
void BackendClient::setSession(std::optional<BackendSession> session)
{
    m_session = std::move(session);
    if (m_session) {
        storeSession(QString::fromStdString(m_session->toJson().dump()));
    } else {
        // The secret has to go before the setting, which holds its reference.
        SecretVault::discard(AppSetting::getUserStringConfig(SessionKey, QString()));
        AppSetting::removeConfig(SessionKey);
    }
    Q_EMIT sessionChanged();
}

// Ends in one of three ways: an unreachable store leaves the setting alone, unreadable data is
// deleted, and a readable session is taken over even if expired, since renewing it is left to
// ensureFreshSession(). It sets m_session directly, as setSession() would store again what was
// just read.
void BackendClient::restoreSession()
{
    m_session.reset();
    const QString stored = AppSetting::getUserStringConfig(SessionKey, QString());
    if (stored.isEmpty())
        return;
    const bool inStore = SecretVault::isReference(stored);
    bool ok = false;
    json j;
    QString plain;
    if (inStore) {
        const SecretVault::Lookup lookup = SecretVault::open(stored);
        if (lookup.found == SecretVault::Found::Unavailable) {
            // The session stays where it is for a run that reaches the store.
            qCDebug(lcBackend).noquote() << "Stored session is in the secret store, which cannot be reached; signed out for now";
            return;
        }
        plain = lookup.secret;
        // Any other lookup result leaves `ok` false, so the stale reference is cleaned up below.
        if (lookup.found == SecretVault::Found::Secret)
            j = parseJson(plain.toUtf8(), ok);
    } else {
        try {
            plain = EncryptionUtil::decryptAES(stored);
            j = parseJson(plain.toUtf8(), ok);
        } catch (const QuorlinError &) {
            ok = false;
        }
    }
    auto session = ok ? BackendSession::fromJson(j, nowSecs()) : std::nullopt;
    if (!session) {
        qCDebug(lcBackend).noquote() << "Stored session could not be read; signed out";
        SecretVault::discard(stored);
        AppSetting::removeConfig(SessionKey);
        return;
    }
    // A session stored enciphered by an older version moves into the secret store.
    if (!inStore && SecretVault::available())
        storeSession(plain);
    m_session = std::move(session);
    Q_EMIT sessionChanged();
}

QFuture<void> BackendClient::initialize(const QString &baseUrl, const QString &anonKey)
{
    // Everything is checked before a field is set, so a refused address or key leaves the client
    // as it was. Strict parsing rejects a malformed address instead of repairing it.
    const QUrl url(baseUrl, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https")
                           && url.scheme() != QLatin1String("http")) || url.host().isEmpty())
        return failedFuture<void>(std::make_exception_ptr(
            QuorlinError(QStringLiteral("Invalid account backend address: ") + baseUrl)));
    if (anonKey.isEmpty())
        return failedFuture<void>(std::make_exception_ptr(
            QuorlinError(QStringLiteral("The account backend key is missing"))));
    m_baseUrl = url;
    m_anonKey = anonKey;
    restoreSession();
    // Has to be set before the next line, because refreshSession() refuses to run on a client that
    // is not initialised.
    m_initialized = true;
    return ensureFreshSession();
}

// Sends one request. `query` must already be percent-encoded, and `bearer` is either the user's
// token or the public key for calls made without a session.
QFuture<HttpReply> BackendClient::send(const QByteArray &verb, const QString &path,
                                       const QString &query, const json &body,
                                       const QString &bearer)
{
    QUrl url = m_baseUrl;
    QString basePath = url.path();
    // Each `path` starts with a slash, so those ending the base are cut: "/api/" and
    // "/auth/v1/user" give "/api/auth/v1/user".
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    // A null string removes the query altogether, along with one in the base address; an empty but
    // non-null one would leave a bare "?".
    url.setQuery(query.isEmpty() ? QString() : query);
    QNetworkRequest request(url);
    request.setRawHeader("apikey", m_anonKey.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    request.setRawHeader("Accept", "application/json");
    if (m_timeoutMs > 0)
        request.setTransferTimeout(m_timeoutMs);
    QByteArray payload;
    // A null body means no payload and no content type, as for GET; an empty object is still sent
    // as "{}".
    if (!body.is_null()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        payload = QByteArray::fromStdString(body.dump());
    }
    return sendHttp(m_nam, request, verb, payload);
}

QFuture<json> BackendClient::authCall(const QByteArray &verb, const QString &path,
                                      const QString &query, const json &body,
                                      const QString &bearer)
{
    if (!m_initialized)
        return failedFuture<json>(std::make_exception_ptr(AuthError(NotInitialized)));
    return send(verb, path, query, body, bearer).then(this, [](const HttpReply &r) {
        if (!isSuccess(r))
            throw authErrorFrom(r);
        // A success without a body, as a logout may give, becomes null and not an error. Callers
        // that need data reject the null themselves.
        if (r.body.trimmed().isEmpty())
            return json();
        bool ok = false;
        json j = parseJson(r.body, ok);
        if (!ok)
            throw AuthError(MalformedAnswer, r.status);
        return j;
    });
}

QFuture<AuthResponse> BackendClient::signUp(const QString &email, const QString &password,
                                            const QString &emailRedirectTo)
{
    json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
    const QString query = emailRedirectTo.isEmpty()
        ? QString()
        : QStringLiteral("redirect_to=") + queryValue(emailRedirectTo);
    return authCall("POST", QStringLiteral("/auth/v1/signup"), query, body, m_anonKey)
        .then(this, [this](const json &j) {
            AuthResponse response;
            // With a token in the answer the user is signed in at once. An object without one
            // holds only the user, either under `user` or as the object itself, and the session
            // stays as it was.
            if (j.is_object() && j.contains("access_token")) {
                response.session = BackendSession::fromJson(j, nowSecs());
                if (!response.session)
                    throw AuthError(MalformedAnswer, 200);
                response.user = response.session->user;
                setSession(response.session);
            } else if (j.is_object()) {
                response.user = BackendUser::fromJson(j.contains("user") ? j.at("user") : j);
            } else {
                throw AuthError(MalformedAnswer, 200);
            }
            return response;
        });
}

QFuture<AuthResponse> BackendClient::signInWithPassword(const QString &email,
                                                        const QString &password)
{
    json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
    return authCall("POST", QStringLiteral("/auth/v1/token"),
                    QStringLiteral("grant_type=password"), body, m_anonKey)
        .then(this, [this](const json &j) {
            auto session = BackendSession::fromJson(j, nowSecs());
            if (!session)
                throw AuthError(MalformedAnswer, 200);
            // The session is in place and signalled before the caller's continuation runs, so that
            // code can make signed-in calls at once.
            setSession(session);
            return AuthResponse{session, session->user};
        });
}

QFuture<void> BackendClient::resetPasswordForEmail(const QString &email,
                                                   const QString &redirectTo)
{
    json body = {{"email", email.toStdString()}};
    const QString query =
        redirectTo.isEmpty() ? QString() : QStringLiteral("redirect_to=") + queryValue(redirectTo);
    return authCall("POST", QStringLiteral("/auth/v1/recover"), query, body, m_anonKey)
        .then([](const json &) {});
}

// Changes the signed-in user's attributes and returns the user as the backend now sees it.
QFuture<BackendUser> BackendClient::updateUser(const json &attributes)
{
    if (!m_initialized)
        return failedFuture<BackendUser>(std::make_exception_ptr(AuthError(NotInitialized)));
    return ensureFreshSession()
        .then(this,
              [this, attributes] {
                  // Checked here and not at the start, because the renewal just before may have
                  // dropped the session.
                  if (!m_session)
                      throw AuthError(SessionMissing, 401, QStringLiteral("session_missing"));
                  return authCall("PUT", QStringLiteral("/auth/v1/user"), QString(), attributes,
                                  m_session->accessToken);
              })
        .unwrap()
        .then(this, [this](const json &j) {
            auto user = BackendUser::fromJson(j);
            if (!user)
                throw AuthError(MalformedAnswer, 200);
            // The user may have signed out or changed while the request was under way, so the
            // answer is taken over only if it belongs to the current session. The tokens stay;
            // only the user data is replaced and stored.
            if (m_session && m_session->user.id == user->id) {
                BackendSession s = *m_session;
                s.user = *user;
                setSession(s);
            }
            return *user;
        });
}

QFuture<BackendUser> BackendClient::updateEmail(const QString &newEmail)
{
    return updateUser(json{{"email", newEmail.toStdString()}});
}

QFuture<BackendUser> BackendClient::updatePassword(const QString &newPassword)
{
    return updateUser(json{{"password", newPassword.toStdString()}});
}

QFuture<void> BackendClient::signOut()
{
    // Copied before the session is cleared, as the logout request still needs it. The user is
    // signed out locally at once, whatever the backend answers later.
    const QString token = m_session ? m_session->accessToken : QString();
    if (m_session)
        setSession(std::nullopt);
    if (token.isEmpty() || !m_initialized)
        return QtFuture::makeReadyFuture();
    return authCall("POST", QStringLiteral("/auth/v1/logout"), QStringLiteral("scope=global"),
                    json(), token)
        .then([](const json &) {})
        .onCanceled(CancelledAsFailure<void>())
        .onFailed(this, [](const AuthError &e) {
            qCDebug(lcBackend).noquote()
                << "Sign-out was not confirmed by the account backend: " + e.message();
        });
}

// Asks the backend for the user and leaves the held session untouched, unlike updateUser().
QFuture<BackendUser> BackendClient::getUser()
{
    if (!m_initialized)
        return failedFuture<BackendUser>(std::make_exception_ptr(AuthError(NotInitialized)));
    return ensureFreshSession()
        .then(this,
              [this] {
                  if (!m_session)
                      throw AuthError(SessionMissing, 401, QStringLiteral("session_missing"));
                  return authCall("GET", QStringLiteral("/auth/v1/user"), QString(), json(),
                                  m_session->accessToken);
              })
        .unwrap()
        .then(this, [](const json &j) {
            auto user = BackendUser::fromJson(j);
            if (!user)
                throw AuthError(MalformedAnswer, 200);
            return *user;
        });
}

QFuture<BackendSession> BackendClient::refreshSession()
{
    if (!m_initialized)
        return failedFuture<BackendSession>(std::make_exception_ptr(AuthError(NotInitialized)));
    if (!m_session)
        return failedFuture<BackendSession>(std::make_exception_ptr(
            AuthError(SessionMissing, 401, QStringLiteral("session_missing"))));
    // Callers that arrive during a renewal share its result, so the same refresh token is not sent
    // twice at once. The future is taken before the check so that the first caller gets one as
    // well.
    QFuture<BackendSession> joined = m_refresh.join();
    if (m_refresh.active())
        return joined;
    m_refresh.start();
    // Remembered so that a late refusal does not sign out someone else who signed in meanwhile.
    const QString userId = m_session->user.id;
    json body = {{"refresh_token", m_session->refreshToken.toStdString()}};
    authCall("POST", QStringLiteral("/auth/v1/token"), QStringLiteral("grant_type=refresh_token"),
             body, m_anonKey)
        .then(this,
              [this](const json &j) {
                  auto session = BackendSession::fromJson(j, nowSecs());
                  if (!session)
                      throw AuthError(MalformedAnswer, 200);
                  // Set before the waiters are released: their continuations read the access token
                  // from m_session.
                  setSession(session);
                  m_refresh.resolve(*session);
              })
        .onCanceled(CancelledAsFailure<void>())
        .onFailed(this, [this, userId](const AuthError &e) {
            // A refused refresh token will never work again: the user is signed out. A
            // transport failure keeps the session for a later try.
            if (e.status() >= 400 && e.status() < 500 && m_session
                && m_session->user.id == userId) {
                qCDebug(lcBackend).noquote()
                    << "The session could not be renewed; signed out: " + e.message();
                setSession(std::nullopt);
            }
            m_refresh.fail(std::current_exception());
        });
    return joined;
}

// Finishes normally even when the renewal fails. Afterwards the session may be fresh, gone after a
// refusal, or still the old one after a connection failure, so callers must not take it for
// granted.
QFuture<void> BackendClient::ensureFreshSession()
{
    if (!m_session || !isExpired(*m_session))
        return QtFuture::makeReadyFuture();
    return refreshSession().then([](const BackendSession &) {}).onCanceled(CancelledAsFailure<void>())
        .onFailed([] {});
}

QFuture<json> BackendClient::rpc(const QString &name, const json &params)
{
    static const QRegularExpression validName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!m_initialized)
        return failedFuture<json>(std::make_exception_ptr(RpcError(NotInitialized)));
    // The name goes into the request path unencoded, so "a/b", "2x" or an empty name is refused
    // before anything is sent.
    if (!validName.match(name).hasMatch())
        return failedFuture<json>(
            std::make_exception_ptr(RpcError(QStringLiteral("Invalid procedure name"))));
    return ensureFreshSession()
        .then(this,
              [this, name, params] {
                  // Without a session the public key is used, which lets a procedure run before
                  // sign-in, as the account status check does. The token is read only now, after a
                  // possible renewal. Null parameters become {}, since send() would otherwise
                  // leave the body out.
                  return send("POST", QStringLiteral("/rest/v1/rpc/") + name, QString(),
                              params.is_null() ? json::object() : params,
                              m_session ? m_session->accessToken : m_anonKey);
              })
        .unwrap()
        .then(this, [](const HttpReply &r) {
            if (!isSuccess(r))
                throw rpcErrorFrom(r);
            if (r.body.trimmed().isEmpty())
                return json();
            bool ok = false;
            json j = parseJson(r.body, ok);
            if (!ok)
                throw RpcError(MalformedAnswer, r.status);
            return j;
        });
}
