/*
 * Checks the values that pass between storage and the rest of the program: compact ids, the
 * mapping of a note to and from a database row, and the JSON text of a conversation. Rows go
 * through Note::fromMap and back through toMap, messages through ConversationCodec::encode and
 * decode with ChatMessage between them. The tests open no database and share no state, so each can
 * run alone and in any order.
 */
#include "common/common_util.h"
#include "common/quorlin_error.h"
#include "store/conversation_codec.h"
#include "store/note.h"

#include <QRegularExpression>
#include <QtTest>

class TestNoteAndCodec : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void compactUuid()
    {
        const QString a = CommonUtil::generateCompactUuid();
        // 12 + 1 + 3 + 1 + 15 makes 32 hex digits. The fixed 4 is the UUID version for random ids,
        // and the digit from 8 to b marks the standard variant.
        QVERIFY(QRegularExpression("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$").match(a).hasMatch());
        QVERIFY(a != CommonUtil::generateCompactUuid());
    }

    void noteMapRoundTrip()
    {
        // The parent is null, while content and tags are absent altogether. Null must become "0",
        // the top level, and absent content must stay unset instead of turning into empty text.
        QVariantMap row{{"id", "n1"}, {"title", "T"}, {"is_folder", 1}, {"parent_id", QVariant()},
                        {"created_at", "2025-03-14T09:26:53.589793"}, {"updated_at", "2025-03-14T09:26:53.589"}};
        const Note n = Note::fromMap(row);
        QCOMPARE(n.parentId, QString("0"));
        QVERIFY(!n.content.has_value());
        const QVariantMap back = n.toMap();
        // QVariantMap sorts its keys, hence the alphabetical list. All nine keys are written, also
        // those the source row did not have.
        QCOMPARE(back.keys(), QStringList({"content", "created_at", "id", "is_folder", "notebook_id", "parent_id",
                                          "tags", "title", "updated_at"}));
        QCOMPARE(back["created_at"].toString(), QString("2025-03-14T09:26:53.589793"));
        QCOMPARE(n.toString(), QString("Note(id: n1, title: T, isFolder: 1, parentId: 0)"));

        // Fields not named here are taken over from the original, as the checks on isFolder and
        // createdAt show.
        const Note c = n.copyWith({.id = "n2", .title = "U"});
        QCOMPARE(c.title, QString("U"));
        QCOMPARE(c.isFolder, 1);
        QCOMPARE(c.createdAt, n.createdAt);
        QVERIFY(!(c == n));
        Note sameId = c;
        sameId.title = "other";
        // Equality goes by id: a different title does not make two notes unequal, so == cannot be
        // used to detect an edit.
        QVERIFY(sameId == c);
    }

    void noteRequiredKeys_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::newRow("title") << "title";
        QTest::newRow("is_folder") << "is_folder";
        QTest::newRow("created_at") << "created_at";
        QTest::newRow("updated_at") << "updated_at";
    }
    void noteRequiredKeys()
    {
        QFETCH(QString, missing);
        // The row holds exactly the four keys named in the data, so each run fails for the one key
        // it removes.
        QVariantMap row{{"title", "T"}, {"is_folder", 0}, {"created_at", "2025-03-14T09:26:53.589"},
                        {"updated_at", "2025-03-14T09:26:53.589"}};
        row.remove(missing);
        QVERIFY_THROWS_EXCEPTION(QuorlinError, Note::fromMap(row));
    }

    void encodeKeepsOrderAndUnicode()
    {
        ChatMessage m = ChatMessage::make("assistant", "你好 \"x\"");
        m.set("timestamp", 1700000000000LL);
        m.set("model", "m1");
        m.set("modelName", "Model");
        m.set("error", true);
        // The whole text is compared, which fixes the key order: role and content from make, then
        // the others in the order they were set. Chinese characters stay as they are and only the
        // quotes are escaped; searching the stored text for such characters depends on that.
        QCOMPARE(ConversationCodec::encode({ChatMessage::make("user", "q"), m}),
                 QString("[{\"role\":\"user\",\"content\":\"q\"},{\"role\":\"assistant\",\"content\":\"你好 \\\"x\\\"\",\"timestamp\":1700000000000,\"model\":\"m1\",\"modelName\":\"Model\",\"error\":true}]"));
        QCOMPARE(ConversationCodec::encode({}), QString("[]"));
    }

    void decodeIsForgiving()
    {
        const auto list = ConversationCodec::decode(
            "[{\"role\":\"user\",\"content\":\"a\",\"timestamp\":1},42,\"text\",{\"content\":null},{\"role\":\"assistant\"}]");
        // Each element gives one message, even the number and the bare string, which become
        // messages without role or content. Positions therefore match the stored array.
        QCOMPARE(list.size(), 5);
        QCOMPARE(list[0].content(), QString("a"));
        QVERIFY(!list[0].has("timestamp"));
        QCOMPARE(list[1].role(), QString());
        QCOMPARE(list[2].content(), QString());
        QCOMPARE(list[3].content(), QString());
        QCOMPARE(list[4].role(), QString("assistant"));
        QCOMPARE(list[4].content(), QString());
        // Tolerance ends at the outer level: text that is not an array, or not complete JSON,
        // throws.
        QVERIFY_THROWS_EXCEPTION(QuorlinError, ConversationCodec::decode("{\"role\":1}"));
        QVERIFY_THROWS_EXCEPTION(QuorlinError, ConversationCodec::decode("[{"));
    }

    // A key's text: a string as it is, anything else (or nothing) as "".
    void stringAt_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << "{\"modelName\":\"Model \\\"X\\\" 你好\"}" << QStringLiteral("Model \"X\" 你好");
        QTest::newRow("empty text") << "{\"modelName\":\"\"}" << QString();
        QTest::newRow("missing") << "{\"model\":\"m\"}" << QString();
        QTest::newRow("number") << "{\"modelName\":42}" << QString();
        QTest::newRow("null") << "{\"modelName\":null}" << QString();
        QTest::newRow("object") << "{\"modelName\":{\"a\":\"b\"}}" << QString();
    }
    void stringAt()
    {
        QFETCH(QString, json);
        QFETCH(QString, text);
        ChatMessage m;
        // Sets the fields directly instead of decoding, so values of the wrong type reach stringAt
        // unchanged.
        m.fields = OrderedJson::parse(json.toStdString());
        QCOMPARE(m.stringAt("modelName"), text);
    }

    void updatedAtForms()
    {
        // An integer is read as milliseconds since the epoch: 24 × 60 × 60 × 1000 = 86400000,
        // exactly one day.
        QCOMPARE(ConversationCodec::parseUpdatedAt(QVariant(qlonglong(86400000)))->msecsSinceEpoch(), 86400000);
        QCOMPARE(ConversationCodec::parseUpdatedAt("2025-03-14T09:26:53.589")->toIso(), QString("2025-03-14T09:26:53.589"));
        QVERIFY(!ConversationCodec::parseUpdatedAt(QVariant()).has_value());
        QVERIFY(!ConversationCodec::parseUpdatedAt("soon").has_value());
        // epoch values far outside any calendar (a damaged row) are no time, not an overflow
        QVERIFY(!ConversationCodec::parseUpdatedAt(QVariant(qlonglong(333333333333322222LL))).has_value());
        // The same kind of value stored as text, and negative, must also give no time.
        QVERIFY(!ConversationCodec::parseUpdatedAt("-333333333333322222").has_value());
    }
};

QTEST_GUILESS_MAIN(TestNoteAndCodec)
#include "tst_note_and_codec.moc"
