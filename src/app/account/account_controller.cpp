/*
 * Turns the login and profile forms' wishes into requests to an AuthService and turns the answers
 * into signals and translated text. The field rules are static checks that return a message or an
 * empty string, and the request methods do not call them, so the caller checks first. Login
 * requests share m_loading, which lets one run at a time, and report failures through the error
 * message; profile requests emit requestEnded() and then report through notify(). Continuations
 * are bound to this object, so they do not run once it is destroyed.
 */
#include "account_controller.h"

#include "account/auth_service.h"
#include "common/cancelled_as_failure.h"
#include "common/install_defaults.h"
#include "shell/app_shell.h"
#include "common/quorlin_error.h"
#include "i18n/translation_service.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"

#include <QRegularExpression>

namespace {
QString tr_(const char *key)
{
    return TranslationService::instance()->translate(QString::fromLatin1(key));
}

// The usual address check of a sign-in form: local part, "@", dotted domain with a
// top-level part of at least two letters.
bool looksLikeEmail(const QString &text)
{
    // A domain label is one character, or a first and a last one with up to 61 between, 63 in all,
    // and it neither starts nor ends with a hyphen. "a@b" fails, because a dot and a last part of
    // letters must follow.
    static const QRegularExpression re(QStringLiteral(
        "^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
        "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.[A-Za-z]{2,}$"));
    return re.match(text).hasMatch();
}

// The project's own errors carry their text as a QString; any other exception has only bytes,
// which are read as UTF-8.
QString failureText(const std::exception &e)
{
    if (const auto *q = dynamic_cast<const QuorlinError *>(&e))
        return q->message();
    return QString::fromUtf8(e.what());
}

// The pointer form of dynamic_cast gives null for other exception types, so those count as
// reachable rather than throwing.
bool unreachable(const std::exception &e)
{
    const auto *b = dynamic_cast<const BackendError *>(&e);
    return b && b->unreachable();
}

// What the user reads about a failed request: a backend that cannot be reached is said
// plainly (the transport's own text, "Connection refused" and the like, means little);
// `prefix` is the operation's own lead-in, kept.
QString userFailureText(const std::exception &e, const QString &prefix = QString())
{
    if (unreachable(e))
        return prefix + tr_("auth.errors.service_unreachable");
    return failureText(e);
}
} // namespace

AccountController::AccountController(QObject *parent) : QObject(parent)
{
    setService(AuthService::instance());
}

// The old connection goes first, so a replaced service can no longer trigger accountChanged().
// Null is allowed: the object then reads as signed out with an empty address, and requests do
// nothing but, for deleteAccount(), end at once. The signal makes bound properties read the new
// service.
void AccountController::setService(AuthService *auth)
{
    disconnect(m_stateConnection);
    m_auth = auth;
    if (auth)
        m_stateConnection = connect(auth, &AuthService::authStateChanged, this,
                                    &AccountController::accountChanged);
    Q_EMIT accountChanged();
}

bool AccountController::signedIn() const
{
    return m_auth && m_auth->isAuthenticated();
}

QString AccountController::email() const
{
    if (!m_auth)
        return {};
    const auto user = m_auth->currentUser();
    return user ? user->email : QString();
}

// Equal text emits nothing. A repeated failure is still announced, because submit() and
// resetPassword() clear the message before they start.
void AccountController::setErrorMessage(const QString &text)
{
    if (text == m_error)
        return;
    m_error = text;
    Q_EMIT errorMessageChanged();
}

void AccountController::setLoading(bool on)
{
    if (on == m_loading)
        return;
    m_loading = on;
    Q_EMIT loadingChanged();
}

// The title is a translation key, while the body is text ready to show; a key passed as the body
// would appear as it stands.
void AccountController::notifyOutcome(const char *titleKey, const QString &body, bool isError)
{
    Q_EMIT notify(tr_(titleKey), body, isError);
}

// Emptiness is tested on the raw text and the form on the trimmed one, so a field of spaces is
// reported as invalid, not as missing.
QString AccountController::loginEmailError(const QString &text)
{
    if (text.isEmpty())
        return tr_("auth.login.validation.email_required");
    if (!looksLikeEmail(text.trimmed()))
        return tr_("auth.login.validation.email_invalid");
    return {};
}

QString AccountController::loginPasswordError(const QString &text)
{
    if (text.isEmpty())
        return tr_("auth.login.validation.password_required");
    // Five characters are refused and six are the first accepted length; newPasswordError() draws
    // the same line with its own message.
    if (text.size() <= 5)
        return tr_("auth.login.validation.password_length");
    return {};
}

QString AccountController::requiredPasswordError(const QString &text)
{
    return text.isEmpty() ? tr_("settings.userpage.password_required") : QString();
}

QString AccountController::newPasswordError(const QString &text)
{
    if (text.isEmpty())
        return tr_("settings.userpage.password_required");
    if (text.size() <= 5)
        return tr_("settings.userpage.password_too_short");
    return {};
}

QString AccountController::confirmPasswordError(const QString &newPassword, const QString &confirm)
{
    if (confirm.isEmpty())
        return tr_("settings.userpage.password_required");
    if (confirm != newPassword)
        return tr_("settings.userpage.passwords_do_not_match");
    return {};
}

QString AccountController::newEmailError(const QString &text)
{
    // ASCII word characters only, as the account backend's own rule.
    static const QRegularExpression re(QStringLiteral("^[\\w\\-\\.]+@([\\w-]+\\.)+[\\w-]{2,4}$"),
                                       QRegularExpression::NoPatternOption);
    if (text.isEmpty())
        return tr_("settings.userpage.email_required");
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 128;
    if (!ascii || !re.match(text).hasMatch())
        return tr_("settings.userpage.invalid_email");
    return {};
}

// Looks for each phrase anywhere in the lower-cased message and takes the first hit in table
// order, so "Error: Invalid Credentials" finds the second row. A message without a hit comes back
// unchanged, in its own letter case.
QString AccountController::localizedAuthError(const QString &message)
{
    static const std::pair<const char *, const char *> table[] = {
        {"email not confirmed", "auth.errors.email_not_confirmed"},
        {"invalid credentials", "auth.errors.invalid_credentials"},
        {"user not found", "auth.errors.user_not_found"},
        {"weak password", "auth.errors.weak_password"},
        {"email already exists", "auth.errors.email_already_exists"},
        {"user is not active", "auth.errors.account_disabled"},
        {"account disabled", "auth.errors.account_disabled"},
    };
    const QString lower = message.toLower();
    for (const auto &[needle, key] : table)
        if (lower.contains(QLatin1String(needle)))
            return tr_(key);
    return message;
}

QString AccountController::lastLoginEmail() const
{
    return AppSetting::getUserStringConfig(SettingsKeys::LastLoginEmail, QString());
}

QString AccountController::termsUrl() const
{
    return InstallDefaults::value(InstallDefaults::HomePageUrl) + QStringLiteral("/terms");
}

QString AccountController::privacyUrl() const
{
    return InstallDefaults::value(InstallDefaults::HomePageUrl) + QStringLiteral("/privacy");
}

QString AccountController::termsSentence()
{
    // The href is the bare word "terms" or "privacy", not an address, so whoever handles the click
    // has to map it to termsUrl() or privacyUrl().
    const auto link = [](const char *href, const char *key) {
        return QStringLiteral("<a href=\"%1\">%2</a>").arg(QLatin1String(href), tr_(key).toHtmlEscaped());
    };
    // Languages put the verb where they like, before, between or after the two links.
    QString text = tr_("auth.signup.terms_agreement").toHtmlEscaped();
    // The sentence is escaped before the links go in; escaping leaves the braces of the
    // placeholders alone, while the other order would turn the links' own tags into visible text.
    text.replace(QLatin1String("{{terms}}"), link("terms", "auth.signup.terms_of_service"));
    text.replace(QLatin1String("{{privacy}}"), link("privacy", "auth.signup.privacy_policy"));
    return text;
}

void AccountController::submit(bool signInMode, const QString &email, const QString &password)
{
    // A second call during a running request is dropped without a signal; the running one still
    // reports its own end.
    if (!m_auth || m_loading)
        return;
    setLoading(true);
    setErrorMessage(QString());
    // Shared by both branches. An unreachable backend is sorted out first; of the rest, only an
    // AuthError goes through the phrase table, and other errors keep their own text.
    auto fail = [this](const std::exception &e) {
        setLoading(false);
        const QString text = failureText(e);
        if (unreachable(e))
            setErrorMessage(userFailureText(e));
        else
            setErrorMessage(dynamic_cast<const AuthError *>(&e) ? localizedAuthError(text) : text);
    };
    if (signInMode) {
        // onCanceled() stands before onFailed() in these chains because a failure handler sees
        // only exceptions raised earlier in the chain, including one thrown by the cancel handler.
        m_auth->signInWithPassword(email, password)
            .then(this, [this](const AuthResponse &) {
                setLoading(false);
                Q_EMIT accountChanged();
                Q_EMIT signedInDone();
            })
            .onCanceled(CancelledAsFailure<void>())
            .onFailed(this, fail);
    } else {
        // looksLikeEmail() is applied to trimmed text, so an address that passed may still have
        // spaces around it; they come off here.
        m_auth->signUp(email.trimmed(), password)
            .then(this, [this](const AuthResponse &r) {
                setLoading(false);
                // Three outcomes: neither session nor user is a failure, a user without a session
                // gives signUpDone(false), and a session gives signUpDone(true).
                if (!r.session && !r.user) {
                    setErrorMessage(tr_("auth.errors.signup_failed"));
                    return;
                }
                Q_EMIT accountChanged();
                Q_EMIT signUpDone(bool(r.session));
            })
            .onCanceled(CancelledAsFailure<void>())
            .onFailed(this, fail);
    }
}

QString AccountController::resetEmailError(const QString &email) const
{
    if (email.isEmpty() || !looksLikeEmail(email.trimmed()))
        return tr_("auth.login.reset_password.email_required");
    return {};
}

// Success is told through notify() and failure through the error message, so the form can stay
// open with the reason. requestEnded() is not emitted here; loading shows the progress.
void AccountController::resetPassword(const QString &email)
{
    if (!m_auth || m_loading)
        return;
    setLoading(true);
    setErrorMessage(QString());
    m_auth->resetPassword(email)
        .then(this, [this]() {
            setLoading(false);
            notifyOutcome("common.status.success", tr_("auth.login.reset_password.success"), false);
        })
        .onCanceled(CancelledAsFailure<void>())
        .onFailed(this, [this](const std::exception &e) {
            setLoading(false);
            setErrorMessage(userFailureText(e, QStringLiteral("Reset password failed: ")));
        });
}

void AccountController::signOut()
{
    if (!m_auth)
        return;
    m_auth->signOut()
        .then(this, [this]() {
            Q_EMIT requestEnded();
            Q_EMIT accountChanged();
        })
        .onCanceled(CancelledAsFailure<void>())
        .onFailed(this, [this](const std::exception &e) {
            // The account is announced as changed after a failure too, so that views read the
            // service's present state again instead of assuming it.
            Q_EMIT requestEnded();
            Q_EMIT accountChanged();
            notifyOutcome("common.status.failed", failureText(e), true);
        });
}

void AccountController::changePassword(const QString &current, const QString &newPassword)
{
    if (!m_auth)
        return;
    m_auth->updatePassword(current, newPassword)
        .then(this, [this](bool changed) {
            // Emitted before the outcome, so that the loading dialog can close before a
            // notification appears; the other profile requests keep this order.
            Q_EMIT requestEnded();
            if (changed)
                notifyOutcome("common.status.success", tr_("settings.userpage.password_updated"), false);
        })
        .onCanceled(CancelledAsFailure<void>())
        .onFailed(this, [this](const std::exception &e) {
            Q_EMIT requestEnded();
            notifyOutcome("common.status.failed", userFailureText(e), true);
        });
}

void AccountController::changeEmail(const QString &newEmail, const QString &password)
{
    if (!m_auth)
        return;
    m_auth->updateEmail(newEmail, password)
        .then(this, [this](bool changed) {
            Q_EMIT requestEnded();
            if (changed) {
                notifyOutcome("common.status.success", tr_("settings.userpage.email_updated"), false);
                // The email property notifies through accountChanged(), so without this a view
                // would keep the old address.
                Q_EMIT accountChanged();
            } else {
                notifyOutcome("common.status.failed", tr_("settings.userpage.email_update_failed"), true);
            }
        })
        .onCanceled(CancelledAsFailure<void>())
        .onFailed(this, [this](const std::exception &e) {
            Q_EMIT requestEnded();
            notifyOutcome("common.status.failed", failureText(e), true);
        });
}

void AccountController::deleteAccount(const QString &password)
{
    // The request needs the address as well as the password. Without a service or a user nothing
    // is sent, but requestEnded() still goes out, or the loading dialog would stay open.
    const QString address = email();
    if (!m_auth || address.isEmpty()) {
        Q_EMIT requestEnded();
        return;
    }
    m_auth->deleteAccount(address, password)
        .then(this, [this](const nlohmann::ordered_json &result) {
            Q_EMIT requestEnded();
            // Each test guards the next one: operator[] on a const object needs an existing key,
            // and get<std::string>() throws for a value that is not a string.
            const bool ok = result.is_object() && result.contains("status")
                && result["status"].is_string() && result["status"].get<std::string>() == "success";
            if (ok) {
                // The settings window closes now: the window itself carries the notification,
                // and the main frame is shown afresh.
                Q_EMIT accountChanged();
                Q_EMIT accountDeleted();
                // These go through the shell and not through this object's notify(), since the
                // page that listens to it may be closed by accountDeleted().
                AppShell::instance()->returnToHome();
                AppShell::instance()->notify(tr_("common.status.success"), tr_("settings.userpage.account_deleted"), false);
                return;
            }
            // A string is shown as it is, any other non-null value as its JSON text, for example
            // {"code":7}; a missing or null error falls back to the general message.
            QString error;
            if (result.is_object() && result.contains("error") && result["error"].is_string())
                error = QString::fromStdString(result["error"].get<std::string>());
            else if (result.is_object() && result.contains("error") && !result["error"].is_null())
                error = QString::fromStdString(result["error"].dump());
            notifyOutcome("common.status.failed",
                          error.isEmpty() ? tr_("settings.userpage.account_delete_failed") : error, true);
        })
        .onCanceled(CancelledAsFailure<void>())
        .onFailed(this, [this](const std::exception &e) {
            Q_EMIT requestEnded();
            notifyOutcome("common.status.failed", failureText(e), true);
        });
}
