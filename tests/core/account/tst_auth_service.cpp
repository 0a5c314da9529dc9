// The account service against a fake backend over real HTTP.
#include "account/auth_service.h"
#include "account_fixture.h"
#include "fake_backend.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"

#include <QCryptographicHash>
#include <QTimeZone>
#include <QtTest>

using json = nlohmann::ordered_json;

namespace {
// Lower-case hex, 32 characters: the form in which generateToken returns its digest.
QString md5(const QString &s)
{
    return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex());
}
// Has to stay equal to FakeDeviceInfo::hardware, because the tests expect getDeviceId to return
// that value unchanged.
const QString DeviceId = QStringLiteral("4c4c4544-0042-3510-8048-b4c04f565331");
} // namespace

// Each test, and each data row, starts from init() with a signed-out service, a new backend
// holding one confirmed account (uid-1), and the clock at m_now. Tests change the members below to
// steer the clock and the two remote procedures while the service is running.
class TestAuthService : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<AccountFixture> m_fx;
    std::unique_ptr<FakeBackend> m_backend;
    std::unique_ptr<AuthService> m_auth;
    QDateTime m_now = QDateTime(QDate(2025, 3, 14), QTime(12, 0), Qt::UTC);
    // An address without an entry counts as active, so only tests about disabled accounts need to
    // fill this.
    QHash<QString, bool> m_active;   // check_user_status answers by e-mail
    json m_removeAnswer;             // remove_user_end's answer
    // What remove_user_end was last called with; null until then.
    json m_removeParams;

    std::unique_ptr<AuthService> makeService()
    {
        auto auth = std::make_unique<AuthService>();
        // The lambda reads m_now on every call, so assigning m_now moves the clock of a service
        // that already exists.
        auth->setClock([this] { return m_now; });
        // The prefix shows that a message went through the translator, and with which key.
        auth->setTranslator([](const QString &key) { return "tr:" + key; });
        return auth;
    }
    bool initialize(AuthService &auth)
    {
        auto f = auth.initialize();
        // The order matters: the future has to be finished before failureOf looks at it, and
        // isInitialized means something only after that.
        return finishes(f) && !failureOf<std::exception>(f) && auth.isInitialized();
    }
    void signIn(const QString &email = "ann@example.test", const QString &password = "pa55word")
    {
        auto f = m_auth->signInWithPassword(email, password);
        QVERIFY(finishes(f));
        QVERIFY(f.result().session);
        QVERIFY(m_auth->isAuthenticated());
    }
    // Compares the path without its query, so password and refresh grants are counted together
    // under /auth/v1/token.
    int calls(const QString &path) const { return m_backend->requestsTo(path).size(); }

private Q_SLOTS:
    void init()
    {
        // The fixture comes first because it loads the defaults and the fake device that the
        // service relies on. The service comes last: it reads the base URL from the settings, and
        // that URL is asked of the backend after it has started.
        m_fx = std::make_unique<AccountFixture>();
        m_backend = std::make_unique<FakeBackend>();
        // Both sides share one clock, so a new session expires at 13:00 on the test's day, an hour
        // after m_now, not at a time long past.
        m_backend->nowSecs = m_now.toSecsSinceEpoch();
        QVERIFY(m_backend->start());
        m_backend->addAccount("ann@example.test", "pa55word");
        m_active.clear();
        m_removeAnswer = json{{"status", "success"}};
        m_removeParams = json();
        // Looks m_active up when called, so a test can disable an account after init() has
        // finished.
        m_backend->procedures["check_user_status"] = [this](const json &p, const FakeRequest &) {
            const QString email = QString::fromStdString(p.value("p_user_email", ""));
            return FakeBackend::answer(200, json{{"is_active", m_active.value(email, true)}});
        };
        m_backend->procedures["remove_user_end"] = [this](const json &p, const FakeRequest &) {
            m_removeParams = p;
            return FakeBackend::answer(200, m_removeAnswer);
        };
        // Overrides the authApiBaseUrl of the fixture's defaults, which does not lead to this
        // backend.
        AppSetting::setUserStringConfig(SettingsKeys::AuthApiBaseUrl, m_backend->baseUrl());
        m_auth = makeService();
        QVERIFY(initialize(*m_auth));
    }
    void cleanup()
    {
        // Reverse order of init(): the service goes while its backend still exists, and the
        // fixture, which restores the defaults and the device, goes last.
        m_auth.reset();
        m_backend.reset();
        m_fx.reset();
    }

    void initializeOnlyOnce()
    {
        QSignalSpy changed(m_auth.get(), &AuthService::authStateChanged);
        // A bait: if the second call set the service up again, it would read this URL and fail, as
        // the next test shows for a new service.
        AppSetting::setUserStringConfig(SettingsKeys::AuthApiBaseUrl, "not a url");
        auto f = m_auth->initialize();
        // No waiting here on purpose: the repeated call has to hand back a future that is already
        // finished.
        QVERIFY(f.isFinished());
        f.waitForFinished();
        QVERIFY(m_auth->isInitialized());
        QCOMPARE(changed.count(), 0);
    }

    void failedInitializeIsRetried()
    {
        AppSetting::setUserStringConfig(SettingsKeys::AuthApiBaseUrl, "not a url");
        // A separate service is needed, since m_auth has already been initialized with the good
        // URL.
        auto auth = makeService();
        auto f = auth->initialize();
        QVERIFY(finishes(f));
        QVERIFY(failureOf<QuorlinError>(f));
        QVERIFY(!auth->isInitialized());
        QVERIFY(!auth->backend());

        auto signIn = auth->signInWithPassword("ann@example.test", "pa55word");
        QVERIFY(finishes(signIn));
        // Calling too early gives an error through the future, not a crash on the null backend.
        QCOMPARE(failureOf<QuorlinError>(signIn)->message(), QString("Account service is not initialized"));

        AppSetting::setUserStringConfig(SettingsKeys::AuthApiBaseUrl, m_backend->baseUrl());
        // The same object is used again, so this shows that a failure leaves nothing behind that
        // blocks a later attempt.
        QVERIFY(initialize(*auth));
        QVERIFY(auth->backend());
    }

    void restartRestoresTheSignedInUser()
    {
        signIn();
        // Stands for closing the program. The new service shares no memory with the old one, so
        // the session can only come back from what was stored; settings and backend live on.
        m_auth.reset();
        auto again = makeService();
        QVERIFY(!again->isAuthenticated());
        QList<bool> seen;
        // Connected before initialize(), or signals sent during the restore would be missed.
        connect(again.get(), &AuthService::authStateChanged, this,
                [&] { seen << again->isAuthenticated(); });
        QVERIFY(initialize(*again));
        QVERIFY(!seen.isEmpty());
        // Only the last state counts; signals sent on the way while still signed out are allowed.
        QCOMPARE(seen.last(), true);
        QVERIFY(again->isAuthenticated());
        QCOMPARE(again->getUserId(), QString("uid-1"));
        QCOMPARE(again->currentUser()->email, QString("ann@example.test"));
    }

    void signedOutIdentity()
    {
        QCOMPARE(m_auth->getUserId(), QString("0"));
        QCOMPARE(m_auth->getDeviceId(), DeviceId);
        // The token is the MD5 of user id, device id and UTC date run together. Without a user the
        // id part is the text 0.
        QCOMPARE(m_auth->generateToken(), md5("0" + DeviceId + "20250314"));
        QVERIFY(!m_auth->currentUser());
    }

    void tokenFollowsTheUtcDate_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QString>("stamp");
        QTest::newRow("utc noon") << QDateTime(QDate(2025, 3, 14), QTime(12, 0), Qt::UTC) << "20250314";
        QTest::newRow("last second of the utc day")
            << QDateTime(QDate(2025, 3, 14), QTime(23, 59, 59), Qt::UTC) << "20250314";
        QTest::newRow("utc midnight") << QDateTime(QDate(2025, 3, 15), QTime(0, 0), Qt::UTC) << "20250315";
        // 09:00 on the 15th at +14 is 19:00 on the 14th in UTC. Using the local date would give
        // 20250315.
        QTest::newRow("local +14 already the 15th")
            << QDateTime(QDate(2025, 3, 15), QTime(9, 0), QTimeZone(14 * 3600)) << "20250314";
        // 20:00 on the 14th at -10 is 06:00 on the 15th in UTC.
        QTest::newRow("local -10 still the 14th")
            << QDateTime(QDate(2025, 3, 14), QTime(20, 0), QTimeZone(-10 * 3600)) << "20250315";
        // 23:00 at -3 is 02:00 on 1 January in UTC, so day, month and year all change.
        QTest::newRow("year end") << QDateTime(QDate(2025, 12, 31), QTime(23, 0), QTimeZone(-3 * 3600))
                                  << "20260101";
    }
    void tokenFollowsTheUtcDate()
    {
        QFETCH(QDateTime, moment);
        QFETCH(QString, stamp);
        // Signs in while the clock still agrees with the backend, and only then moves it. The id
        // part must stay uid-1 even for rows far beyond the session's hour.
        signIn();
        m_now = moment;
        QCOMPARE(m_auth->generateToken(), md5("uid-1" + DeviceId + stamp));
        // Two calls at the same moment must agree: nothing random or counted goes into the token.
        QCOMPARE(m_auth->generateToken(), m_auth->generateToken());
        QCOMPARE(m_auth->generateToken().size(), 32);
    }

    void tokenChangesAtUtcMidnight()
    {
        m_now = QDateTime(QDate(2025, 3, 14), QTime(23, 59, 59, 999), Qt::UTC);
        const QString before = m_auth->generateToken();
        // One millisecond takes the clock from 23:59:59.999 to 00:00 on the 15th, the smallest
        // step that changes the date.
        m_now = m_now.addMSecs(1);
        QVERIFY(m_auth->generateToken() != before);
    }

    void checkUserStatus_data()
    {
        // The rows fix one rule: the result is false only when the backend says so with a real
        // boolean. A failed call or an unreadable answer counts as active and leaves one line in
        // the log.
        QTest::addColumn<QVariant>("answer"); // a FakeResponse; invalid = procedure missing
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("logsError");
        auto res = [](int status, const QByteArray &body) {
            return QVariant::fromValue(FakeResponse::json(status, body));
        };
        QTest::newRow("active") << res(200, R"({"is_active":true})") << true << false;
        QTest::newRow("disabled") << res(200, R"({"is_active":false,"email":"x"})") << false << false;
        QTest::newRow("missing procedure") << QVariant() << true << true;
        QTest::newRow("procedure fails") << res(500, R"({"code":"XX000","message":"boom"})") << true << true;
        QTest::newRow("no is_active") << res(200, R"({"active":false})") << true << true;
        // The text "false" is not the boolean false, so it falls under unreadable answers and
        // gives true.
        QTest::newRow("is_active not a bool") << res(200, R"({"is_active":"false"})") << true << true;
        QTest::newRow("not an object") << res(200, R"([false])") << true << true;
        QTest::newRow("malformed") << res(200, R"({"is_active":fa)") << true << true;
        // Well-formed brackets, but deep enough to exhaust the stack of code that follows nesting
        // by recursion. It has to end like any other unreadable answer.
        QTest::newRow("nested 100,000 deep") << res(200, QByteArray(100000, '[') + QByteArray(100000, ']')) << true << true;
    }
    void checkUserStatus()
    {
        QFETCH(QVariant, answer);
        QFETCH(bool, expected);
        QFETCH(bool, logsError);
        if (answer.isValid()) {
            const auto r = answer.value<FakeResponse>();
            // Captures r by value, because the procedure outlives this block.
            m_backend->procedures["check_user_status"] = [r](const json &, const FakeRequest &) { return r; };
        } else {
            m_backend->procedures.remove("check_user_status");
        }
        LogCapture log;
        auto f = m_auth->checkUserStatus("ann@example.test");
        QVERIFY(finishes(f));
        QCOMPARE(f.result(), expected);
        QCOMPARE(log.count("Error checking user status: "), logsError ? 1 : 0);
        // Holds for the missing procedure too: the request is sent and recorded before the 404
        // comes back.
        const auto req = m_backend->requestsTo("/rest/v1/rpc/check_user_status").first();
        // ordered_json keeps its members in sequence and compares them that way, so in this and
        // the later comparisons the order of the keys is part of what is expected.
        QCOMPARE(FakeBackend::body(req), (json{{"p_user_email", "ann@example.test"}}));
    }

    void signInSucceeds()
    {
        LogCapture log;
        auto f = m_auth->signInWithPassword("ann@example.test", "pa55word");
        QVERIFY(finishes(f));
        const AuthResponse r = f.result();
        QCOMPARE(r.user->id, QString("uid-1"));
        QCOMPARE(m_auth->getUserId(), QString("uid-1"));
        QCOMPARE(AppSetting::getUserStringConfig(SettingsKeys::LastLoginEmail, ""), QString("ann@example.test"));
        QCOMPARE(AppSetting::getUserBoolConfig(SettingsKeys::UserLogin, false), true);
        // The log names only the JSON type of the answer, not its content.
        QVERIFY(log.contains("User status check response: object"));
        for (const QString &line : log.lines()) {
            QVERIFY2(!line.contains("pa55word"), qPrintable(line));
            QVERIFY2(!line.contains(r.session->accessToken), qPrintable(line));
        }
    }

    void disabledAccountNeverSignsIn()
    {
        m_active["ann@example.test"] = false;
        LogCapture log;
        auto f = m_auth->signInWithPassword("ann@example.test", "pa55word");
        QVERIFY(finishes(f));
        const auto e = failureOf<QuorlinError>(f);
        QVERIFY(e);
        QCOMPARE(e->message(), QString("tr:auth.errors.account_disabled"));
        // Shows the order inside signInWithPassword: the status check comes before the password
        // grant, so a disabled account never gets a token, even with the right password.
        QCOMPARE(calls("/auth/v1/token"), 0);
        QVERIFY(!AppSetting::isConfigExist(SettingsKeys::LastLoginEmail));
        QVERIFY(!m_auth->isAuthenticated());
        QCOMPARE(log.count("Error signing in: tr:auth.errors.account_disabled"), 1);
    }

    void signInRefusals_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << "ann@example.test" << "wrong!" << "Invalid login credentials";
        // The same text as for a wrong password, so the answer does not tell whether the account
        // exists.
        QTest::newRow("unknown user") << "zed@example.test" << "pa55word" << "Invalid login credentials";
        QTest::newRow("unconfirmed") << "bob@example.test" << "pa55word" << "Email not confirmed";
    }
    void signInRefusals()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, message);
        // Added for every row, though only the unconfirmed one signs in as this user.
        m_backend->addAccount("bob@example.test", "pa55word", false);
        LogCapture log;
        auto f = m_auth->signInWithPassword(email, password);
        QVERIFY(finishes(f));
        const auto e = failureOf<AuthError>(f);
        QVERIFY(e);
        QCOMPARE(e->message(), message);
        QCOMPARE(log.count("Error signing in: " + message), 1);
        QVERIFY(!AppSetting::isConfigExist(SettingsKeys::LastLoginEmail));
        // Asks whether the key exists, not whether it is false: a refused sign-in must not write
        // it at all.
        QVERIFY(!AppSetting::isConfigExist(SettingsKeys::UserLogin));
        QVERIFY(!m_auth->isAuthenticated());
    }

    void signUpAsksForConfirmation()
    {
        auto f = m_auth->signUp("new@example.test", "secret1");
        QVERIFY(finishes(f));
        const AuthResponse r = f.result();
        // autoConfirm is off, so the backend answers with a bare user. The service has to accept
        // that as success and still stay signed out.
        QVERIFY(!r.session);
        QCOMPARE(r.user->email, QString("new@example.test"));
        QVERIFY(!m_auth->isAuthenticated());
        const auto req = m_backend->requestsTo("/auth/v1/signup").first();
        // The service appends /confirm/ to emailVerifyUrl. The value is percent-encoded in the
        // query, hence FullyDecoded.
        QCOMPARE(QUrlQuery(req.url()).queryItemValue("redirect_to", QUrl::FullyDecoded),
                 QString("https://verify.example.test/confirm/"));
        QCOMPARE(FakeBackend::body(req), (json{{"email", "new@example.test"}, {"password", "secret1"}}));
    }

    void signUpFailureIsLoggedAndPassedOn()
    {
        LogCapture log;
        // init() has already registered this address, and the password is long enough, so the
        // address alone is the reason for the refusal.
        auto f = m_auth->signUp("ann@example.test", "secret1");
        QVERIFY(finishes(f));
        const auto e = failureOf<AuthError>(f);
        QVERIFY(e);
        QCOMPARE(e->code(), QString("user_already_exists"));
        QCOMPARE(log.count("Error signing up: User already registered"), 1);
    }

    void resetPassword()
    {
        auto f = m_auth->resetPassword("ann@example.test");
        QVERIFY(finishes(f));
        f.waitForFinished();
        const auto req = m_backend->requestsTo("/auth/v1/recover").first();
        // Here emailVerifyUrl is used as it is, without the /confirm/ that sign-up adds.
        QCOMPARE(QUrlQuery(req.url()).queryItemValue("redirect_to", QUrl::FullyDecoded),
                 QString("https://verify.example.test"));
        QCOMPARE(FakeBackend::body(req), (json{{"email", "ann@example.test"}}));
    }

    void resetPasswordFailures()
    {
        m_backend->intercept = [](const FakeRequest &r) -> std::optional<FakeResponse> {
            if (r.url().path() == "/auth/v1/recover")
                return FakeBackend::authError(429, "over_email_send_rate_limit",
                                              "email rate limit exceeded");
            return std::nullopt;
        };
        auto f = m_auth->resetPassword("ann@example.test");
        QVERIFY(finishes(f));
        auto e = failureOf<AuthError>(f);
        QVERIFY(e);
        QCOMPARE(e->message(), QString("email rate limit exceeded"));
        // The HTTP status has to survive along with the message, so that callers can tell a rate
        // limit from other errors.
        QCOMPARE(e->status(), 429);

        // Never initialized, so the call fails inside the service. Unlike sign-in, this path
        // reports an AuthError and puts its own prefix before the message.
        auto offline = makeService();
        auto g = offline->resetPassword("ann@example.test");
        QVERIFY(finishes(g));
        e = failureOf<AuthError>(g);
        QVERIFY(e);
        QCOMPARE(e->message(), QString("Reset password failed: Account service is not initialized"));
    }

    void updateEmail_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("expected");
        // A refusal shows up as the result false, not as an exception, in each of these rows.
        QTest::newRow("changed") << true << "pa55word" << true;
        QTest::newRow("wrong password") << true << "wrong!" << false;
        QTest::newRow("signed out") << false << "pa55word" << false;
    }
    void updateEmail()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, password);
        QFETCH(bool, expected);
        if (signedIn)
            signIn();
        // Drops the requests made by signIn(), so that the first token request seen below is the
        // password check made by updateEmail itself.
        m_backend->server.clearRequests();
        LogCapture log;
        auto f = m_auth->updateEmail("ann.new@example.test", password);
        QVERIFY(finishes(f));
        QCOMPARE(f.result(), expected);
        // The account is still found under the old address because the backend only notes the new
        // one as pending.
        QCOMPARE(m_backend->account("ann@example.test")->newEmail,
                 expected ? QString("ann.new@example.test") : QString());
        // Signed out, the service has to give up before it sends anything. Signed in, it proves
        // the password again with the current address, not the new one.
        if (!signedIn)
            QVERIFY(m_backend->server.requests().isEmpty());
        else
            QCOMPARE(FakeBackend::body(m_backend->requestsTo("/auth/v1/token").first()),
                     (json{{"email", "ann@example.test"}, {"password", password.toStdString()}}));
        for (const QString &line : log.lines())
            QVERIFY(!line.contains(password));
    }

    void updateEmailFailsQuietlyOnABrokenBackend()
    {
        signIn();
        m_backend->intercept = [](const FakeRequest &r) -> std::optional<FakeResponse> {
            // Only the change itself is a PUT. The password check before it is a POST and still
            // succeeds, so the connection breaks at the last step.
            if (r.method == "PUT") {
                FakeResponse res;
                res.dropImmediately = true;
                return res;
            }
            return std::nullopt;
        };
        auto f = m_auth->updateEmail("ann.new@example.test", "pa55word");
        QVERIFY(finishes(f));
        QCOMPARE(f.result(), false);
    }

    void updatePassword_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("error"); // empty: succeeds
        QTest::newRow("changed") << "pa55word" << "n3wpassword" << "";
        QTest::newRow("wrong current")
            << "wrong!" << "n3wpassword" << "Failed to update password: Current password is incorrect";
        // The current password is right, so this row gets past the check and fails at the change:
        // short has 5 characters and the backend wants 6.
        QTest::newRow("refused by the backend")
            << "pa55word" << "short" << "Failed to update password: Password should be at least 6 characters.";
    }
    void updatePassword()
    {
        QFETCH(QString, current);
        QFETCH(QString, next);
        QFETCH(QString, error);
        signIn();
        auto f = m_auth->updatePassword(current, next);
        QVERIFY(finishes(f));
        if (error.isEmpty()) {
            QCOMPARE(f.result(), true);
            QCOMPARE(m_backend->account("ann@example.test")->password, next);
        } else {
            // Unlike updateEmail, a refusal here arrives as an exception whose message names the
            // cause.
            const auto e = failureOf<QuorlinError>(f);
            QVERIFY(e);
            QCOMPARE(e->message(), error);
            // Whichever step refused, the old password must still be the valid one.
            QCOMPARE(m_backend->account("ann@example.test")->password, QString("pa55word"));
        }
    }

    void updatePasswordSignedOut()
    {
        auto f = m_auth->updatePassword("pa55word", "n3wpassword");
        QVERIFY(finishes(f));
        // Being signed out is the one refusal that gives false instead of an exception.
        QCOMPARE(f.result(), false);
        // Nothing was cleared before this check, so it also shows that initialize() sends no
        // request when no session is stored.
        QVERIFY(m_backend->server.requests().isEmpty());
    }

    void signOut()
    {
        signIn();
        // Created after signIn(), so the single signal counted below belongs to the sign-out.
        QSignalSpy changed(m_auth.get(), &AuthService::authStateChanged);
        auto f = m_auth->signOut();
        QVERIFY(finishes(f));
        f.waitForFinished();
        QVERIFY(!m_auth->isAuthenticated());
        QCOMPARE(m_auth->getUserId(), QString("0"));
        // The fallback is true, so reading false proves that the value was really written.
        QCOMPARE(AppSetting::getUserBoolConfig(SettingsKeys::UserLogin, true), false);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(calls("/auth/v1/logout"), 1);
    }

    void deleteAccountSignedOut()
    {
        auto f = m_auth->deleteAccount("ann@example.test", "pa55word");
        QVERIFY(finishes(f));
        // The outcome is reported as JSON in the result, so callers look at status and code rather
        // than catch an exception.
        QCOMPARE(f.result(), (json{{"error", "User not authenticated"}, {"status", "error"}, {"code", 401}}));
        QVERIFY(m_backend->server.requests().isEmpty());
    }

    void deleteAccountWrongPassword()
    {
        signIn();
        LogCapture log;
        auto f = m_auth->deleteAccount("ann@example.test", "wrong!");
        QVERIFY(finishes(f));
        // The backend's own text goes to the log only; the caller gets this fixed message.
        QCOMPARE(f.result(), (json{{"error", "Invalid email or password"}, {"status", "error"}, {"code", 401}}));
        QCOMPARE(log.count("Error authenticating user for deletion: Invalid login credentials"), 1);
        QCOMPARE(calls("/rest/v1/rpc/remove_user_end"), 0);
        // The failed check of the password must not cost the user the session that was already
        // open.
        QVERIFY(m_auth->isAuthenticated());
    }

    void deleteAccountSucceeds()
    {
        signIn();
        // 07:00 on the 15th at +9 is 22:00 on the 14th in UTC, so the token sent below has to
        // carry 20250314.
        m_now = QDateTime(QDate(2025, 3, 15), QTime(7, 0), QTimeZone(9 * 3600)); // 14th in UTC
        LogCapture log;
        auto f = m_auth->deleteAccount("ann@example.test", "pa55word");
        QVERIFY(finishes(f));
        QCOMPARE(f.result(), (json{{"status", "success"}}));
        QCOMPARE(m_removeParams,
                 (json{{"p_device_id", DeviceId.toStdString()},
                       {"p_user_id", "uid-1"},
                       {"p_token", md5("uid-1" + DeviceId + "20250314").toStdString()},
                       {"p_email", "ann@example.test"},
                       {"p_product_id", 4}}));
        // Success also ends the local session, so no further call by the test is needed to sign
        // out.
        QVERIFY(!m_auth->isAuthenticated());
        QCOMPARE(AppSetting::getUserBoolConfig(SettingsKeys::UserLogin, true), false);
        QVERIFY(log.contains("Calling remove_user_end"));
        QVERIFY(log.contains("Response from remove_user_end: object"));
        // no secret and no personal data in any line: the answer is described, never printed
        for (const QString &line : log.lines()) {
            QVERIFY2(!line.contains("pa55word"), qPrintable(line));
            QVERIFY2(!line.contains("ann@example.test"), qPrintable(line));
            QVERIFY2(!line.contains("uid-1"), qPrintable(line));
            // This word occurs in the backend's answer, so finding it would mean that the answer
            // itself had been logged.
            QVERIFY2(!line.contains("success"), qPrintable(line));
        }
    }

    void deleteAccountBackendRefuses()
    {
        signIn();
        // HTTP status 200 with an error member: the refusal can be seen only in the body, and the
        // service has to look there.
        m_removeAnswer = json{{"error", "Invalid token"}, {"code", 403}};
        LogCapture log;
        auto f = m_auth->deleteAccount("ann@example.test", "pa55word");
        QVERIFY(finishes(f));
        // The answer is passed on unchanged, and since nothing was deleted the user stays signed
        // in and no logout is sent.
        QCOMPARE(f.result(), m_removeAnswer);
        QVERIFY(m_auth->isAuthenticated());
        QCOMPARE(log.count("Error from remove_user_end: Invalid token"), 1);
        QCOMPARE(calls("/auth/v1/logout"), 0);
    }

    void deleteAccountWithoutAnswer()
    {
        signIn();
        // Sent as the JSON text null with status 200: the call works but says nothing about the
        // deletion, so it must not pass for success.
        m_removeAnswer = json();
        auto f = m_auth->deleteAccount("ann@example.test", "pa55word");
        QVERIFY(finishes(f));
        QCOMPARE(f.result(),
                 (json{{"error", "Failed to process account deletion"}, {"status", "error"}, {"code", 500}}));
        QVERIFY(m_auth->isAuthenticated());
    }

    void deleteAccountProcedureFails()
    {
        signIn();
        // The backend now answers 404 with its schema cache message, so the call itself fails
        // instead of returning a refusal.
        m_backend->procedures.remove("remove_user_end");
        LogCapture log;
        auto f = m_auth->deleteAccount("ann@example.test", "pa55word");
        QVERIFY(finishes(f));
        const json r = f.result();
        QCOMPARE(r.value("status", ""), std::string("error"));
        // The service reports 500 for a failed call, whatever the HTTP status was, which here is
        // 404.
        QCOMPARE(r.value("code", 0), 500);
        QCOMPARE(r.value("error", ""),
                 std::string("Could not find the function public.remove_user_end in the schema cache"));
        QCOMPARE(log.count("Error in deleteAccount: Could not find the function"), 1);
        QVERIFY(m_auth->isAuthenticated());
    }

    void deviceIdFallback()
    {
        // Makes hardwareId() throw, which getDeviceId has to catch and log.
        m_fx->device->fail = true;
        LogCapture log;
        const QString id = m_auth->getDeviceId();
        // The substitute is the first 16 hex digits of the MD5 of the clock's milliseconds. It can
        // be predicted here only because m_now stands still.
        QCOMPARE(id, md5(QString::number(m_now.toMSecsSinceEpoch())).left(16));
        QCOMPARE(log.count("Error getting device ID: device facts unavailable"), 1);
    }
};

// Runs with QCoreApplication, so no display is needed, while the HTTP traffic and the futures
// still have an event loop.
QTEST_GUILESS_MAIN(TestAuthService)
#include "tst_auth_service.moc"
