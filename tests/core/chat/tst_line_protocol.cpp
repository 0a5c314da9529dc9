// The line protocols of the streaming clients, fed with streams cut at every position:
// incremental UTF-8, the "data: " rules of the Workers AI and Qwen readers, and the SSE
// reader of the platform clients.
#include "chat/data_line_reader.h"
#include "chat/sse_reader.h"
#include "chat/utf8_chunks.h"
#include "fake_providers.h"
#include "test_support.h"

#include <QtTest>

using namespace FakeProviders;

namespace {
// Runs the Workers AI reader over `pieces` as NetworkService does (stopping before the
// chunk after [DONE]) and returns what it delivers.
QStringList readWorkers(const QList<QByteArray> &pieces, bool *decodeError = nullptr)
{
    // With the Fail rule one malformed byte ends the run: the loop breaks before the bad text
    // reaches the reader, while the pieces read so far stay in out.
    Utf8Chunks decoder(Utf8Chunks::Malformed::Fail);
    WorkersLineReader reader;
    QStringList out;
    for (const QByteArray &p : pieces) {
        if (reader.doneSeen())
            break;
        const QString text = decoder.feed(p);
        if (decoder.error())
            break;
        reader.feed(text, out);
    }
    // finish() reports a character left incomplete at the end of the input, so decodeError has to
    // be taken after it.
    decoder.finish();
    if (decodeError)
        *decodeError = decoder.error();
    // Runs after an early break too. It reads the last line when no line break follows it.
    reader.finish(out);
    return out;
}

// Unlike readWorkers, this calls no finish() and does not check for [DONE]. A last line without a
// line break is therefore dropped, which a row of qwenRules_data expects.
QStringList readQwen(const QList<QByteArray> &pieces)
{
    Utf8Chunks decoder(Utf8Chunks::Malformed::Fail);
    QwenLineReader reader;
    QStringList out;
    for (const QByteArray &p : pieces)
        reader.feed(decoder.feed(p), out);
    return out;
}

QList<SseEvent> readSse(const QList<QByteArray> &pieces)
{
    QList<SseEvent> events;
    Utf8Chunks decoder(Utf8Chunks::Malformed::Replace);
    SseReader reader([&](const SseEvent &e) {
        events.append(e);
        // True asks for more events; false makes feed() stop, as the end of sseFields shows.
        return true;
    });
    for (const QByteArray &p : pieces)
        reader.feed(decoder.feed(p));
    // Text the decoder still holds has to reach the reader before reader.finish() closes the last
    // event, which may have no blank line after it.
    reader.feed(decoder.finish());
    reader.finish();
    return events;
}

OrderedJson json(const char *text)
{
    return OrderedJson::parse(text);
}
} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data is not a test itself:
// it builds the rows for the slot without that ending, which then runs once per row.
class TestLineProtocol : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void utf8SplitCharactersArriveWhole();
    void utf8MalformedFollowsTheRule();
    void workersEveryCutGivesSamePieces_data();
    void workersEveryCutGivesSamePieces();
    void workersLines_data();
    void workersLines();
    void workersDoneStopsTheNextChunk();
    void workersBadJsonIsLoggedAndSkipped();
    void extractStreamContent_data();
    void extractStreamContent();
    void qwenEveryCutGivesSamePieces();
    void qwenRules_data();
    void qwenRules();
    void sseEveryCutGivesSameEvents_data();
    void sseEveryCutGivesSameEvents();
    void sseFields();
};

void TestLineProtocol::utf8SplitCharactersArriveWhole()
{
    // Has characters of every UTF-8 length: a and z take 1 byte, é 2, 中 and 文 3 each and 😀 4, so
    // 14 bytes in all.
    const QString text = QStringLiteral("a中文é😀z");
    const QByteArray bytes = text.toUtf8();
    // Cuts 0 and 14 pass an empty piece as well. Cut 2 falls inside 中: the first feed has one
    // complete character, a, and the second has to finish 中 from the byte held back.
    for (int cut = 0; cut <= bytes.size(); ++cut) {
        for (auto rule : {Utf8Chunks::Malformed::Fail, Utf8Chunks::Malformed::Replace}) {
            Utf8Chunks d(rule);
            QString out = d.feed(bytes.left(cut));
            out += d.feed(bytes.mid(cut));
            out += d.finish();
            QVERIFY(!d.error());
            QCOMPARE(out, text);
        }
    }
    // byte by byte
    Utf8Chunks d(Utf8Chunks::Malformed::Fail);
    QString out;
    for (char c : bytes)
        out += d.feed(QByteArray(1, c));
    QCOMPARE(out, text);
    // a byte order mark is text, kept in every piece
    Utf8Chunks bom(Utf8Chunks::Malformed::Fail);
    QCOMPARE(bom.feed("\xEF\xBB\xBFx"), QString(QChar(0xFEFF)) + QLatin1Char('x'));
    QCOMPARE(bom.feed("\xEF\xBB\xBFy"), QString(QChar(0xFEFF)) + QLatin1Char('y'));
}

void TestLineProtocol::utf8MalformedFollowsTheRule()
{
    Utf8Chunks strict(Utf8Chunks::Malformed::Fail);
    QCOMPARE(strict.feed("ok"), QStringLiteral("ok"));
    // The literal is split because b is a hex digit and would be read as part of the \xFF escape.
    // 0xFF occurs in no valid UTF-8, so the decoder fails here, and the next feed gives nothing
    // although its bytes are valid.
    strict.feed("a\xFF" "b");
    QVERIFY(strict.error());
    QVERIFY(strict.feed("more").isEmpty());

    // a character cut off by the end of the input
    Utf8Chunks cut(Utf8Chunks::Malformed::Fail);
    // E4 B8 are the first two bytes of a three-byte character such as 中 (E4 B8 AD). More could
    // still follow, so feed() returns x and holds them; the error comes with finish().
    QCOMPARE(cut.feed("x\xE4\xB8"), QStringLiteral("x"));
    cut.finish();
    QVERIFY(cut.error());

    Utf8Chunks lenient(Utf8Chunks::Malformed::Replace);
    QCOMPARE(lenient.feed("a\xFF" "b"), QStringLiteral("a\uFFFDb"));
    lenient.feed("\xE4\xB8");
    // Looks at the first character only, so how many U+FFFD stand for the two held bytes is left
    // open.
    QVERIFY(lenient.finish().startsWith(QChar(0xFFFD)));
    QVERIFY(!lenient.error());
}

void TestLineProtocol::workersEveryCutGivesSamePieces_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("expected");
    const QStringList pieces{QStringLiteral("Hel"), QStringLiteral("lo, 世界"), QStringLiteral(" 😀!")};
    QTest::newRow("lf") << workersStream(pieces) << pieces;
    QTest::newRow("crlf") << workersStream(pieces, "\r\n") << pieces;
    QTest::newRow("openai form") << openAiStream(pieces) << pieces;
}

void TestLineProtocol::workersEveryCutGivesSamePieces()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, expected);
    QCOMPARE(readWorkers({stream}), expected);
    // Starting at 1 and stopping before size() leaves both parts non-empty. In the CRLF row some
    // cuts fall between \r and \n, which must not change the result.
    for (int cut = 1; cut < stream.size(); ++cut)
        QCOMPARE(readWorkers(cutAt(stream, {cut})), expected);
    // Four cuts at once, with a running 1, 4, ... 37. For a = 37 in a stream of 200 bytes they are
    // 37, 44, 100 and 163.
    for (int a = 1; a < 40; a += 3)
        QCOMPARE(readWorkers(cutAt(stream, {a, a + 7, int(stream.size() / 2), int(stream.size()) - a})), expected);
    QCOMPARE(readWorkers(cutEvery(stream, 1)), expected);
}

void TestLineProtocol::workersLines_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("with space") << QByteArray("data: {\"response\":\"Hi\"}\n") << QStringList{"Hi"};
    QTest::newRow("without space") << QByteArray("data:{\"response\":\"Hi\"}\n") << QStringList{};
    // The blanks and the \r are removed before the prefix is looked for, so an indented line still
    // counts.
    QTest::newRow("leading blanks trimmed") << QByteArray("   data: {\"response\":\"Hi\"}  \r\n") << QStringList{"Hi"};
    QTest::newRow("comment and event lines") << QByteArray(": keep-alive\nevent: x\ndata: {\"response\":\"a\"}\n") << QStringList{"a"};
    QTest::newRow("empty payload") << QByteArray("data: \ndata: {\"response\":\"a\"}\n") << QStringList{"a"};
    // Nothing ends the line with b, so it is reader.finish() that delivers it.
    QTest::newRow("no final line break") << QByteArray("data: {\"response\":\"a\"}\ndata: {\"response\":\"b\"}") << QStringList{"a", "b"};
    // An empty text is no piece: the result has no entry at all, not one empty entry.
    QTest::newRow("empty response") << QByteArray("data: {\"response\":\"\"}\n") << QStringList{};
    // [DONE] sets doneSeen() but does not end the feed it arrives in; readWorkers asks for it only
    // before the next piece.
    QTest::newRow("after done, same chunk") << QByteArray("data: [DONE]\ndata: {\"response\":\"late\"}\n") << QStringList{"late"};
    QTest::newRow("done in the leftover") << QByteArray("data: {\"response\":\"a\"}\ndata: [DONE]") << QStringList{"a"};
}

void TestLineProtocol::workersLines()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, expected);
    QCOMPARE(readWorkers({stream}), expected);
}

void TestLineProtocol::workersDoneStopsTheNextChunk()
{
    // the chunk after [DONE] is not read; what followed [DONE] in its own chunk still is
    const QStringList out = readWorkers({"data: {\"response\":\"a\"}\ndata: [DONE]\ndata: {\"response\":\"b\"}\n",
                                         "data: {\"response\":\"c\"}\n"});
    QCOMPARE(out, (QStringList{"a", "b"}));
}

void TestLineProtocol::workersBadJsonIsLoggedAndSkipped()
{
    LogCapture log;
    // Three lines are complete and one is left over. {oops is broken JSON and [1,2] is valid JSON
    // but no object; both are logged with the same message. {bad waits for finish(), which has a
    // message of its own. The good line between them still gives a.
    const QStringList out = readWorkers({"data: {oops\ndata: {\"response\":\"a\"}\ndata: [1,2]\ndata: {bad"});
    QCOMPARE(out, QStringList{"a"});
    // The message for the leftover reads "parsing remaining JSON" and does not contain this text,
    // so the counts 2 and 1 do not overlap.
    QCOMPARE(log.count(QStringLiteral("Error parsing JSON: ")), 2);
    QVERIFY(log.contains(QStringLiteral(", data: {oops")));
    QVERIFY(log.contains(QStringLiteral(", data: [1,2]")));
    QCOMPARE(log.count(QStringLiteral("Error parsing remaining JSON: ")), 1);
    QVERIFY(log.contains(QStringLiteral(", data: {bad")));
}

void TestLineProtocol::extractStreamContent_data()
{
    QTest::addColumn<QByteArray>("event");
    QTest::addColumn<QString>("expected"); // null = nothing
    QTest::newRow("workers") << QByteArray(R"({"response":"Hi"})") << QStringLiteral("Hi");
    QTest::newRow("openai") << QByteArray(R"({"choices":[{"delta":{"content":"x"}}]})") << QStringLiteral("x");
    QTest::newRow("both: choice wins") << QByteArray(R"({"choices":[{"delta":{"content":"c"}}],"response":"r"})") << QStringLiteral("c");
    QTest::newRow("empty delta") << QByteArray(R"({"choices":[{"delta":{}}]})") << QString();
    // A choice without content does not block the other form: response is the fallback.
    QTest::newRow("empty delta, response") << QByteArray(R"({"choices":[{"delta":{}}],"response":"r"})") << QStringLiteral("r");
    QTest::newRow("no choices") << QByteArray(R"({"choices":[],"usage":{}})") << QString();
    QTest::newRow("null content") << QByteArray(R"({"choices":[{"delta":{"content":null}}]})") << QString();
    // The number is not turned into the text 5; like the null above it counts as no content.
    QTest::newRow("number response") << QByteArray(R"({"response":5})") << QString();
}

void TestLineProtocol::extractStreamContent()
{
    QFETCH(QByteArray, event);
    QFETCH(QString, expected);
    const auto got = WorkersLineReader::extractStreamContent(json(event.constData()));
    // isNull() tells "no value" apart from an empty text, which isEmpty() could not. A mismatch
    // leaves the test here, so the comparison below runs only when both sides have a value.
    QCOMPARE(got.has_value(), !expected.isNull());
    if (got)
        QCOMPARE(*got, expected);
}

void TestLineProtocol::qwenEveryCutGivesSamePieces()
{
    // All these characters take three bytes, so two of every three cuts inside the text split a
    // character.
    const QStringList pieces{QStringLiteral("我是"), QStringLiteral("通义千问"), QStringLiteral("。")};
    const QByteArray stream = dashScopeStream(pieces);
    for (int cut = 1; cut < stream.size(); ++cut)
        QCOMPARE(readQwen(cutAt(stream, {cut})), pieces);
    QCOMPARE(readQwen(cutEvery(stream, 1)), pieces);
}

void TestLineProtocol::qwenRules_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("no final line break: dropped")
        << QList<QByteArray>{R"(data: {"choices":[{"delta":{"content":"a"}}]})"} << QStringList{};
    QTest::newRow("without space") << QList<QByteArray>{R"(data:{"choices":[{"delta":{"content":"a"}}]})" "\n"} << QStringList{};
    // [DONE] does not end this reader: the line behind it in the same chunk is not lost, and the
    // next chunk is read as well.
    QTest::newRow("lines after done read with the next chunk")
        << QList<QByteArray>{"data: [DONE]\n" R"(data: {"choices":[{"delta":{"content":"a"}}]})" "\n",
                             R"(data: {"choices":[{"delta":{"content":"b"}}]})" "\n"}
        << QStringList{"a", "b"};
    // The empty choices array gives neither a piece nor a parse error; qwenRules checks the log
    // too.
    QTest::newRow("usage event skipped")
        << QList<QByteArray>{R"(data: {"choices":[],"usage":{"total_tokens":3}})" "\n"} << QStringList{};
    QTest::newRow("workers form ignored") << QList<QByteArray>{R"(data: {"response":"r"})" "\n"} << QStringList{};
}

void TestLineProtocol::qwenRules()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, expected);
    LogCapture log;
    QCOMPARE(readQwen(chunks), expected);
    QCOMPARE(log.count(QStringLiteral("Error parsing JSON")), 0);
    // The count was 0 just above, so the one message comes from this line. Its line break matters:
    // without it the line would stay unread.
    readQwen({"data: {broken\n"});
    QCOMPARE(log.count(QStringLiteral("Error parsing JSON: ")), 1);
}

void TestLineProtocol::sseEveryCutGivesSameEvents_data()
{
    QTest::addColumn<QByteArray>("stream");
    const QStringList pieces{QStringLiteral("Hi"), QStringLiteral(" 你好")};
    QTest::newRow("anthropic lf") << anthropicStream(pieces);
    QTest::newRow("anthropic crlf") << anthropicStream(pieces, "\r\n");
    // With \r alone a blank line is \r\r, and a \r at the end of a piece could still be the first
    // half of \r\n.
    QTest::newRow("anthropic cr") << anthropicStream(pieces, "\r");
    QTest::newRow("gemini crlf") << geminiStream(pieces);
}

void TestLineProtocol::sseEveryCutGivesSameEvents()
{
    QFETCH(QByteArray, stream);
    // The uncut stream is the reference, so this test shows that cuts change nothing; what the
    // fields must hold is checked in sseFields.
    const QList<SseEvent> whole = readSse({stream});
    // Without this, a reader that delivers nothing would match itself at every cut.
    QVERIFY(whole.size() >= 3);
    // Returns a bool because the QtTest macros leave through a plain return, which a lambda with a
    // result cannot use. Comparing the sizes first keeps got[i] and whole[i] in range.
    auto same = [&](const QList<SseEvent> &got) {
        if (got.size() != whole.size())
            return false;
        for (int i = 0; i < got.size(); ++i)
            if (got[i].data != whole[i].data || got[i].event != whole[i].event)
                return false;
        return true;
    };
    for (int cut = 1; cut < stream.size(); ++cut)
        QVERIFY2(same(readSse(cutAt(stream, {cut}))), qPrintable(QString::number(cut)));
    QVERIFY(same(readSse(cutEvery(stream, 1))));
}

void TestLineProtocol::sseFields()
{
    // Five blocks and a leftover give four events. The first joins its two data lines with a line
    // break and skips the comment and the unknown field. The block with only an event name gives
    // nothing. The bare word data gives an event with empty data. The last block has no blank line
    // and is delivered by finish().
    const QList<SseEvent> events = readSse({"\xEF\xBB\xBF: comment\n"
                                            "event: first\n"
                                            "data:no space\n"
                                            "data: two\n"
                                            "id: 7\n"
                                            "retry: 100\n"
                                            "unknown: x\n"
                                            "\n"
                                            "event: empty\n"
                                            "\n"
                                            "data\n"
                                            "\n"
                                            "data:  two spaces\n"
                                            "\n"
                                            "data: last without blank line"});
    QCOMPARE(events.size(), 4);
    QCOMPARE(events[0].event, QStringLiteral("first"));
    QCOMPARE(events[0].data, QStringLiteral("no space\ntwo"));
    QCOMPARE(events[0].id, QStringLiteral("7"));
    QCOMPARE(events[1].event, QString()); // an event without data is dropped with its name
    QCOMPARE(events[1].data, QString());
    // One space after the colon belongs to the syntax and is removed; the second is part of the
    // data.
    QCOMPARE(events[2].data, QStringLiteral(" two spaces"));
    QCOMPARE(events[3].data, QStringLiteral("last without blank line"));

    // a handler that stops the reader
    int seen = 0;
    // On the first event ++seen is 1, and 1 < 1 is false, so the reader stops. feed() returns
    // false, and "data: b" from the same input never reaches the handler.
    SseReader stopping([&](const SseEvent &) { return ++seen < 1; });
    QVERIFY(!stopping.feed(u"data: a\n\ndata: b\n\n"));
    QCOMPARE(seen, 1);
}

// The moc output is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestLineProtocol)
#include "tst_line_protocol.moc"
