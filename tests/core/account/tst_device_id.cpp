// The device identifier and its obscured stored copy, and the other device facts of CommonUtil.
#include "account_fixture.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"

#include <QDateTime>
#include <QStandardPaths>
#include <QtTest>

// Checks how CommonUtil chooses, cleans, obscures and remembers the device identifier. getDeviceId
// first looks for a readable stored copy, then asks the device source, and falls back to the
// current time if that reports nothing; the choice is stored in obscured form. The fixture
// supplies a device source whose answer or failure a test can set, and it is rebuilt for each data
// row so that no identifier carries over.
class TestDeviceId : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<AccountFixture> m_fx;
    // The fallback text tells a missing entry apart from one that holds an empty string.
    QString stored() { return AppSetting::getUserStringConfig(SettingsKeys::SysCfgMeta2, "<none>"); }

private Q_SLOTS:
    void init() { m_fx = std::make_unique<AccountFixture>(); }
    void cleanup() { m_fx.reset(); }

    // The stored form: each code unit XOR the key character at i mod 8, then Base64.
    void obscuredForm_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("obscured");
        QTest::newRow("short") << "ABC-123" << "GzN6Dn1fAQ==";
        // With 36 characters this row goes through the 8-character key four and a half times, so
        // it covers the wrap that the 7-character row never reaches.
        QTest::newRow("uuid") << "4c4c4544-0042-3510-8048-b4c04f565331"
                              << "bhINQHhYBkN3QQkXfkABQmtBFBt8WQpaOEVaE3gLB0FvQgoS";
        QTest::newRow("empty") << "" << "";
    }
    void obscuredForm()
    {
        QFETCH(QString, id);
        QFETCH(QString, obscured);
        QCOMPARE(CommonUtil::_encrypt(id), obscured);
        QCOMPARE(CommonUtil::_decrypt(obscured), id);
        // Applying the cipher twice gives the input back, because the key character depends only
        // on the position and x XOR k XOR k is x.
        QCOMPARE(CommonUtil::_xorCipher(CommonUtil::_xorCipher(id)), id);
    }

    // Both texts contain characters outside the Base64 alphabet. Decoding must give an empty
    // string, not whatever could be salvaged from the rest.
    void undecodableGivesEmpty_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("not base64") << "@@not base64@@";
        QTest::newRow("non-latin") << QString::fromUtf8("ключ");
    }
    void undecodableGivesEmpty()
    {
        QFETCH(QString, text);
        QCOMPARE(CommonUtil::_decrypt(text), QString());
    }

    // Braces, line breaks and outer blanks go, even a line break in the middle: "  abc\r\ndef  "
    // becomes "abcdef". Hyphens and letter case stay as reported.
    void hardwareIdIsCleaned_data()
    {
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("expected");
        QTest::newRow("braces and line feed")
            << "{4C4C4544-0042-3510-8048-B4C04F565331}\n" << "4C4C4544-0042-3510-8048-B4C04F565331";
        QTest::newRow("blanks and CRLF") << "  abc\r\ndef  " << "abcdef";
        QTest::newRow("plain") << "4c4c4544" << "4c4c4544";
    }
    void hardwareIdIsCleaned()
    {
        QFETCH(QString, reported);
        QFETCH(QString, expected);
        m_fx->device->hardware = reported;
        QCOMPARE(CommonUtil::getDeviceId(), expected);
        // The stored copy must hold the cleaned form, not the reported one.
        QCOMPARE(stored(), CommonUtil::_encrypt(expected));
    }

    void noHardwareIdUsesTheTime()
    {
        m_fx->device->hardware.clear();
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const QString id = CommonUtil::getDeviceId();
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        // The identifier is the time in milliseconds, so it must lie between the two readings.
        // Text that is not a number converts to 0 and fails the lower bound.
        QVERIFY(id.toLongLong() >= before && id.toLongLong() <= after);
        // Chosen once: the stored copy wins from then on.
        QTest::qWait(2);
        // The wait has moved the clock on, so an identifier made anew would differ from the first.
        QCOMPARE(CommonUtil::getDeviceId(), id);
    }

    void storedIdWinsOverHardware()
    {
        AppSetting::setUserStringConfig(SettingsKeys::SysCfgMeta2, CommonUtil::_encrypt("ABC-123"));
        QCOMPARE(CommonUtil::getDeviceId(), QString("ABC-123"));
        QCOMPARE(stored(), CommonUtil::_encrypt("ABC-123"));
    }

    void clearedOrBrokenCopyIsReplaced_data()
    {
        QTest::addColumn<QVariant>("value");
        // A QVariant holding a null QString is still valid, so this row stores an empty text; only
        // the last row, with no value, removes the entry.
        QTest::newRow("empty text") << QVariant(QString());
        QTest::newRow("not base64") << QVariant("%%% definitely not base64 %%%");
        QTest::newRow("removed") << QVariant();
    }
    // A good copy is stored first and then spoiled. The expected result is the hardware
    // identifier, so falling back to the old ABC-123 would fail the test, and so would leaving the
    // spoiled entry in place.
    void clearedOrBrokenCopyIsReplaced()
    {
        QFETCH(QVariant, value);
        AppSetting::setUserStringConfig(SettingsKeys::SysCfgMeta2, CommonUtil::_encrypt("ABC-123"));
        if (value.isValid())
            AppSetting::setUserStringConfig(SettingsKeys::SysCfgMeta2, value.toString());
        else
            AppSetting::removeConfig(SettingsKeys::SysCfgMeta2);
        QCOMPARE(CommonUtil::getDeviceId(), m_fx->device->hardware);
        QCOMPARE(stored(), CommonUtil::_encrypt(m_fx->device->hardware));
    }

    // With nothing stored, the source's error reaches the caller as a thrown QuorlinError. Once a
    // copy exists the source is not needed, so the same fault no longer matters.
    void failingSourceFailsOnlyWhenAnIdMustBeChosen()
    {
        m_fx->device->fail = true;
        QVERIFY_THROWS_EXCEPTION(QuorlinError, CommonUtil::getDeviceId());
        AppSetting::setUserStringConfig(SettingsKeys::SysCfgMeta2, CommonUtil::_encrypt("ABC-123"));
        QCOMPARE(CommonUtil::getDeviceId(), QString("ABC-123"));
    }

    void platformFacts()
    {
#if defined(Q_OS_MACOS)
        QCOMPARE(CommonUtil::getPlatform(), QString("macOS"));
#else
        QCOMPARE(CommonUtil::getPlatform(), QString("Linux"));
#endif
        QCOMPARE(CommonUtil::getAppVersion(), QString("9.8.7"));
        QCOMPARE(CommonUtil::getSupportFilePathDir(),
                 QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        // The directory must lie inside the test environment, so that nothing is placed among the
        // user's real application data.
        QVERIFY(CommonUtil::getSupportFilePathDir().startsWith(m_fx->env.path()));
    }

    // Uses the real device source instead of the fixture's. Its values depend on the machine, so
    // they are only required not to be empty.
    void realSourceAnswers()
    {
        SystemDeviceInfo real;
        QVERIFY(!real.appVersion().isEmpty());
        QVERIFY(!real.osRelease().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDeviceId)
#include "tst_device_id.moc"
