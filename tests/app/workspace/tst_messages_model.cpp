// The message list as the conversation view sees it: which rows a new list of the same chat
// changes in place, inserts or removes (the views keep the messages they built), and that the
// messages of another chat reset it.
#include "workspace/messages_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {
// These strings are single elements of a conversation's JSON array; list() puts them together, so
// a table row can be written as a short list of turns.
const QString Q1 = QStringLiteral(R"({"role":"user","content":"q1"})");
const QString A1 = QStringLiteral(R"({"role":"assistant","content":"a1"})");
const QString Q2 = QStringLiteral(R"({"role":"user","content":"q2"})");
const QString A2 = QStringLiteral(R"({"role":"assistant","content":"a2"})");
// Q2Part has the same text as Q2 and differs by its "unfinished" key alone, so going from one to
// the other must report a change even though the content stays equal. A2Part differs from A2 in
// its text too.
const QString Q2Part = QStringLiteral(R"({"role":"user","content":"q2","unfinished":"T"})");
const QString A2Part = QStringLiteral(R"({"role":"assistant","content":"a","unfinished":"T"})");

// Joins the elements into one JSON array and decodes it. An empty list becomes "[]", which the
// "cleared" row uses.
QList<ChatMessage> list(const QStringList &elements)
{
    return ConversationCodec::decode(QLatin1Char('[') + elements.join(QLatin1Char(',')) + QLatin1Char(']'));
}
} // namespace

class TestMessagesModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rowsChangeInPlace_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("chat"); // the chat of `after`; the rows before are chat "c"
        QTest::addColumn<QList<int>>("changed");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<bool>("reset");

        QTest::newRow("end of a streamed turn: the question loses its marker, the answer is whole")
            << QStringList{Q1, A1, Q2Part, A2Part} << QStringList{Q1, A1, Q2, A2} << "c" << QList<int>{2, 3} << 0 << 0
            << false;
        QTest::newRow("a turn added") << QStringList{Q1, A1} << QStringList{Q1, A1, Q2, A2} << "c" << QList<int>{} << 2
                                      << 0 << false;
        QTest::newRow("the last turn deleted") << QStringList{Q1, A1, Q2, A2} << QStringList{Q1, A1} << "c"
                                               << QList<int>{} << 0 << 2 << false;
        // The expected result is not a removal at the top: rows 0 and 1 are reported as changed,
        // now holding q2 and a2, and two rows go.
        QTest::newRow("the first turn deleted") << QStringList{Q1, A1, Q2, A2} << QStringList{Q2, A2} << "c"
                                                << QList<int>{0, 1} << 0 << 2 << false;
        QTest::newRow("cleared") << QStringList{Q1, A1} << QStringList{} << "c" << QList<int>{} << 0 << 2 << false;
        QTest::newRow("another chat") << QStringList{Q1, A1} << QStringList{Q2, A2} << "d" << QList<int>{} << 0 << 0
                                      << true;
    }
    void rowsChangeInPlace()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QString, chat);
        QFETCH(QList<int>, changed);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(bool, reset);

        MessagesModel model;
        // Attached before the first sync so that it checks the signals and indexes of both syncs,
        // not just the final state.
        QAbstractItemModelTester tester(&model);
        model.sync(list(before), false, QStringLiteral("Model"), QStringLiteral("c"));
        // The spies are made after the first sync, so filling the model with the old rows does not
        // count.
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.sync(list(after), false, QStringLiteral("Model"), chat);

        // Flattens the reported ranges into row numbers, so one signal for rows 2 to 3 and two
        // signals for one row apiece both give {2, 3}.
        QList<int> changedRows;
        for (const QList<QVariant> &c : changes)
            for (int r = c.at(0).toModelIndex().row(); r <= c.at(1).toModelIndex().row(); ++r)
                changedRows << r;
        QCOMPARE(changedRows, changed);
        // Arguments 1 and 2 are the first and last row, both inclusive: rows 2 to 3 give 3 - 2 + 1
        // = 2. The count comes from the first signal, so the rows must arrive as one block.
        QCOMPARE(inserts.isEmpty() ? 0 : inserts.first().at(2).toInt() - inserts.first().at(1).toInt() + 1, inserted);
        QCOMPARE(removals.isEmpty() ? 0 : removals.first().at(2).toInt() - removals.first().at(1).toInt() + 1, removed);
        QCOMPARE(!resets.isEmpty(), reset);
        const QList<ChatMessage> expected = list(after);
        QCOMPARE(model.rowCount(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(model.contentAt(i), expected.at(i).content());
    }
};

QTEST_GUILESS_MAIN(TestMessagesModel)
#include "tst_messages_model.moc"
