/*
 * Carries out the account operations on top of the backend client: each one starts a client call
 * and shapes its outcome for the caller as a value, a fixed error text or a status map. The
 * session and its tokens live in the client; this layer adds the stored login flag, the last
 * e-mail and the daily request token. initialize() has to finish first, because client() throws
 * until then. Session changes come up from the client as sessionChanged and go out as
 * authStateChanged.
 */
#include "auth_service.h"

#include "common/bounded_json.h"
#include "common/cancelled_as_failure.h"
#include "common/common_util.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"

#include <QCoreApplication>

Q_LOGGING_CATEGORY(lcAuth, "quorlin.auth")

using json = nlohmann::ordered_json;

namespace {

// The text of the exception being handled (inside an onFailed handler).
QString currentErrorText()
{
    return exceptionText(std::current_exception());
}

// What an answer of a remote procedure is, for the log: its kind, never its content (it
// may carry personal data).
QString answerShape(const json &j)
{
    return QString::fromLatin1(j.type_name());
}

// Calls start() at once and turns anything it throws directly, such as client() before
// initialize() has finished, into a failed future. The handlers chained behind it then see one
// kind of failure. As start() runs before this returns, callers may capture by reference.
template <typename T, typename F>
QFuture<T> guarded(F &&start)
{
    try {
        return start();
    } catch (...) {
        return failedFuture<T>(std::current_exception());
    }
}

// Whether the failure being handled is the backend not being reached at all.
bool currentErrorUnreachable()
{
    try {
        // Rethrowing is how the stored exception gets its type back. There has to be a current
        // exception, so call this only inside an onFailed handler.
        std::rethrow_exception(std::current_exception());
    } catch (const BackendError &e) {
        return e.unreachable();
    } catch (...) {
        return false;
    }
}

// deleteAccount() reports its own failures in this shape, so a caller can read `status`, `error`
// and `code` without catching anything.
json failureMap(const QString &error, int code)
{
    return json{{"error", error.toStdString()}, {"status", "error"}, {"code", code}};
}

QString setting(const QString &key)
{
    return AppSetting::getUserStringConfig(key, SettingsKeys::defaultValue(key).toString());
}

} // namespace

// The application object becomes the parent and owns the service, so the first call has to come
// after that object exists.
AuthService *AuthService::instance()
{
    static AuthService *service = new AuthService(QCoreApplication::instance());
    return service;
}

AuthService::AuthService(QObject *parent) : QObject(parent), m_supabase(new BackendClient(this))
{
    connect(m_supabase, &BackendClient::sessionChanged, this, &AuthService::authStateChanged);
}

AuthService::~AuthService() = default;

// Both copies matter: this one dates the request token, the client's decides when a session has
// expired. Setting one alone would let the two disagree about the time.
void AuthService::setClock(UtcClock clock)
{
    m_clock = clock;
    m_supabase->setClock(std::move(clock));
}

QString AuthService::translate(const QString &key) const
{
    return m_translate ? m_translate(key) : key;
}

BackendClient *AuthService::client() const
{
    if (!m_initialized)
        throw QuorlinError(QStringLiteral("Account service is not initialized"));
    return m_supabase;
}

QFuture<void> AuthService::initialize()
{
    if (m_initialized)
        return QtFuture::makeReadyFuture();
    // The future is taken before the check, so the caller that starts the run and those that
    // arrive during it all wait for the same outcome.
    QFuture<void> joined = m_initializing.join();
    if (m_initializing.active())
        return joined;
    m_initializing.start();
    const QString baseUrl = setting(SettingsKeys::AuthApiBaseUrl);
    const QString anonKey = setting(SettingsKeys::AuthAnonKey);
    m_supabase->initialize(baseUrl, anonKey)
        .then(this,
              [this] {
                  // Set before the waiters are released, because their continuations may call
                  // client() right away. The client has already signalled a restored session by
                  // now, but currentUser() still answered nothing then, hence the second signal
                  // below.
                  m_initialized = true;
                  m_initializing.resolve();
                  // A restored session only counts from now on.
                  if (isAuthenticated())
                      Q_EMIT authStateChanged();
              })
        .onCanceled(CancelledAsFailure<void>())
        .onFailed(this, [this] { m_initializing.fail(std::current_exception()); });
    return joined;
}

// Only a clear `is_active: false` blocks a sign-in. An answer of {} throws below and, like an
// unreached backend or a service not yet initialised, ends in the last handler as true.
QFuture<bool> AuthService::checkUserStatus(const QString &email)
{
    return guarded<json>([&] {
               return client()->rpc(QStringLiteral("check_user_status"),
                                    json{{"p_user_email", email.toStdString()}});
           })
        .then(this,
              [](const json &result) {
                  qCDebug(lcAuth).noquote() << "User status check response: " + answerShape(result);
                  if (!result.is_object() || !result.contains("is_active")
                      || !result.at("is_active").is_boolean())
                      throw QuorlinError(QStringLiteral("The answer has no is_active flag"));
                  return result.at("is_active").get<bool>();
              })
        .onCanceled(CancelledAsFailure<bool>())
        .onFailed(this, [] {
            qCDebug(lcAuth).noquote() << "Error checking user status: " + currentErrorText();
            return true;
        });
}

QFuture<AuthResponse> AuthService::signInWithPassword(const QString &email,
                                                      const QString &password)
{
    // The status check comes first, so for a disabled account no password is sent. The inner
    // future of the second step is flattened by unwrap(), which lets its failure reach the handler
    // at the end.
    return checkUserStatus(email)
        .then(this,
              [this, email, password](bool active) {
                  if (!active)
                      throw QuorlinError(translate(QStringLiteral("auth.errors.account_disabled")));
                  return client()->signInWithPassword(email, password);
              })
        .unwrap()
        .then(this,
              [this, email](const AuthResponse &response) {
                  // Reached only after the backend accepted the password, so a failed attempt
                  // leaves the remembered e-mail and the login flag as they were.
                  AppSetting::setUserStringConfig(SettingsKeys::LastLoginEmail, email);
                  setUserLoginState(true);
                  return response;
              })
        .onCanceled(CancelledAsFailure<AuthResponse>())
        .onFailed(this, []() -> AuthResponse {
            qCDebug(lcAuth).noquote() << "Error signing in: " + currentErrorText();
            // Rethrows the exception being handled: the handler only logs, and the caller still
            // gets the original error.
            throw;
        });
}

QFuture<AuthResponse> AuthService::signUp(const QString &email, const QString &password)
{
    const QString redirect = setting(SettingsKeys::EmailVerifyUrl) + QStringLiteral("/confirm/");
    return guarded<AuthResponse>([&] { return client()->signUp(email, password, redirect); })
        .onCanceled(CancelledAsFailure<AuthResponse>())
        .onFailed(this, []() -> AuthResponse {
            qCDebug(lcAuth).noquote() << "Error signing up: " + currentErrorText();
            throw;
        });
}

QFuture<void> AuthService::resetPassword(const QString &email)
{
    const QString redirect = setting(SettingsKeys::EmailVerifyUrl);
    return guarded<void>([&] { return client()->resetPasswordForEmail(email, redirect); })
        .onCanceled(CancelledAsFailure<void>())
        .onFailed(this, [](const std::exception &e) {
            // Three outcomes: a refusal by the backend passes unchanged; an unreached backend is
            // wrapped but keeps its Unreachable code; any other error, such as a service not yet
            // initialised, is wrapped with an empty code.
            const auto *auth = dynamic_cast<const AuthError *>(&e);
            if (auth && !auth->unreachable())
                throw;
            // not the backend's own refusal: it was not reached, or the request never left
            throw AuthError(QStringLiteral("Reset password failed: ") + currentErrorText(), 0,
                            auth ? BackendError::Unreachable : QString());
        });
}

// Signing in again with the current address proves the password before the change is sent. It also
// replaces the session, so the update runs on new tokens. Nobody signed in, or a user without an
// e-mail, gives false without a request.
QFuture<bool> AuthService::updateEmail(const QString &newEmail, const QString &password)
{
    const auto user = currentUser();
    if (!user || user->email.isEmpty())
        return QtFuture::makeReadyFuture(false);
    return guarded<AuthResponse>(
               [&] { return client()->signInWithPassword(user->email, password); })
        .then(this, [this, newEmail](const AuthResponse &) { return client()->updateEmail(newEmail); })
        .unwrap()
        .then([](const BackendUser &) { return true; })
        .onCanceled(CancelledAsFailure<bool>())
        .onFailed([] { return false; });
}

// The first onFailed covers only the sign-in that proves the current password; the last one covers
// everything. A rejected password therefore passes both and arrives as "Failed to update password:
// Current password is incorrect", while an unreached backend is rethrown untouched by both.
QFuture<bool> AuthService::updatePassword(const QString &currentPassword,
                                          const QString &newPassword)
{
    const auto user = currentUser();
    if (!user || user->email.isEmpty())
        return QtFuture::makeReadyFuture(false);
    return guarded<AuthResponse>(
               [&] { return client()->signInWithPassword(user->email, currentPassword); })
        .onCanceled(CancelledAsFailure<AuthResponse>())
        .onFailed([]() -> AuthResponse {
            // a backend that cannot be reached says nothing about the password
            if (currentErrorUnreachable())
                throw;
            throw QuorlinError(QStringLiteral("Current password is incorrect"));
        })
        .then(this,
              [this, newPassword](const AuthResponse &) {
                  return client()->updatePassword(newPassword);
              })
        .unwrap()
        .then([](const BackendUser &) { return true; })
        .onCanceled(CancelledAsFailure<bool>())
        .onFailed([]() -> bool {
            if (currentErrorUnreachable())
                throw;
            throw QuorlinError(QStringLiteral("Failed to update password: ") + currentErrorText());
        });
}

// The client swallows a refusal of the logout request, so the login flag is cleared then too.
// Before initialize() has finished the future fails and the flag stays.
QFuture<void> AuthService::signOut()
{
    return guarded<void>([&] { return client()->signOut(); }).then(this, [this] {
        setUserLoginState(false);
    });
}

QFuture<json> AuthService::deleteAccount(const QString &email, const QString &password)
{
    if (!isAuthenticated())
        return QtFuture::makeReadyFuture(
            failureMap(QStringLiteral("User not authenticated"), 401));
    // No guarded() is needed here: isAuthenticated() is true only once the service is initialised,
    // so client() cannot throw.
    return client()
        ->signInWithPassword(email, password)
        .then([](const AuthResponse &) { return true; })
        .onCanceled(CancelledAsFailure<bool>())
        .onFailed(this,
                  [] {
                      qCDebug(lcAuth).noquote()
                          << "Error authenticating user for deletion: " + currentErrorText();
                      // Turning a failed sign-in into false here keeps it away from the last
                      // handler, so it ends as the 401 map and not as a 500.
                      return false;
                  })
        .then(this,
              [this, email](bool authenticated) -> QFuture<json> {
                  if (!authenticated)
                      return QtFuture::makeReadyFuture(
                          failureMap(QStringLiteral("Invalid email or password"), 401));
                  const QString deviceId = CommonUtil::getDeviceId();
                  // Read after the sign-in, so this is the id of the account whose password was
                  // just given. The token joins user id and device id in the same order as
                  // generateToken().
                  const QString userId = getUserId();
                  const QString token = dailyToken(userId + deviceId, m_clock());
                  qCDebug(lcAuth).noquote() << "Calling remove_user_end";
                  json params = {{"p_device_id", deviceId.toStdString()},
                                 {"p_user_id", userId.toStdString()},
                                 {"p_token", token.toStdString()},
                                 {"p_email", email.toStdString()},
                                 {"p_product_id", 4}};
                  return client()
                      ->rpc(QStringLiteral("remove_user_end"), params)
                      .then(this,
                            [this](const json &result) -> QFuture<json> {
                                qCDebug(lcAuth).noquote()
                                    << "Response from remove_user_end: " + answerShape(result);
                                // An empty response body reaches this point as null too, since
                                // rpc() turns it into a null value.
                                if (result.is_null())
                                    return QtFuture::makeReadyFuture(failureMap(
                                        QStringLiteral("Failed to process account deletion"),
                                        500));
                                if (result.is_object() && result.contains("error")) {
                                    const json &error = result.at("error");
                                    qCDebug(lcAuth).noquote()
                                        << "Error from remove_user_end: "
                                            + (error.is_string()
                                                   ? BoundedJson::clipped(QString::fromStdString(error.get<std::string>()))
                                                   : BoundedJson::excerpt(error));
                                    // The backend's own error object goes to the caller as it
                                    // came, and the user stays signed in.
                                    return QtFuture::makeReadyFuture(result);
                                }
                                // Signing out waits until the deletion has been answered without
                                // an error; the answer is copied into the continuation so that it
                                // outlives this handler.
                                return signOut().then([result] { return result; });
                            })
                      .unwrap();
              })
        .unwrap()
        .onCanceled(CancelledAsFailure<json>())
        .onFailed(this, [] {
            const QString error = currentErrorText();
            qCDebug(lcAuth).noquote() << "Error in deleteAccount: " + error;
            return failureMap(error, 500);
        });
}

QString AuthService::getUserId() const
{
    const auto user = currentUser();
    return user ? user->id : QStringLiteral("0");
}

QString AuthService::getDeviceId() const
{
    try {
        return CommonUtil::getDeviceId();
    } catch (...) {
        qCDebug(lcAuth).noquote() << "Error getting device ID: " + currentErrorText();
        // The first 16 hex digits of a hash of the current milliseconds: it changes from one call
        // to the next, so it does not identify a device over time.
        return md5Hex(QString::number(m_clock().toMSecsSinceEpoch())).left(16);
    }
}

// Asks CommonUtil directly and not getDeviceId(), so an unidentified device throws instead of
// giving a token for a time-based id.
QString AuthService::generateToken() const
{
    const QString deviceId = CommonUtil::getDeviceId();
    return dailyToken(getUserId() + deviceId, m_clock());
}

void AuthService::setUserLoginState(bool state)
{
    AppSetting::setUserBoolConfig(SettingsKeys::UserLogin, state);
}

// Tells whether a session is held, not whether its token is still fresh: an expired session that
// could not be renewed for lack of a connection still counts.
bool AuthService::isAuthenticated() const
{
    return currentUser().has_value();
}

std::optional<BackendUser> AuthService::currentUser() const
{
    return m_initialized ? m_supabase->currentUser() : std::nullopt;
}
