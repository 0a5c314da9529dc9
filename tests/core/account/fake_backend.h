/*
 * Plays an account server in memory so that a client can be tested over HTTP. Each request goes
 * through handle(), which tries intercept, then the API key, then the routes. Sign-up and the
 * token grants create sessions through issueSession, which records the tokens; later requests find
 * their caller by looking up the bearer token in that same table. Tests share the state directly:
 * they set up accounts and procedures, call start(), and afterwards read the accounts and the
 * recorded requests.
 */
#pragma once
// A small stand-in for the hosted account backend on 127.0.0.1, speaking its wire format:
// the accounts API under /auth/v1 (sign-up, password and refresh-token grants, recover,
// user, logout) and remote procedures under /rest/v1/rpc. Tests add users and procedures,
// and may intercept any request to answer an HTTP error, garbage or a dropped connection.
#include "fake_http_server.h"

#include <QHash>
#include <QMetaType>
#include <QUrlQuery>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

// Lets a FakeResponse travel in a QVariant, as the data rows of the account tests need.
Q_DECLARE_METATYPE(FakeResponse)

struct FakeAccount {
    QString id;
    QString email;
    QString password;
    // While false, the password grant answers 400 email_not_confirmed even for the right password.
    bool confirmed = true;
    // Address asked for by PUT /auth/v1/user. email itself stays as it was, so the old address
    // still signs in.
    QString newEmail;
};

class FakeBackend {
public:
    using json = nlohmann::ordered_json;
    using Procedure = std::function<FakeResponse(const json &params, const FakeRequest &request)>;

    // Has to equal authAnonKey in the fixture's defaults, or requests end in 401.
    QString anonKey = QStringLiteral("anon-test-key");
    bool autoConfirm = false;       // sign-up answers with a session
    qint64 nowSecs = 1'700'000'000; // the backend's clock for expires_at
    qint64 expiresIn = 3600;
    QList<FakeAccount> accounts;
    QHash<QString, QString> accessTokens;  // token -> user id
    QHash<QString, QString> refreshTokens; // token -> user id
    QHash<QString, Procedure> procedures;
    // Answers a request before the normal handling when it returns a response.
    std::function<std::optional<FakeResponse>(const FakeRequest &)> intercept;

    FakeHttpServer server;

    bool start()
    {
        // The handler keeps this pointer, so the object must not move after start().
        server.setHandler([this](const FakeRequest &r) { return handle(r); });
        return server.start();
    }
    QString baseUrl() const { return server.baseUrl(); }

    FakeAccount &addAccount(const QString &email, const QString &password, bool confirmed = true)
    {
        // The number is taken before the append: the first account is uid-1, the second uid-2. The
        // returned reference holds only until the list grows again.
        accounts.append({QStringLiteral("uid-%1").arg(accounts.size() + 1), email, password,
                         confirmed, {}});
        return accounts.last();
    }
    FakeAccount *account(const QString &email)
    {
        // Letter case is ignored, so it cannot make a second account at sign-up. The pointer aims
        // into the list and goes stale when the list grows.
        for (auto &a : accounts)
            if (a.email.compare(email, Qt::CaseInsensitive) == 0)
                return &a;
        return nullptr;
    }

    // Requests whose path (without query) is `path`.
    QList<FakeRequest> requestsTo(const QString &path) const
    {
        QList<FakeRequest> out;
        for (const auto &r : server.requests())
            if (r.url().path() == path)
                out << r;
        return out;
    }
    // With exceptions off, bad JSON gives a discarded value, which is not an object and contains
    // no keys.
    static json body(const FakeRequest &r) { return json::parse(r.body.toStdString(), nullptr, false); }

    static FakeResponse answer(int status, const json &j)
    {
        return FakeResponse::json(status, QByteArray::fromStdString(j.dump()));
    }
    static FakeResponse authError(int status, const char *code, const char *msg)
    {
        // code repeats the HTTP status as a number; the text that the client reports as its error
        // code is error_code.
        return answer(status, json{{"code", status}, {"error_code", code}, {"msg", msg}});
    }

    json userJson(const FakeAccount &a) const
    {
        json u = {{"id", a.id.toStdString()},
                  {"aud", "authenticated"},
                  {"role", "authenticated"},
                  {"email", a.email.toStdString()},
                  {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
                  {"user_metadata", json::object()}};
        if (!a.newEmail.isEmpty())
            u["new_email"] = a.newEmail.toStdString();
        return u;
    }

    json issueSession(const FakeAccount &a)
    {
        // The serial goes up once per session and the refresh token reuses it: the first session
        // of uid-1 gets at-uid-1-1 and rt-uid-1-1.
        const QString access = QStringLiteral("at-%1-%2").arg(a.id).arg(++m_serial);
        const QString refresh = QStringLiteral("rt-%1-%2").arg(a.id).arg(m_serial);
        accessTokens.insert(access, a.id);
        refreshTokens.insert(refresh, a.id);
        // With the default clock, expires_at is 1,700,000,000 + 3600 = 1,700,003,600. The clock
        // stands still unless a test sets it.
        return json{{"access_token", access.toStdString()},
                    {"token_type", "bearer"},
                    {"expires_in", expiresIn},
                    {"expires_at", nowSecs + expiresIn},
                    {"refresh_token", refresh.toStdString()},
                    {"user", userJson(a)}};
    }

    FakeResponse handle(const FakeRequest &r)
    {
        // Comes before the key check, so a test can answer even a request that would get 401.
        if (intercept)
            if (auto res = intercept(r))
                return *res;
        if (r.header("apikey") != anonKey.toUtf8())
            return answer(401, json{{"message", "Invalid API key"}});
        const QString path = r.url().path();
        const QUrlQuery query(r.url());
        const json in = body(r);
        // A missing or non-string field reads as an empty string, so a bad body ends in an
        // ordinary refusal rather than an exception.
        auto str = [&](const char *k) {
            return in.is_object() && in.contains(k) && in[k].is_string()
                ? QString::fromStdString(in[k].get<std::string>())
                : QString();
        };

        if (path == QLatin1String("/auth/v1/signup") && r.method == "POST") {
            const QString email = str("email");
            // Checked before the password, so a taken address with a short password still reports
            // user_already_exists.
            if (account(email))
                return authError(422, "user_already_exists", "User already registered");
            if (str("password").size() < 6)
                return authError(422, "weak_password", "Password should be at least 6 characters.");
            FakeAccount &a = addAccount(email, str("password"), autoConfirm);
            if (autoConfirm)
                return answer(200, issueSession(a));
            json u = userJson(a);
            u["confirmation_sent_at"] = "2026-01-01T00:00:00Z";
            return answer(200, u);
        }
        if (path == QLatin1String("/auth/v1/token") && r.method == "POST") {
            const QString grant = query.queryItemValue(QStringLiteral("grant_type"));
            if (grant == QLatin1String("password")) {
                FakeAccount *a = account(str("email"));
                if (!a || a->password != str("password"))
                    return authError(400, "invalid_credentials", "Invalid login credentials");
                if (!a->confirmed)
                    return authError(400, "email_not_confirmed", "Email not confirmed");
                return answer(200, issueSession(*a));
            }
            if (grant == QLatin1String("refresh_token")) {
                const QString token = str("refresh_token");
                if (!refreshTokens.contains(token))
                    return authError(400, "refresh_token_not_found",
                                     "Invalid Refresh Token: Refresh Token Not Found");
                // take removes the token, so each refresh token works once; a second try gets
                // refresh_token_not_found.
                const QString uid = refreshTokens.take(token);
                for (const auto &a : accounts)
                    if (a.id == uid)
                        return answer(200, issueSession(a));
                return authError(404, "user_not_found", "User not found");
            }
            return authError(400, "validation_failed", "unsupported grant_type");
        }
        // Answers the same for known and unknown addresses, and needs no sign-in.
        if (path == QLatin1String("/auth/v1/recover") && r.method == "POST")
            return answer(200, json::object());

        FakeAccount *caller = nullptr;
        const QByteArray auth = r.header("authorization");
        if (auth.startsWith("Bearer ")) {
            // 7 is the length of the Bearer prefix with its space. An unknown token yields an
            // empty id, which matches no uid-N account, and caller stays null.
            const QString uid = accessTokens.value(QString::fromUtf8(auth.mid(7)));
            for (auto &a : accounts)
                if (a.id == uid)
                    caller = &a;
        }
        if (path == QLatin1String("/auth/v1/user")) {
            if (!caller)
                return authError(401, "bad_jwt", "invalid JWT: unable to parse or verify signature");
            if (r.method == "PUT") {
                if (in.contains("email"))
                    caller->newEmail = str("email");
                if (in.contains("password")) {
                    // Both checks come before the assignment, so a refused password leaves the old
                    // one in force.
                    if (str("password").size() < 6)
                        return authError(422, "weak_password",
                                         "Password should be at least 6 characters.");
                    if (str("password") == caller->password)
                        return authError(422, "same_password",
                                         "New password should be different from the old password.");
                    caller->password = str("password");
                }
            }
            return answer(200, userJson(*caller));
        }
        if (path == QLatin1String("/auth/v1/logout") && r.method == "POST") {
            if (!caller)
                return authError(401, "bad_jwt", "invalid JWT: unable to parse or verify signature");
            // Ends every access token of the caller, not just the one presented. erase returns the
            // next element, so the loop must not advance again.
            for (auto it = accessTokens.begin(); it != accessTokens.end();)
                it = it.value() == caller->id ? accessTokens.erase(it) : std::next(it);
            FakeResponse res;
            res.status = 204;
            return res;
        }
        if (path.startsWith(QLatin1String("/rest/v1/rpc/")) && r.method == "POST") {
            const QString name = path.mid(13);
            if (!procedures.contains(name))
                return answer(404, json{{"code", "PGRST202"},
                                        {"details", "Searched for the function public." + name.toStdString()
                                                        + " with the given parameters"},
                                        {"hint", nullptr},
                                        {"message", "Could not find the function public."
                                                        + name.toStdString() + " in the schema cache"}});
            // value() hands out a copy of the function, so a procedure may replace or remove its
            // own entry while it runs.
            return procedures.value(name)(in, r);
        }
        return answer(404, json{{"message", "no route"}});
    }

private:
    int m_serial = 0;
};
