/*
 * Pins down AIModel as a value type: the texts of its ModelType, the exact JSON it writes, how
 * leniently or strictly it reads JSON back, and its equality and hash. Stored lists depend on the
 * key names, key order and conversion rules checked here, so a changed expectation means a changed
 * storage format. Most tests start from sample() or from a short JSON text passed through parse()
 * to AIModel::fromJson(), and the tables list one input form per row.
 */
#include "catalogue/ai_model.h"
#include "catalogue/model_type.h"
#include "common/quorlin_error.h"

#include <QSet>
#include <QtTest>

using Json = AIModel::Json;

namespace {
// Feature, limit and sort are 1, 2 and 3, so swapped constructor arguments would show. The
// temperature 0.25 is exact in binary and prints without rounding digits.
AIModel sample()
{
    return AIModel("custom_7", "My Model", "gpt-x", "https://api.example.com/v1", "Custom", "sk-1", 0.25,
                   8192, ModelType::deepseek, 1, 2, 3);
}
// Throws on text that is not valid JSON, so the rows below use well-formed documents and test the
// model's own reading.
Json parse(const char *text)
{
    return Json::parse(text);
}
} // namespace

class TestAIModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void modelTypeOrderAndText()
    {
        const QStringList names = {"openai", "claude", "qwen", "gemini", "cloudflare", "deepseek", "openrouter"};
        QCOMPARE(ModelTypes::all().size(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            const ModelType t = ModelTypes::all().at(i);
            // The numeric value must equal the position in the list; the type column further down
            // relies on it, where 3 stands for gemini.
            QCOMPARE(int(t), i);
            QCOMPARE(ModelTypes::name(t), names.at(i));
            QCOMPARE(ModelTypes::toText(t), "ModelType." + names.at(i));
            QCOMPARE(ModelTypes::fromText("ModelType." + names.at(i)), std::optional<ModelType>(t));
        }
        // The bare name is refused: the "ModelType." prefix is part of the text form.
        QVERIFY(!ModelTypes::fromText("gemini"));
    }

    void toJsonHasExactKeysInOrder()
    {
        const Json j = sample().toJson();
        // Comparing the dumped text rather than the parsed object also fixes the order of the
        // keys.
        QCOMPARE(QString::fromStdString(j.dump()),
                 QString(R"({"id":"custom_7","productName":"My Model","modelId":"gpt-x",)"
                         R"("baseUrl":"https://api.example.com/v1","publisher":"Custom","apiKey":"sk-1",)"
                         R"("temperature":0.25,"maxTokens":8192,"type":"ModelType.deepseek",)"
                         R"("feature":1,"limit":2,"sort":3})"));
        // A whole temperature is still written as a real number.
        QCOMPARE(QString::fromStdString(sample().withApiKey("k").toJson()["apiKey"].get<std::string>()), QString("k"));
        // With 1.0 a writer could easily produce the integer 1, which would change the JSON number
        // type.
        const AIModel one("a", "", "", "", "", "", 1.0, 1, ModelType::openai);
        QVERIFY(one.toJson()["temperature"].is_number_float());
    }

    void roundTrip_data()
    {
        QTest::addColumn<AIModel>("model");
        QTest::newRow("sample") << sample();
        QTest::newRow("defaults") << AIModel();
        // Takes in the largest and smallest 64-bit integers, which a detour through double could
        // not hold exactly, along with negative zero and text outside ASCII.
        QTest::newRow("non-ascii and extremes")
            << AIModel("模型 ü", "名", "m", "", "P", "", -0.0, std::numeric_limits<qint64>::max(),
                       ModelType::openrouter, -1, std::numeric_limits<qint64>::min(), 0);
        // 0.1 + 0.2 is 0.30000000000000004 as a double, so the test fails if the writer shortens
        // the number.
        QTest::newRow("awkward real") << AIModel("x", "", "", "", "", "", 0.1 + 0.2, 0, ModelType::gemini);
        QTest::newRow("thinking budget") << sample().withThinkingBudget(2048);
    }
    void roundTrip()
    {
        QFETCH(AIModel, model);
        // Goes through the dumped text on purpose, so number formatting and text encoding are part
        // of the round trip.
        const Json reparsed = Json::parse(model.toJson().dump());
        const AIModel back = AIModel::fromJson(reparsed);
        QCOMPARE(back, model);
        QCOMPARE(qHash(back), qHash(model));
    }

    void fromJsonConversions_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<double>("temperature");
        QTest::addColumn<qint64>("maxTokens");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("id");
        // The defaults that the other rows fall back to: temperature 0.7, maxTokens 409600, type 0
        // (openai) and an empty id.
        QTest::newRow("all missing") << QByteArray("{}") << 0.7 << qint64(409600) << 0 << QString();
        QTest::newRow("nulls") << QByteArray(R"({"id":null,"temperature":null,"maxTokens":null,"type":null,"feature":null})")
                               << 0.7 << qint64(409600) << 0 << QString();
        QTest::newRow("integer temperature") << QByteArray(R"({"temperature":1})") << 1.0 << qint64(409600) << 0 << QString();
        QTest::newRow("text temperature") << QByteArray(R"({"temperature":"0.3"})") << 0.3 << qint64(409600) << 0 << QString();
        QTest::newRow("bad text temperature") << QByteArray(R"({"temperature":"warm"})") << 0.7 << qint64(409600) << 0 << QString();
        // A boolean is not read as 1; it counts as unusable and gives the default.
        QTest::newRow("bool temperature") << QByteArray(R"({"temperature":true})") << 0.7 << qint64(409600) << 0 << QString();
        // Real numbers are cut towards zero, not rounded: 4096.9 becomes 4096 and, in the next
        // row, -5.5 becomes -5.
        QTest::newRow("real maxTokens") << QByteArray(R"({"maxTokens":4096.9})") << 0.7 << qint64(4096) << 0 << QString();
        QTest::newRow("negative real maxTokens") << QByteArray(R"({"maxTokens":-5.5})") << 0.7 << qint64(-5) << 0 << QString();
        QTest::newRow("text maxTokens") << QByteArray(R"({"maxTokens":"8192"})") << 0.7 << qint64(8192) << 0 << QString();
        QTest::newRow("bad text maxTokens") << QByteArray(R"({"maxTokens":"many"})") << 0.7 << qint64(409600) << 0 << QString();
        QTest::newRow("list maxTokens") << QByteArray(R"({"maxTokens":[1]})") << 0.7 << qint64(409600) << 0 << QString();
        QTest::newRow("type text form") << QByteArray(R"({"type":"ModelType.gemini"})") << 0.7 << qint64(409600) << 3 << QString();
        QTest::newRow("type bare name") << QByteArray(R"({"type":"gemini"})") << 0.7 << qint64(409600) << 0 << QString();
        QTest::newRow("type empty") << QByteArray(R"({"type":""})") << 0.7 << qint64(409600) << 0 << QString();
        // A number is not taken as a position in the type list: 3 gives openai, not gemini.
        QTest::newRow("type number") << QByteArray(R"({"type":3})") << 0.7 << qint64(409600) << 0 << QString();
        // An id given as a number is kept as its text.
        QTest::newRow("numeric id") << QByteArray(R"({"id":42})") << 0.7 << qint64(409600) << 0 << QString("42");
    }
    void fromJsonConversions()
    {
        QFETCH(QByteArray, json);
        QFETCH(double, temperature);
        QFETCH(qint64, maxTokens);
        QFETCH(int, type);
        QFETCH(QString, id);
        const AIModel m = AIModel::fromJson(parse(json.constData()));
        QCOMPARE(m.temperature(), temperature);
        QCOMPARE(m.maxTokens(), maxTokens);
        QCOMPARE(int(m.type()), type);
        QCOMPARE(m.id(), id);
        // No row supplies a usable feature, and the nulls row sets it to null, so 0 is expected
        // throughout.
        QCOMPARE(m.feature(), 0);
    }

    // A stored list from before the budget reads as it did; a record with one writes it last,
    // and one without writes exactly the keys it always had.
    void thinkingBudgetKey_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("budget");
        QTest::newRow("missing") << QByteArray(R"({"id":"a","maxTokens":8192})") << qint64(0);
        QTest::newRow("null") << QByteArray(R"({"thinkingBudget":null})") << qint64(0);
        QTest::newRow("integer") << QByteArray(R"({"thinkingBudget":4096})") << qint64(4096);
        // Spaces around the digits are ignored.
        QTest::newRow("text") << QByteArray(R"({"thinkingBudget":" 2048 "})") << qint64(2048);
        QTest::newRow("bad text") << QByteArray(R"({"thinkingBudget":"lots"})") << qint64(0);
        // A negative budget counts as no budget, which is stored as 0 and not written back.
        QTest::newRow("negative") << QByteArray(R"({"thinkingBudget":-5})") << qint64(0);
        // Unlike maxTokens, a real number is not cut to an integer here: 1.5 gives 0, not 1.
        QTest::newRow("real") << QByteArray(R"({"thinkingBudget":1.5})") << qint64(0);
        QTest::newRow("object") << QByteArray(R"({"thinkingBudget":{"n":1}})") << qint64(0);
        // This is 2^64 - 1, too large for qint64; a plain cast would wrap it to -1.
        QTest::newRow("beyond 64 bits") << QByteArray(R"({"thinkingBudget":18446744073709551615})") << qint64(0);
    }
    void thinkingBudgetKey()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, budget);
        const AIModel m = AIModel::fromJson(parse(json.constData()));
        QCOMPARE(m.thinkingBudget(), budget);
        const Json written = m.toJson();
        QCOMPARE(written.contains("thinkingBudget"), budget > 0);
        // Twelve keys are written in any case; a positive budget adds the thirteenth, which the
        // next check requires to be the last.
        QCOMPARE(written.size(), size_t(budget > 0 ? 13 : 12));
        if (budget > 0)
            QCOMPARE(QString::fromStdString(std::prev(written.end()).key()), QStringLiteral("thinkingBudget"));
    }

    void malformedIntegerFieldsAbort_data()
    {
        QTest::addColumn<QByteArray>("json");
        // These three fields are strict: where temperature or maxTokens would fall back to a
        // default, a wrong type in feature, limit or sort rejects the whole record.
        QTest::newRow("feature text") << QByteArray(R"({"feature":"1"})");
        QTest::newRow("limit real") << QByteArray(R"({"limit":1.5})");
        QTest::newRow("sort bool") << QByteArray(R"({"sort":true})");
        // Valid JSON that is not an object is rejected too.
        QTest::newRow("not an object") << QByteArray(R"(["id"])");
    }
    void malformedIntegerFieldsAbort()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(QuorlinError, AIModel::fromJson(parse(json.constData())));
    }

    void equalityCoversEveryField()
    {
        const AIModel base = sample();
        // Each variant changes exactly one field of the sample, thirteen in all. A new field needs
        // its own variant here, or leaving it out of the comparison would go unnoticed.
        const QList<AIModel> variants = {
            AIModel("x", "My Model", "gpt-x", "https://api.example.com/v1", "Custom", "sk-1", 0.25, 8192, ModelType::deepseek, 1, 2, 3),
            AIModel("custom_7", "x", "gpt-x", "https://api.example.com/v1", "Custom", "sk-1", 0.25, 8192, ModelType::deepseek, 1, 2, 3),
            AIModel("custom_7", "My Model", "x", "https://api.example.com/v1", "Custom", "sk-1", 0.25, 8192, ModelType::deepseek, 1, 2, 3),
            AIModel("custom_7", "My Model", "gpt-x", "x", "Custom", "sk-1", 0.25, 8192, ModelType::deepseek, 1, 2, 3),
            AIModel("custom_7", "My Model", "gpt-x", "https://api.example.com/v1", "x", "sk-1", 0.25, 8192, ModelType::deepseek, 1, 2, 3),
            base.withApiKey("x"),
            AIModel("custom_7", "My Model", "gpt-x", "https://api.example.com/v1", "Custom", "sk-1", 0.26, 8192, ModelType::deepseek, 1, 2, 3),
            AIModel("custom_7", "My Model", "gpt-x", "https://api.example.com/v1", "Custom", "sk-1", 0.25, 8193, ModelType::deepseek, 1, 2, 3),
            AIModel("custom_7", "My Model", "gpt-x", "https://api.example.com/v1", "Custom", "sk-1", 0.25, 8192, ModelType::qwen, 1, 2, 3),
            AIModel("custom_7", "My Model", "gpt-x", "https://api.example.com/v1", "Custom", "sk-1", 0.25, 8192, ModelType::deepseek, 0, 2, 3),
            AIModel("custom_7", "My Model", "gpt-x", "https://api.example.com/v1", "Custom", "sk-1", 0.25, 8192, ModelType::deepseek, 1, 0, 3),
            AIModel("custom_7", "My Model", "gpt-x", "https://api.example.com/v1", "Custom", "sk-1", 0.25, 8192, ModelType::deepseek, 1, 2, 0),
            base.withThinkingBudget(1024),
        };
        // The set grows to 13 + 1 = 14 only if the variants also differ from one another. It does
        // not demand distinct hashes, since QSet settles collisions with ==.
        QSet<AIModel> set{base};
        for (const AIModel &v : variants) {
            QVERIFY(v != base);
            set.insert(v);
        }
        QCOMPARE(set.size(), variants.size() + 1);
        // A separately built equal model must be found, which needs both an equal hash and ==.
        QVERIFY(set.contains(sample()));
        QCOMPARE(AIModel("a", "", "", "", "", "", 0.0, 0, ModelType::openai),
                 AIModel("a", "", "", "", "", "", -0.0, 0, ModelType::openai));
        // 0.0 and -0.0 compare equal but have different bit patterns. Hashing the raw bits would
        // give equal models different hashes and break their lookup in a set.
        QCOMPARE(qHash(AIModel("a", "", "", "", "", "", 0.0, 0, ModelType::openai)),
                 qHash(AIModel("a", "", "", "", "", "", -0.0, 0, ModelType::openai)));
    }
};

QTEST_GUILESS_MAIN(TestAIModel)
#include "tst_ai_model.moc"
