// The libsecret store against a real Secret Service: GNOME Keyring started with a fresh,
// unlocked keyring in a private D-Bus session (dbus-run-session) and a temporary home. The
// test runs itself again inside that session; a second run without any session bus shows
// the store failing cleanly, so that the program falls back to the enciphered settings.
#include "catalogue/model_catalogue.h"
#include "secrets/secret_store.h"
#include "secrets/secret_vault.h"
#include "settings/app_setting.h"
#include "test_support.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const char *RoleVariable = "QUORLIN_SECRET_TEST_ROLE";

AIModel custom(const QString &id, const QString &key)
{
    return AIModel(id, id, id, QStringLiteral("http://127.0.0.1:9/v1"), QStringLiteral("Custom"), key, 0.7,
                   4096, ModelType::openai);
}
} // namespace

class TestLibsecretStore : public QObject {
    Q_OBJECT
private:
    QString role() const { return qEnvironmentVariable(RoleVariable); }

    // Runs this test function again in a child with the given environment and command.
    void runChild(const QString &function, const QString &program, const QStringList &args,
                  const QProcessEnvironment &env)
    {
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(program, args);
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        QVERIFY2(child.waitForFinished(120000), "the child did not finish");
        const QByteArray out = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
        QVERIFY2(out.contains("PASS   : TestLibsecretStore::" + function.toUtf8() + "()"), out.constData());
        if (qEnvironmentVariableIsSet("QUORLIN_TEST_VERBOSE"))
            qInfo().noquote() << out;
    }

    QProcessEnvironment childEnvironment(const QString &home, const QString &role)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("XDG_CACHE_HOME", home + "/cache");
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        QDir().mkpath(home + "/run");
        QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.remove("DISPLAY"); // no D-Bus autolaunch through X11
        env.remove("WAYLAND_DISPLAY");
        env.insert(RoleVariable, role);
        return env;
    }

    void roundTripInsideTheSession()
    {
        std::unique_ptr<SecretStore> store = createPlatformSecretStore();
        QVERIFY(store);
        const QString ref = QStringLiteral("secret-store:00000000000000000000000000000001");
        QCOMPARE(store->read(ref), std::nullopt);
        store->write(ref, QStringLiteral("Quorlin test item"), QStringLiteral("sk-ünïcödé-🔑"));
        QCOMPARE(store->read(ref), std::optional<QString>(QStringLiteral("sk-ünïcödé-🔑")));
        store->write(ref, QStringLiteral("Quorlin test item"), QStringLiteral("sk-second"));
        QCOMPARE(store->read(ref), std::optional<QString>(QStringLiteral("sk-second")));
        store->remove(ref);
        QCOMPARE(store->read(ref), std::nullopt);
        store->remove(ref); // nothing to remove is no failure

        // The catalogue over the real service: keys out of the settings and back.
        TestEnvironment env;
        SecretVault::setStore(createPlatformSecretStore());
        QVERIFY(SecretVault::available());
        QVERIFY(ModelCatalogue::storeCustomModels({custom("custom_1", "sk-real-1")}));
        QFile settings(env.settingsFile());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(!settings.readAll().contains("sk-real-1"));
        SecretVault::setStore(createPlatformSecretStore()); // a new process: nothing cached
        QCOMPARE(ModelCatalogue::getCustomModels().value(0).apiKey(), QString("sk-real-1"));
        QVERIFY(ModelCatalogue::storeCustomModels({}));
        SecretVault::resetStore();
    }

    void failureWithoutABus()
    {
        std::unique_ptr<SecretStore> store = createPlatformSecretStore();
        QVERIFY(store);
        QVERIFY_THROWS_EXCEPTION(SecretStoreError, store->read(QStringLiteral("secret-store:x")));

        TestEnvironment env;
        SecretVault::setStore(createPlatformSecretStore());
        LogCapture log;
        QVERIFY(!SecretVault::available());
        QVERIFY(log.contains("No secret store available (Secret Service: "));
        QCOMPARE(SecretVault::seal("sk-x", "label"), QString("sk-x"));
        SecretVault::resetStore();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!createPlatformSecretStore())
            QSKIP("built without libsecret: secrets stay enciphered in the settings");
    }

    void againstGnomeKeyring()
    {
        if (role() == QLatin1String("keyring"))
            return roundTripInsideTheSession();
        if (!role().isEmpty())
            QSKIP("another role");
        const QString dbus = QStandardPaths::findExecutable("dbus-run-session");
        const QString keyring = QStandardPaths::findExecutable("gnome-keyring-daemon");
        if (dbus.isEmpty() || keyring.isEmpty())
            QSKIP("dbus-run-session or gnome-keyring-daemon missing (packages dbus, gnome-keyring)");
        QTemporaryDir home;
        // A new keyring is created and unlocked with the password on standard input.
        const QString script = QStringLiteral(
            "printf quorlin-test | \"$1\" --unlock --components=secrets >/dev/null || exit 3; "
            "exec \"$0\" againstGnomeKeyring");
        runChild("againstGnomeKeyring", dbus, {"--", "sh", "-c", script, QCoreApplication::applicationFilePath(), keyring},
                 childEnvironment(home.path(), "keyring"));
    }

    void withoutSecretService()
    {
        if (role() == QLatin1String("nobus"))
            return failureWithoutABus();
        if (!role().isEmpty())
            QSKIP("another role");
        QTemporaryDir home;
        QProcessEnvironment env = childEnvironment(home.path(), "nobus");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path() + "/no-bus");
        runChild("withoutSecretService", QCoreApplication::applicationFilePath(), {"withoutSecretService"}, env);
    }
};

QTEST_GUILESS_MAIN(TestLibsecretStore)
#include "tst_libsecret_store.moc"
