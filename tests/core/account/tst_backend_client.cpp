// The backend client over real HTTP against a fake backend: wire format, session keeping
// across restarts, refresh, and every kind of failure.
#include "account/backend_client.h"
#include "account_fixture.h"
#include "fake_backend.h"
#include "settings/app_setting.h"

#include <QFile>
#include <QtTest>

using json = nlohmann::ordered_json;

// Drives BackendClient through sign-up, sign-in, refresh, sign-out and procedure calls, then
// compares the futures it returns, the requests FakeBackend recorded and the entry left in the
// settings. init builds a new fixture and backend for each data row, and makeClient hands out a
// client that has already dealt with any stored session. A restart is played by destroying one
// client and making another over the same settings. Time is the member m_now, so a test ages a
// session by adding seconds instead of waiting. Failures come from the backend's intercept, from
// emptied token tables or from taking the backend away.
class TestBackendClient : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<AccountFixture> m_fx;
    std::unique_ptr<FakeBackend> m_backend;
    // Current time in epoch seconds as the clients see it. A session lasts 3600 s here, so one
    // opened at 1'700'000'000 ends at 1'700'003'600, and adding 7200 leaves it 3600 s past its
    // end.
    qint64 m_now = 1'700'000'000;

    // Builds a client on the running backend and waits until initialize is done, which includes
    // restoring and, if expired, refreshing a stored session. Anything that should affect that
    // step, such as a stored value, a moved clock or an intercept, has to be set up before this
    // call.
    std::unique_ptr<BackendClient> makeClient()
    {
        auto client = std::make_unique<BackendClient>();
        // The lambda reads m_now each time it is called, so moving m_now also ages the session of
        // a client that already exists.
        client->setClock([this] { return QDateTime::fromSecsSinceEpoch(m_now, Qt::UTC); });
        client->setTimeoutMs(3000);
        auto f = client->initialize(m_backend->baseUrl(), m_backend->anonKey);
        if (!finishes(f))
            return nullptr;
        // The future is finished by now; waitForFinished is called because it rethrows a stored
        // exception, so a failed initialize cannot pass for a usable client.
        f.waitForFinished();
        return client;
    }
    // Signs in and requires a session, for tests where signing in is only the preparation. It
    // returns void because QVERIFY leaves through a bare return; makeClient has a return value and
    // therefore tests with a plain if.
    void signIn(BackendClient &client, const QString &email, const QString &password)
    {
        auto f = client.signInWithPassword(email, password);
        QVERIFY(finishes(f));
        QVERIFY(f.result().session.has_value());
    }
    // Returns the raw bytes of the settings file, or an empty array if it cannot be opened. A
    // caller checking that something is absent should first check that something expected is
    // present, since an empty result contains nothing at all.
    QByteArray settingsFileText() const
    {
        // Pending settings may still be only in memory; without the sync the file could lack the
        // entry just written.
        AppSetting::_getPrefs()->sync();
        QFile f(m_fx->env.settingsFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init()
    {
        m_fx = std::make_unique<AccountFixture>();
        m_backend = std::make_unique<FakeBackend>();
        // One test object serves every test function, and some of them advance m_now, so both
        // clocks are put back to the same second here.
        m_backend->nowSecs = m_now = 1'700'000'000;
        QVERIFY(m_backend->start());
    }
    void cleanup()
    {
        // Taken down in the reverse order of init. The backend may already be null, as one
        // transport failure row destroys it itself, and reset on an empty pointer does nothing.
        m_backend.reset();
        m_fx.reset();
    }

    // The ftp row has a well-formed URL with a scheme, so a check for just any scheme would let it
    // through. The last row pairs a usable URL with an empty key to show that the key is checked
    // as well.
    void initializeRejectsUnusableSettings_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        QTest::newRow("no scheme") << "account.example" << "k";
        QTest::newRow("ftp") << "ftp://account.example" << "k";
        QTest::newRow("empty") << "" << "k";
        QTest::newRow("no key") << "https://account.example" << "";
    }
    void initializeRejectsUnusableSettings()
    {
        QFETCH(QString, url);
        QFETCH(QString, key);
        BackendClient client;
        auto f = client.initialize(url, key);
        QVERIFY(finishes(f));
        // The refusal arrives through the future as a QuorlinError, not as an exception thrown by
        // the call itself.
        QVERIFY(failureOf<QuorlinError>(f).has_value());
        QVERIFY(!client.isInitialized());
    }

    // While the address awaits confirmation the answer holds a user but no session, so the client
    // must neither report a session nor write one to the settings.
    void signUpWithConfirmationGivesUserOnly()
    {
        auto client = makeClient();
        QVERIFY(client);
        auto f = client->signUp("new@example.test", "secret1", "https://verify.example.test/confirm/");
        QVERIFY(finishes(f));
        const AuthResponse r = f.result();
        QVERIFY(!r.session);
        QVERIFY(r.user);
        QCOMPARE(r.user->email, QString("new@example.test"));
        QVERIFY(!client->currentSession());
        QVERIFY(!AppSetting::isConfigExist(BackendClient::SessionKey));

        const auto reqs = m_backend->requestsTo("/auth/v1/signup");
        // Exactly one request is expected: sign-up must not be sent twice.
        QCOMPARE(reqs.size(), 1);
        const FakeRequest &req = reqs.first();
        QCOMPARE(req.header("apikey"), QByteArray("anon-test-key"));
        // With no session yet, the anonymous key serves both as the apikey header and as the
        // bearer token.
        QCOMPARE(req.header("authorization"), QByteArray("Bearer anon-test-key"));
        QVERIFY(req.header("content-type").startsWith("application/json"));
        // The redirect address travels in the query, not in the body. FullyDecoded undoes the
        // percent-encoding of its reserved characters before the comparison.
        QCOMPARE(QUrlQuery(req.url()).queryItemValue("redirect_to", QUrl::FullyDecoded),
                 QString("https://verify.example.test/confirm/"));
        QCOMPARE(FakeBackend::body(req), (json{{"email", "new@example.test"}, {"password", "secret1"}}));
    }

    // With autoConfirm the same call yields a session, and the client adopts and stores it just as
    // it does after a sign-in.
    void signUpWithAutoConfirmSignsIn()
    {
        m_backend->autoConfirm = true;
        auto client = makeClient();
        auto f = client->signUp("new@example.test", "secret1", QString());
        QVERIFY(finishes(f));
        QVERIFY(f.result().session);
        QCOMPARE(client->currentUser()->email, QString("new@example.test"));
        QVERIFY(AppSetting::isConfigExist(BackendClient::SessionKey));
    }

    void signInKeepsTheSessionEnciphered()
    {
        m_backend->addAccount("ann@example.test", "pa55word");
        auto client = makeClient();
        // The spy is attached after initialize has finished, so it counts only the signal caused
        // by the sign-in.
        QSignalSpy changed(client.get(), &BackendClient::sessionChanged);
        auto f = client->signInWithPassword("ann@example.test", "pa55word");
        QVERIFY(finishes(f));
        const AuthResponse r = f.result();
        QVERIFY(r.session);
        QCOMPARE(r.user->id, QString("uid-1"));
        // With the clock at 1'700'000'000 the expiry must be 1'700'003'600, an absolute time in
        // seconds rather than a remaining lifetime.
        QCOMPARE(r.session->expiresAt, m_now + 3600);
        QCOMPARE(changed.count(), 1);

        const auto req = m_backend->requestsTo("/auth/v1/token").first();
        QCOMPARE(QUrlQuery(req.url()).queryItemValue("grant_type"), QString("password"));
        QCOMPARE(FakeBackend::body(req), (json{{"email", "ann@example.test"}, {"password", "pa55word"}}));

        const QByteArray stored = settingsFileText();
        // Finding the entry's name proves that the file was read and the session written; without
        // this the three checks for absent text would also pass on an empty file.
        QVERIFY(stored.contains(BackendClient::SessionKey.toUtf8()));
        QVERIFY(!stored.contains(r.session->accessToken.toUtf8()));
        QVERIFY(!stored.contains(r.session->refreshToken.toUtf8()));
        QVERIFY(!stored.contains("ann@example.test"));
    }

    // A row without an override leaves the answer to the fake backend's own account check; the
    // others replace the answer entirely. A wrong password and an unknown address expect the same
    // message and code, so the caller cannot tell them apart.
    void signInFailures_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QVariant>("override"); // a FakeResponse, or nothing
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");

        auto none = QVariant();
        QTest::newRow("wrong password") << "ann@example.test" << "nope" << none << 400
                                        << "Invalid login credentials" << "invalid_credentials";
        QTest::newRow("unknown user") << "who@example.test" << "pa55word" << none << 400
                                      << "Invalid login credentials" << "invalid_credentials";
        QTest::newRow("unconfirmed") << "bob@example.test" << "pa55word" << none << 400
                                     << "Email not confirmed" << "email_not_confirmed";
        // This error shape has no separate message field: the text is taken from error_description
        // and the code from error.
        QTest::newRow("oauth style error")
            << "ann@example.test" << "pa55word"
            << QVariant::fromValue(FakeResponse::json(
                   400, R"({"error":"invalid_grant","error_description":"Email not confirmed"})"))
            << 400 << "Email not confirmed" << "invalid_grant";
        // A body that is not JSON supplies no text, so the message is built from the status, here
        // 502, and the code stays empty.
        QTest::newRow("html error page")
            << "ann@example.test" << "pa55word"
            << QVariant::fromValue(FakeResponse::text(502, "<html>Bad gateway</html>", "text/html"))
            << 502 << "Account backend answered HTTP 502" << "";
        // The JSON breaks off after the comma. The error keeps the HTTP status 200, so a status in
        // the success range does not by itself mean that the call succeeded.
        QTest::newRow("malformed success")
            << "ann@example.test" << "pa55word"
            << QVariant::fromValue(FakeResponse::json(200, R"({"access_token": "x", )"))
            << 200 << "Malformed answer from the account backend" << "";
        // This body parses, but a session without its user is rejected like malformed JSON instead
        // of being accepted in part.
        QTest::newRow("session without user")
            << "ann@example.test" << "pa55word"
            << QVariant::fromValue(FakeResponse::json(200, R"({"access_token":"a","refresh_token":"r"})"))
            << 200 << "Malformed answer from the account backend" << "";
    }
    void signInFailures()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QVariant, override);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, code);
        m_backend->addAccount("ann@example.test", "pa55word");
        // The third argument leaves this account unconfirmed, which is what makes a correct
        // password fail in the bob row.
        m_backend->addAccount("bob@example.test", "pa55word", false);
        if (override.isValid()) {
            const auto res = override.value<FakeResponse>();
            // The response is captured by value because the lambda is called long after this block
            // and its local variable are gone.
            m_backend->intercept = [res](const FakeRequest &) { return std::optional(res); };
        }
        auto client = makeClient();
        auto f = client->signInWithPassword(email, password);
        QVERIFY(finishes(f));
        const auto e = failureOf<AuthError>(f);
        QVERIFY(e);
        QCOMPARE(e->status(), status);
        QCOMPARE(e->message(), message);
        QCOMPARE(e->code(), code);
        QVERIFY(!client->currentSession());
    }

    void transportFailures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("dropped before answering") << 0;
        QTest::newRow("dropped mid-answer") << 1;
        QTest::newRow("nobody listening") << 2;
    }
    // Covers failures with no complete HTTP answer. They must still end the future with an
    // AuthError that has some text, and that text must not give away the password that was being
    // sent.
    void transportFailures()
    {
        QFETCH(int, kind);
        m_backend->addAccount("ann@example.test", "pa55word");
        auto client = makeClient();
        if (kind == 2) {
            // This has to come after makeClient, which takes the address and key from the backend.
            m_backend.reset(); // the port closes
        } else {
            m_backend->intercept = [kind](const FakeRequest &) {
                FakeResponse r;
                if (kind == 0) {
                    r.dropImmediately = true;
                } else {
                    // Sends the start of a JSON object and then cuts the connection, so the client
                    // has received data but never a whole answer.
                    r = FakeResponse::stream({R"({"access_token":"at-1",)"}, 0, "application/json");
                    r.dropAfterChunks = true;
                }
                return std::optional(r);
            };
        }
        auto f = client->signInWithPassword("ann@example.test", "pa55word");
        QVERIFY(finishes(f));
        const auto e = failureOf<AuthError>(f);
        QVERIFY(e);
        QVERIFY(!e->message().isEmpty());
        QVERIFY(!e->message().contains("pa55word"));
        QVERIFY(!client->currentSession());
    }

    // The inner scope destroys the first client, so whatever the second one knows can only have
    // come from the settings. The access token is copied out beforehand for the comparison.
    void restartRestoresTheSession()
    {
        m_backend->addAccount("ann@example.test", "pa55word");
        QString access;
        {
            auto client = makeClient();
            signIn(*client, "ann@example.test", "pa55word");
            access = client->currentSession()->accessToken;
        }
        // Drops the recorded sign-in, so that the later check for an empty list speaks only about
        // the second client's start.
        m_backend->server.clearRequests();
        auto again = makeClient();
        QVERIFY(again->currentSession());
        QCOMPARE(again->currentUser()->id, QString("uid-1"));
        QCOMPARE(again->currentSession()->accessToken, access);
        QVERIFY(m_backend->server.requests().isEmpty()); // still fresh: no refresh

        // The restored session authorises calls.
        auto user = again->getUser();
        QVERIFY(finishes(user));
        QCOMPARE(user.result().email, QString("ann@example.test"));
        QCOMPARE(m_backend->requestsTo("/auth/v1/user").first().header("authorization"),
                 "Bearer " + access.toUtf8());
    }

    // The stored session ended at 1'700'003'600 and the new client starts at 1'700'007'200, so it
    // has to refresh during initialize; the session is checked right after makeClient with no
    // further waiting.
    void expiredSessionIsRefreshedAtStart()
    {
        m_backend->addAccount("ann@example.test", "pa55word");
        QString oldRefresh;
        {
            auto client = makeClient();
            signIn(*client, "ann@example.test", "pa55word");
            oldRefresh = client->currentSession()->refreshToken;
        }
        m_now += 7200;
        // The backend's clock moves along with the client's, so the new expiry is 1'700'007'200 +
        // 3600 = 1'700'010'800 whichever side works it out.
        m_backend->nowSecs = m_now;
        auto client = makeClient();
        QVERIFY(client->currentSession());
        QCOMPARE(client->currentSession()->expiresAt, m_now + 3600);
        const auto reqs = m_backend->requestsTo("/auth/v1/token");
        // The list also holds the earlier password sign-in, hence last rather than first.
        QCOMPARE(QUrlQuery(reqs.last().url()).queryItemValue("grant_type"), QString("refresh_token"));
        QCOMPARE(FakeBackend::body(reqs.last()), (json{{"refresh_token", oldRefresh.toStdString()}}));
    }

    // Here the backend does answer, and its answer is no. The refresh token is useless from then
    // on, so both the session in memory and its stored copy must go; compare
    // unreachableRefreshKeepsTheSession.
    void refusedRefreshSignsOut()
    {
        m_backend->addAccount("ann@example.test", "pa55word");
        {
            auto client = makeClient();
            signIn(*client, "ann@example.test", "pa55word");
        }
        m_backend->refreshTokens.clear();
        m_now += 7200;
        auto client = makeClient();
        QVERIFY(!client->currentSession());
        QVERIFY(!AppSetting::isConfigExist(BackendClient::SessionKey));
    }

    // A dropped connection says nothing about whether the refresh token is still good. The expired
    // session is therefore kept and initialize still succeeds, so being offline at start does not
    // sign the user out.
    void unreachableRefreshKeepsTheSession()
    {
        m_backend->addAccount("ann@example.test", "pa55word");
        {
            auto client = makeClient();
            signIn(*client, "ann@example.test", "pa55word");
        }
        m_now += 7200;
        m_backend->intercept = [](const FakeRequest &) {
            FakeResponse r;
            r.dropImmediately = true;
            return std::optional(r);
        };
        auto client = makeClient();
        QVERIFY(client->currentSession());
    }

    // The rows fail at different depths: text that is not Base64, valid Base64 whose 48 bytes are
    // no enciphered session, and readable JSON shaped like a session. The last must be refused
    // too, because only the enciphered form counts.
    void unreadableStoredSessionIsDropped_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain text") << "not a session";
        QTest::newRow("base64 of garbage") << QString::fromLatin1(QByteArray(48, 'x').toBase64());
        QTest::newRow("clear json") << R"({"access_token":"a","refresh_token":"r","user":{"id":"u"}})";
    }
    void unreadableStoredSessionIsDropped()
    {
        QFETCH(QString, value);
        AppSetting::setUserStringConfig(BackendClient::SessionKey, value);
        // Capturing starts before makeClient because the message is logged while initialize reads
        // the stored value.
        LogCapture log;
        auto client = makeClient();
        QVERIFY(!client->currentSession());
        QVERIFY(!AppSetting::isConfigExist(BackendClient::SessionKey));
        QVERIFY(log.contains("Stored session could not be read; signed out"));
    }

    // Both calls start with an expired session, and the second is made before anything waits for
    // the first. They must share a single refresh and then both go out with the new access token.
    void concurrentCallsShareOneRefresh()
    {
        m_backend->addAccount("ann@example.test", "pa55word");
        auto client = makeClient();
        signIn(*client, "ann@example.test", "pa55word");
        m_now += 7200;
        // Removes the sign-in from the record, as it used the same token path and would make the
        // count below 2.
        m_backend->server.clearRequests();
        auto a = client->getUser();
        auto b = client->updateEmail("ann2@example.test");
        QVERIFY(finishes(a));
        QVERIFY(finishes(b));
        QCOMPARE(a.result().id, QString("uid-1"));
        // The requested address comes back as new_email in the raw user data.
        QCOMPARE(b.result().raw.value("new_email", ""), std::string("ann2@example.test"));
        QCOMPARE(m_backend->requestsTo("/auth/v1/token").size(), 1);
        const QByteArray bearer = "Bearer " + client->currentSession()->accessToken.toUtf8();
        for (const auto &r : m_backend->requestsTo("/auth/v1/user"))
            QCOMPARE(r.header("authorization"), bearer);
    }

    // An update sends a PUT holding only the changed field. Repeating the same password shows that
    // a refusal by the backend reaches the caller with its own code and status 422.
    void updateUserSendsTheChange()
    {
        m_backend->addAccount("ann@example.test", "pa55word");
        auto client = makeClient();
        signIn(*client, "ann@example.test", "pa55word");
        auto f = client->updatePassword("n3wpassword");
        QVERIFY(finishes(f));
        QCOMPARE(f.result().id, QString("uid-1"));
        const auto req = m_backend->requestsTo("/auth/v1/user").last();
        QCOMPARE(req.method, QByteArray("PUT"));
        QCOMPARE(FakeBackend::body(req), (json{{"password", "n3wpassword"}}));
        QCOMPARE(m_backend->account("ann@example.test")->password, QString("n3wpassword"));

        auto same = client->updatePassword("n3wpassword");
        QVERIFY(finishes(same));
        const auto e = failureOf<AuthError>(same);
        QVERIFY(e);
        QCOMPARE(e->code(), QString("same_password"));
        QCOMPARE(e->status(), 422);
    }

    // Without a session the client fails the call itself; the empty request list shows that
    // nothing was sent to the user path.
    void updateWithoutSessionFails()
    {
        auto client = makeClient();
        auto f = client->updateEmail("x@example.test");
        QVERIFY(finishes(f));
        const auto e = failureOf<AuthError>(f);
        QVERIFY(e);
        QCOMPARE(e->message(), QString("Auth session missing!"));
        QVERIFY(m_backend->requestsTo("/auth/v1/user").isEmpty());
    }

    void signOutForgetsLocallyWhateverTheBackendSays_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("accepted") << 0;
        QTest::newRow("token already revoked") << 1;
        QTest::newRow("connection dropped") << 2;
    }
    void signOutForgetsLocallyWhateverTheBackendSays()
    {
        QFETCH(int, kind);
        m_backend->addAccount("ann@example.test", "pa55word");
        auto client = makeClient();
        signIn(*client, "ann@example.test", "pa55word");
        // Taken before signOut, because the session is gone as soon as that call returns.
        const QByteArray bearer = "Bearer " + client->currentSession()->accessToken.toUtf8();
        if (kind == 1)
            m_backend->accessTokens.clear();
        if (kind == 2)
            m_backend->intercept = [](const FakeRequest &) {
                FakeResponse r;
                r.dropImmediately = true;
                return std::optional(r);
            };
        auto f = client->signOut();
        // Checked before waiting for the future: the local session and its stored copy must vanish
        // at once, not when the backend answers.
        QVERIFY(!client->currentSession());
        QVERIFY(!AppSetting::isConfigExist(BackendClient::SessionKey));
        QVERIFY(finishes(f));
        f.waitForFinished(); // never fails
        const auto reqs = m_backend->requestsTo("/auth/v1/logout");
        QVERIFY(!reqs.isEmpty()); // Qt resends once on a dropped keep-alive connection
        QCOMPARE(reqs.first().header("authorization"), bearer);
        QCOMPARE(QUrlQuery(reqs.first().url()).queryItemValue("scope"), QString("global"));
        // The global scope ends the user's sessions everywhere, so after an accepted sign-out the
        // backend must hold no access token.
        if (kind == 0)
            QVERIFY(m_backend->accessTokens.isEmpty());
    }

    // Needs no sign-in. The address goes in the body and the redirect in the query, as for
    // sign-up.
    void resetPasswordSendsTheMail()
    {
        auto client = makeClient();
        auto f = client->resetPasswordForEmail("ann@example.test", "https://verify.example.test");
        QVERIFY(finishes(f));
        f.waitForFinished();
        const auto req = m_backend->requestsTo("/auth/v1/recover").first();
        QCOMPARE(FakeBackend::body(req), (json{{"email", "ann@example.test"}}));
        QCOMPARE(QUrlQuery(req.url()).queryItemValue("redirect_to", QUrl::FullyDecoded),
                 QString("https://verify.example.test"));
    }

    // One client makes the same call before and after signing in: first the anonymous key is the
    // bearer, then the session's access token. The echo procedure returns its parameters, which
    // shows that they arrive unchanged.
    void rpcCarriesTheRightToken()
    {
        m_backend->addAccount("ann@example.test", "pa55word");
        m_backend->procedures["echo"] = [](const json &params, const FakeRequest &) {
            return FakeBackend::answer(200, json{{"got", params}});
        };
        auto client = makeClient();
        auto anon = client->rpc("echo", json{{"p_a", 1}, {"p_b", "x"}});
        QVERIFY(finishes(anon));
        QCOMPARE(anon.result(), (json{{"got", {{"p_a", 1}, {"p_b", "x"}}}}));
        QCOMPARE(m_backend->requestsTo("/rest/v1/rpc/echo").last().header("authorization"),
                 QByteArray("Bearer anon-test-key"));

        signIn(*client, "ann@example.test", "pa55word");
        auto signedIn = client->rpc("echo", json::object());
        QVERIFY(finishes(signedIn));
        QCOMPARE(m_backend->requestsTo("/rest/v1/rpc/echo").last().header("authorization"),
                 "Bearer " + client->currentSession()->accessToken.toUtf8());
    }

    // The status, message and code columns count only in failing rows and result only in the
    // others, so the unused ones hold 0 or empty values.
    void rpcAnswers_data()
    {
        QTest::addColumn<QVariant>("response");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("result");

        QTest::newRow("object") << QVariant::fromValue(FakeResponse::json(200, R"({"is_active":true})"))
                                << false << 0 << "" << "" << QByteArray(R"({"is_active":true})");
        QTest::newRow("scalar") << QVariant::fromValue(FakeResponse::json(200, "42")) << false << 0
                                << "" << "" << QByteArray("42");
        // A 204 has no body to parse; the call still succeeds and yields JSON null.
        FakeResponse noContent;
        noContent.status = 204;
        QTest::newRow("no content") << QVariant::fromValue(noContent) << false << 0 << "" << ""
                                    << QByteArray("null");
        // The invalid QVariant means that no procedure gets registered, so the fake backend gives
        // its own 404 answer.
        QTest::newRow("missing procedure") << QVariant() << true << 404
                                           << "Could not find the function public.check_it in the schema cache"
                                           << "PGRST202" << QByteArray();
        QTest::newRow("database error")
            << QVariant::fromValue(FakeResponse::json(
                   400, R"({"code":"P0001","message":"boom","details":null,"hint":null})"))
            << true << 400 << "boom" << "P0001" << QByteArray();
        QTest::newRow("server error page")
            << QVariant::fromValue(FakeResponse::text(500, "oops")) << true << 500
            << "Procedure call answered HTTP 500" << "" << QByteArray();
        QTest::newRow("malformed")
            << QVariant::fromValue(FakeResponse::json(200, "{\"is_active\": tru")) << true << 200
            << "Malformed answer from the account backend" << "" << QByteArray();
        // The flood offers 64 MB against a limit of 1 MB, so the client has to stop reading early.
        // The error then has status 0 and the code unreachable instead of an HTTP status.
        QTest::newRow("endless answer")
            << QVariant::fromValue(FakeResponse::flood("[", 64 * 1024 * 1024)) << true << 0
            << "The answer is larger than 1 MB; the transfer was stopped" << "unreachable" << QByteArray();
    }
    void rpcAnswers()
    {
        QFETCH(QVariant, response);
        QFETCH(bool, fails);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, code);
        QFETCH(QByteArray, result);
        if (response.isValid()) {
            const auto res = response.value<FakeResponse>();
            m_backend->procedures["check_it"] = [res](const json &, const FakeRequest &) { return res; };
        }
        auto client = makeClient();
        auto f = client->rpc("check_it", json{{"p_user_email", "a@b.c"}});
        QVERIFY(finishes(f));
        if (!fails) {
            // Compares the compact dump, so the expected text must be written without blanks.
            QCOMPARE(QByteArray::fromStdString(f.result().dump()), result);
            return;
        }
        const auto e = failureOf<RpcError>(f);
        QVERIFY(e);
        QCOMPARE(e->status(), status);
        QCOMPARE(e->message(), message);
        QCOMPARE(e->code(), code);
    }

    void rpcDroppedConnectionFails()
    {
        m_backend->intercept = [](const FakeRequest &) {
            FakeResponse r;
            r.dropImmediately = true;
            return std::optional(r);
        };
        auto client = makeClient();
        auto f = client->rpc("anything", json::object());
        QVERIFY(finishes(f));
        const auto e = failureOf<RpcError>(f);
        QVERIFY(e);
        // No HTTP answer arrived, so there is no status to report and it stays 0.
        QCOMPARE(e->status(), 0);
    }

    // Appended to /rest/v1/rpc/, this name would resolve to /rest/auth/v1/user, outside the
    // procedure path. The client must refuse it before sending, hence the empty request list.
    void rpcNameCannotChangeThePath()
    {
        auto client = makeClient();
        auto f = client->rpc("../../auth/v1/user", json::object());
        QVERIFY(finishes(f));
        QVERIFY(failureOf<RpcError>(f));
        QVERIFY(m_backend->server.requests().isEmpty());
    }

    // Calls on an unprepared client neither throw nor hang: the future fails with the error type
    // of its kind, AuthError for account calls and RpcError for procedures.
    void callsBeforeInitializeFail()
    {
        BackendClient client;
        auto a = client.signInWithPassword("a@b.c", "secret1");
        auto b = client.rpc("x", json::object());
        QVERIFY(finishes(a) && finishes(b));
        QVERIFY(failureOf<AuthError>(a));
        QVERIFY(failureOf<RpcError>(b));
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop that networking needs
// without a display. The moc file is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestBackendClient)
#include "tst_backend_client.moc"
