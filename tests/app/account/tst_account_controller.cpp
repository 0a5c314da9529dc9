// The account screens' rules and flows against the fake account backend over HTTP.
#include "account/account_controller.h"
#include "account/auth_service.h"
#include "i18n/app_languages.h"
#include "i18n/translation_service.h"
#include "settings/app_setting.h"
#include "shell/app_shell.h"
#include "theme/translation_controller.h"
#include "settings/settings_keys.h"

#include "../../core/account/account_fixture.h"
#include "../../core/account/fake_backend.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTextDocument>
#include <QtTest>

using json = nlohmann::ordered_json;

class TestAccountController : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<AccountFixture> m_fx;
    std::unique_ptr<FakeBackend> m_backend;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<AccountController> m_ctrl;
    json m_removeAnswer;

    void signIn(const QString &email = "ann@example.test", const QString &password = "pa55word")
    {
        QSignalSpy done(m_ctrl.get(), &AccountController::signedInDone);
        m_ctrl->submit(true, email, password);
        QVERIFY(m_ctrl->loading());
        QVERIFY(waitUntil([&] { return !done.isEmpty(); }, 10000));
        QVERIFY(!m_ctrl->loading());
        QVERIFY(m_ctrl->signedIn());
    }
    // Waits for the end of a profile request and returns its notification.
    QList<QVariant> notification(QSignalSpy &spy)
    {
        if (!waitUntil([&] { return !spy.isEmpty(); }, 10000))
            return {};
        return spy.takeFirst();
    }

private Q_SLOTS:
    void init()
    {
        m_fx = std::make_unique<AccountFixture>();
        m_backend = std::make_unique<FakeBackend>();
        QVERIFY(m_backend->start());
        m_backend->addAccount("ann@example.test", "pa55word");
        m_backend->procedures["check_user_status"] = [](const json &, const FakeRequest &) {
            return FakeBackend::answer(200, json{{"is_active", true}});
        };
        m_removeAnswer = json{{"status", "success"}};
        m_backend->procedures["remove_user_end"] = [this](const json &, const FakeRequest &) {
            return FakeBackend::answer(200, m_removeAnswer);
        };
        AppSetting::setUserStringConfig(SettingsKeys::AuthApiBaseUrl, m_backend->baseUrl());
        m_auth = std::make_unique<AuthService>();
        auto f = m_auth->initialize();
        QVERIFY(finishes(f));
        QVERIFY(m_auth->isInitialized());
        m_ctrl = std::make_unique<AccountController>();
        m_ctrl->setService(m_auth.get());
    }
    void cleanup()
    {
        m_ctrl.reset();
        m_auth.reset();
        m_backend.reset();
        m_fx.reset();
    }

    void fieldRules_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("login email empty") << "loginEmail" << "" << "auth.login.validation.email_required";
        QTest::newRow("login email invalid") << "loginEmail" << "ann@" << "auth.login.validation.email_invalid";
        QTest::newRow("login email ok") << "loginEmail" << "ann@example.test" << "";
        QTest::newRow("login password empty") << "loginPassword" << "" << "auth.login.validation.password_required";
        QTest::newRow("login password 5") << "loginPassword" << "12345" << "auth.login.validation.password_length";
        QTest::newRow("login password 6") << "loginPassword" << "123456" << "";
        QTest::newRow("new password empty") << "newPassword" << "" << "settings.userpage.password_required";
        QTest::newRow("new password 5") << "newPassword" << "abcde" << "settings.userpage.password_too_short";
        QTest::newRow("new password 6") << "newPassword" << "abcdef" << "";
        QTest::newRow("new email empty") << "newEmail" << "" << "settings.userpage.email_required";
        QTest::newRow("new email tld 2") << "newEmail" << "a.b-c@mail.co" << "";
        QTest::newRow("new email tld 4") << "newEmail" << "a_b@x.y.info" << "";
        QTest::newRow("new email tld 1") << "newEmail" << "a@b.c" << "settings.userpage.invalid_email";
        QTest::newRow("new email tld 5") << "newEmail" << "a@b.email" << "settings.userpage.invalid_email";
        QTest::newRow("new email plus") << "newEmail" << "a+b@x.com" << "settings.userpage.invalid_email";
        QTest::newRow("new email non-ascii") << "newEmail" << QString::fromUtf8("jörg@x.com") << "settings.userpage.invalid_email";
    }
    void fieldRules()
    {
        QFETCH(QString, rule);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QString got;
        if (rule == "loginEmail")
            got = AccountController::loginEmailError(text);
        else if (rule == "loginPassword")
            got = AccountController::loginPasswordError(text);
        else if (rule == "newPassword")
            got = AccountController::newPasswordError(text);
        else
            got = AccountController::newEmailError(text);
        QCOMPARE(got, message);
    }

    void confirmPasswordRule()
    {
        QCOMPARE(AccountController::confirmPasswordError("abcdef", ""), QStringLiteral("settings.userpage.password_required"));
        QCOMPARE(AccountController::confirmPasswordError("abcdef", "abcdeg"), QStringLiteral("settings.userpage.passwords_do_not_match"));
        QCOMPARE(AccountController::confirmPasswordError("abcdef", "abcdef"), QString());
    }

    void errorMapping_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("not confirmed any case") << "EMAIL Not Confirmed" << "auth.errors.email_not_confirmed";
        QTest::newRow("credentials") << "invalid credentials given" << "auth.errors.invalid_credentials";
        QTest::newRow("not found") << "User not found" << "auth.errors.user_not_found";
        QTest::newRow("weak") << "Weak password" << "auth.errors.weak_password";
        QTest::newRow("exists") << "Email already exists" << "auth.errors.email_already_exists";
        QTest::newRow("inactive") << "user is not active" << "auth.errors.account_disabled";
        QTest::newRow("disabled") << "Account disabled" << "auth.errors.account_disabled";
        QTest::newRow("first hit wins") << "weak password; user not found" << "auth.errors.user_not_found";
        QTest::newRow("no hit keeps case") << "Invalid login credentials" << "Invalid login credentials";
    }
    void errorMapping()
    {
        QFETCH(QString, message);
        QFETCH(QString, text);
        QCOMPARE(AccountController::localizedAuthError(message), text);
    }

    void signInAndOut()
    {
        QVERIFY(!m_ctrl->signedIn());
        QCOMPARE(m_ctrl->lastLoginEmail(), QString());
        signIn();
        QCOMPARE(m_ctrl->email(), QStringLiteral("ann@example.test"));
        QVERIFY(waitUntil([&] { return m_ctrl->lastLoginEmail() == "ann@example.test"; }));

        QSignalSpy ended(m_ctrl.get(), &AccountController::requestEnded);
        m_ctrl->signOut();
        QVERIFY(waitUntil([&] { return !ended.isEmpty(); }, 10000));
        QVERIFY(!m_ctrl->signedIn());
        QCOMPARE(m_backend->requestsTo("/auth/v1/logout").size(), 1);
    }

    void signInRefusalShownAsError()
    {
        m_backend->account("ann@example.test")->confirmed = false;
        m_ctrl->submit(true, "ann@example.test", "pa55word");
        QVERIFY(waitUntil([&] { return !m_ctrl->loading(); }, 10000));
        QCOMPARE(m_ctrl->errorMessage(), QStringLiteral("auth.errors.email_not_confirmed"));
        QVERIFY(!m_ctrl->signedIn());

        m_ctrl->submit(true, "ann@example.test", "wrong-password");
        QVERIFY(waitUntil([&] { return !m_ctrl->loading(); }, 10000));
        QCOMPARE(m_ctrl->errorMessage(), QStringLiteral("Invalid login credentials"));
    }

    void signUpTrimsAndReportsDone()
    {
        QSignalSpy done(m_ctrl.get(), &AccountController::signUpDone);
        m_ctrl->submit(false, "  bob@example.test ", "secret1");
        QVERIFY(waitUntil([&] { return !done.isEmpty(); }, 10000));
        QVERIFY(m_backend->account("bob@example.test"));
        QVERIFY(m_ctrl->errorMessage().isEmpty());

        m_ctrl->submit(false, "bob@example.test", "secret1"); // registered already
        QVERIFY(waitUntil([&] { return !m_ctrl->loading(); }, 10000));
        QCOMPARE(m_ctrl->errorMessage(), QStringLiteral("User already registered"));
    }

    // The success dialog says what is true: an auto-confirmed account is signed in already.
    void signUpSaysWhetherSignedIn_data()
    {
        QTest::addColumn<bool>("autoConfirm");
        QTest::newRow("confirmation by mail") << false;
        QTest::newRow("confirmed at once") << true;
    }
    void signUpSaysWhetherSignedIn()
    {
        QFETCH(bool, autoConfirm);
        m_backend->autoConfirm = autoConfirm;
        QSignalSpy done(m_ctrl.get(), &AccountController::signUpDone);
        m_ctrl->submit(false, "cleo@example.test", "secret1");
        QVERIFY(waitUntil([&] { return !done.isEmpty(); }, 10000));
        QCOMPARE(done.first().value(0).toBool(), autoConfirm);
        QCOMPARE(m_ctrl->signedIn(), autoConfirm);
    }

    // With the account backend gone, every request says so plainly instead of passing on the
    // transport's text or blaming the password.
    void unreachableBackendSaidPlainly_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("text");
        QTest::newRow("sign in") << "signIn" << "auth.errors.service_unreachable";
        QTest::newRow("sign up") << "signUp" << "auth.errors.service_unreachable";
        QTest::newRow("reset") << "reset" << "Reset password failed: auth.errors.service_unreachable";
        QTest::newRow("change password") << "changePassword" << "auth.errors.service_unreachable";
    }
    void unreachableBackendSaidPlainly()
    {
        QFETCH(QString, request);
        QFETCH(QString, text);
        if (request == "changePassword")
            signIn();
        m_backend.reset(); // nothing listens there any more
        QSignalSpy note(m_ctrl.get(), &AccountController::notify);
        if (request == "changePassword") {
            m_ctrl->changePassword("pa55word", "newpass1");
            const auto n = notification(note);
            QCOMPARE(n.value(0).toString(), QStringLiteral("common.status.failed"));
            QCOMPARE(n.value(1).toString(), text);
            return;
        }
        if (request == "reset")
            m_ctrl->resetPassword("ann@example.test");
        else
            m_ctrl->submit(request == "signIn", "ann@example.test", "pa55word");
        QVERIFY(waitUntil([&] { return !m_ctrl->loading(); }, 10000));
        QCOMPARE(m_ctrl->errorMessage(), text);
        QVERIFY(note.isEmpty());
    }

    // The whole sentence shows in every language, with both links, whatever its word order.
    void termsSentenceInEveryLocale_data()
    {
        QTest::addColumn<QString>("locale");
        for (const QString &code : AppLanguages::codes())
            QTest::newRow(qPrintable(code)) << code;
    }
    void termsSentenceInEveryLocale()
    {
        QFETCH(QString, locale);
        QVERIFY(TranslationController::instance()->changeLocale(locale));
        const auto restore = qScopeGuard([] {
            TranslationService::instance()->clearTables();
            TranslationService::instance()->clearLocale();
        });
        auto *tr = TranslationService::instance();
        const QString raw = tr->translate("auth.signup.terms_agreement");
        const QString terms = tr->translate("auth.signup.terms_of_service");
        const QString privacy = tr->translate("auth.signup.privacy_policy");
        QVERIFY(raw.contains("{{terms}}") && raw.contains("{{privacy}}"));
        const QString styled = AccountController::termsSentence();
        QVERIFY(styled.contains("<a href=\"terms\">" + terms.toHtmlEscaped() + "</a>"));
        QVERIFY(styled.contains("<a href=\"privacy\">" + privacy.toHtmlEscaped() + "</a>"));
        QTextDocument shown;
        shown.setHtml(styled);
        QString expected = raw;
        expected.replace("{{terms}}", terms).replace("{{privacy}}", privacy);
        QCOMPARE(shown.toPlainText(), expected);
    }

    void resetPassword()
    {
        QCOMPARE(m_ctrl->resetEmailError(""), QStringLiteral("auth.login.reset_password.email_required"));
        QCOMPARE(m_ctrl->resetEmailError("nope"), QStringLiteral("auth.login.reset_password.email_required"));
        QSignalSpy note(m_ctrl.get(), &AccountController::notify);
        m_ctrl->resetPassword("ann@example.test");
        const auto n = notification(note);
        QCOMPARE(n.value(1).toString(), QStringLiteral("auth.login.reset_password.success"));
        QCOMPARE(m_backend->requestsTo("/auth/v1/recover").size(), 1);
        QVERIFY(!m_ctrl->loading());
    }

    void changePassword()
    {
        signIn();
        QSignalSpy note(m_ctrl.get(), &AccountController::notify);
        m_ctrl->changePassword("wrong-one", "newpass1");
        auto n = notification(note);
        QCOMPARE(n.value(0).toString(), QStringLiteral("common.status.failed"));
        QCOMPARE(n.value(1).toString(), QStringLiteral("Failed to update password: Current password is incorrect"));
        QVERIFY(n.value(2).toBool());

        m_ctrl->changePassword("pa55word", "newpass1");
        n = notification(note);
        QCOMPARE(n.value(1).toString(), QStringLiteral("settings.userpage.password_updated"));
        QCOMPARE(m_backend->account("ann@example.test")->password, QStringLiteral("newpass1"));
    }

    void changeEmail()
    {
        signIn();
        QSignalSpy note(m_ctrl.get(), &AccountController::notify);
        m_ctrl->changeEmail("ann2@example.test", "wrong-one");
        auto n = notification(note);
        QCOMPARE(n.value(1).toString(), QStringLiteral("settings.userpage.email_update_failed"));

        m_ctrl->changeEmail("ann2@example.test", "pa55word");
        n = notification(note);
        QCOMPARE(n.value(1).toString(), QStringLiteral("settings.userpage.email_updated"));
        QCOMPARE(m_backend->account("ann@example.test")->newEmail, QStringLiteral("ann2@example.test"));
    }

    void deleteAccount()
    {
        signIn();
        QSignalSpy deleted(m_ctrl.get(), &AccountController::accountDeleted);
        QSignalSpy home(AppShell::instance(), &AppShell::homeRequested);
        QSignalSpy note(AppShell::instance(), &AppShell::notificationRequested);
        QSignalSpy pageNote(m_ctrl.get(), &AccountController::notify);
        m_ctrl->deleteAccount("pa55word");
        const auto n = notification(note);
        QCOMPARE(n.value(1).toString(), QStringLiteral("settings.userpage.account_deleted"));
        QCOMPARE(deleted.size(), 1);
        QCOMPARE(home.size(), 1);
        QVERIFY(pageNote.isEmpty()); // the page goes with the settings window
        QVERIFY(!m_ctrl->signedIn());
    }

    void deleteAccountRefused_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("stillSignedIn");
        QTest::newRow("wrong password") << "wrong-one" << QByteArray("{\"status\":\"success\"}")
                                        << "Invalid email or password" << true;
        QTest::newRow("backend error") << "pa55word" << QByteArray("{\"error\":\"Token expired\",\"code\":403}")
                                       << "Token expired" << true;
        // no error: the backend removed the account, but did not say "success"
        QTest::newRow("no error text") << "pa55word" << QByteArray("{\"status\":\"pending\"}")
                                       << "settings.userpage.account_delete_failed" << false;
    }
    void deleteAccountRefused()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, answer);
        QFETCH(QString, text);
        QFETCH(bool, stillSignedIn);
        m_removeAnswer = json::parse(answer.toStdString());
        signIn();
        QSignalSpy deleted(m_ctrl.get(), &AccountController::accountDeleted);
        QSignalSpy note(m_ctrl.get(), &AccountController::notify);
        m_ctrl->deleteAccount(password);
        const auto n = notification(note);
        QCOMPARE(n.value(0).toString(), QStringLiteral("common.status.failed"));
        QCOMPARE(n.value(1).toString(), text);
        QCOMPARE(deleted.size(), 0);
        QCOMPARE(m_ctrl->signedIn(), stillSignedIn);
    }
};

QTEST_MAIN(TestAccountController)
#include "tst_account_controller.moc"
