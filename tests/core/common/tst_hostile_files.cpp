// Files on disk are outside input too: a settings file, a stored conversation and a stored
// model list nested 100,000 levels deep are refused as damaged, never a crash.
#include "catalogue/encryption_util.h"
#include "catalogue/model_catalogue.h"
#include "common/bounded_json.h"
#include "common/quorlin_error.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "store/conversation_codec.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {
QByteArray deep(int levels)
{
    return QByteArray(levels, '[') + QByteArray(levels, ']');
}
} // namespace

class TestHostileFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void depthLimit_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("64 levels") << deep(BoundedJson::MaxDepth) << true;
        QTest::newRow("65 levels") << deep(BoundedJson::MaxDepth + 1) << false;
        QTest::newRow("objects 100,000") << QByteArray("{\"a\":").repeated(100000) + "1" + QByteArray(100000, '}') << false;
        QTest::newRow("brackets in strings") << QByteArray("[\"") + QByteArray(100000, '[') + "\"]" << true;
        QTest::newRow("malformed") << QByteArray("[1,") << false;
    }
    void depthLimit()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        QCOMPARE(BoundedJson::tryParse<OrderedJson>(text.toStdString()).has_value(), accepted);
    }

    // A settings file nested too deep is damaged like one that does not parse: start-up goes
    // on with defaults and the file is kept aside.
    void deepSettingsFile()
    {
        {
            QFile f(m_env->settingsFile());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{\"keyCustomModels\": \"precious\", \"x\": " + deep(100000) + "}");
        }
        AppSetting::setStoreFile(m_env->settingsFile());
        QCOMPARE(AppSetting::getUserStringConfig(SettingsKeys::KeyCustomModels, "default"), QString("default"));
        QVERIFY(AppSetting::setUserStringConfig("a", "b"));
        QCOMPARE(QDir(m_env->path()).entryList({"settings.json.damaged-*"}).size(), 1);
    }

    void deepConversation()
    {
        const QString text = QStringLiteral(R"([{"role":"user","content":)") + QString::fromLatin1(deep(100000))
            + QStringLiteral("}]");
        QVERIFY_THROWS_EXCEPTION(QuorlinError, ConversationCodec::decode(text));
    }

    // The custom models as stored: one deep list gives no models and no crash.
    void deepStoredModelList()
    {
        const QString sealed = EncryptionUtil::encryptAES(
            QStringLiteral(R"([{"id":"x","productName":)") + QString::fromLatin1(deep(100000))
            + QStringLiteral("}]"));
        QVERIFY(AppSetting::setUserStringConfig(SettingsKeys::KeyCustomModels, sealed));
        QCOMPARE(ModelCatalogue::getCustomModels().size(), 0);
    }

private:
    std::unique_ptr<TestEnvironment> m_env;
};

QTEST_GUILESS_MAIN(TestHostileFiles)
#include "tst_hostile_files.moc"
