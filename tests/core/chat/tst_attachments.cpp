// Files sent with a question: each provider's request shape over real HTTP against the fake
// providers (the question's pictures and those of earlier turns), text files as fenced
// blocks, the refusal of pictures for models that do not take them, and the round trip
// through the store.
#include "chat/all_ai_service.h"
#include "chat/attachment.h"
#include "chat/chat_process.h"
#include "chat/platform_clients.h"
#include "common/quorlin_error.h"
#include "fake_http_server.h"
#include "fake_providers.h"
#include "store/database_service.h"
#include "stream_probe.h"
#include "test_support.h"

#include <QtTest>

using namespace FakeProviders;

namespace {
// Builds the attachment by hand, without going through a reader of picture files, so ten arbitrary
// bytes can stand as a picture. The name is the same each time; only the bytes and the mime type
// tell two pictures apart in a request.
Attachment picture(const QByteArray &bytes, const QString &mime = QStringLiteral("image/png"))
{
    Attachment a;
    a.kind = Attachment::Kind::Image;
    a.name = QStringLiteral("shot.png");
    a.mime = mime;
    a.data = bytes;
    return a;
}

Attachment textFile(const QString &name, const QString &text)
{
    // Goes through the code under test, so the attachment is what a really attached file would
    // give. A file it refuses throws QuorlinError, so callers must pass valid text within the size
    // limit.
    return Attachments::textFile(name, text.toUtf8());
}

AIModel model(ModelType type, const QString &baseUrl, const QString &modelId)
{
    // The display name matters: the refusal text quotes it ("Test Model does not take pictures").
    // Type and modelId are left to the caller because together they decide whether pictures are
    // accepted, and baseUrl must be the fake server's so that requests stay local.
    return AIModel(QStringLiteral("model-id"), QStringLiteral("Test Model"), modelId, baseUrl, QStringLiteral("Maker"),
                   QStringLiteral("sk-1"), 0.5, 512, type);
}

OrderedJson bodyOf(const FakeRequest &r)
{
    // The ordered JSON type keeps keys as they were sent, so a later comparison of dumps also
    // checks key order.
    return OrderedJson::parse(r.body.toStdString());
}

// Both arrays hold ten bytes, one more than a multiple of three, so their base64 text ends in "=="
// and the expected requests cover padding. They differ so that mixing up the earlier picture and
// the current one makes a comparison fail.
const QByteArray Pixels1 = QByteArray("\x89PNG first", 10);
const QByteArray Pixels2 = QByteArray("\xff\xd8\xff second", 10);
} // namespace

// QtTest calls a slot named x_data() to fill a table and then x() for each row, with init() and
// cleanup() around every row. Each row therefore starts with its own server and environment, and
// nothing may be carried from one to the next in the members.
class TestAttachments : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void requestShapes_data();
    void requestShapes();
    void textOnlyModelsGetTheFilesAsText_data();
    void textOnlyModelsGetTheFilesAsText();
    void whoTakesPictures_data();
    void whoTakesPictures();
    void textFiles_data();
    void textFiles();
    void fencesOutlastTheFile();
    void malformedStoredEntriesAreLeftOut();
    void storedWithTheQuestionAndSentAgain();
    void picturesRefusedBeforeAnythingIsSent();
    void readerOfTheOldKeysReadsTheChat();
    void searchReadsWordsNotPictureBytes_data();
    void searchReadsWordsNotPictureBytes();
    void searchableTextBlanksOnlyPictureBytes();

private:
    // Held by pointer so that init() can build and cleanup() can release them for each row, in an
    // order written out there.
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeHttpServer> m_server;
};

void TestAttachments::init()
{
    m_env = std::make_unique<TestEnvironment>();
    // Sets the environment for the whole process, which the ChatProcess tests rely on since they
    // pass none themselves. The tests that use AllAIService directly hand it the same fixed
    // environment.
    ChatEnvironment::setCurrent(fixedEnvironment());
    m_server = std::make_unique<FakeHttpServer>();
    QVERIFY(m_server->start());
    // One handler serves three protocols and tells them apart by path; whatever matches neither
    // test is answered as Gemini. Each protocol answers with its own letter, so a test can name
    // the answer it expects in the store: "o" for an OpenAI-style model, "a" for a Claude model.
    m_server->setHandler([](const FakeRequest &r) {
        if (r.path.contains("chat/completions"))
            return FakeResponse::stream({openAiStream({"o"})});
        if (r.path.contains("messages"))
            return FakeResponse::stream({anthropicStream({"a"})});
        return FakeResponse::stream({geminiStream({"g"})});
    });
}

// The shared Gemini client, the current chat environment and the database service outlive this
// object, so each must be put back by hand or the next row would inherit it. The store is reset
// while the TestEnvironment it was opened under still exists; m_env therefore goes last.
void TestAttachments::cleanup()
{
    m_server.reset();
    GeminiClient::resetShared();
    ChatEnvironment::restoreDefault();
    DatabaseService::instance().reset();
    m_env.reset();
}

void TestAttachments::requestShapes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("modelId");
    // the messages (or contents) of the request: the earlier question, the answer, the question
    QTest::addColumn<QByteArray>("expected");
    // A raw string, so each \n is a backslash and a letter, as JSON text needs it. The rows reuse
    // it for the second question: mid(2) cuts the leading "q1" and prepend("q2") puts the other
    // question in its place, leaving the file's block unchanged.
    const QByteArray blocks = R"(q1\n\nnotes.md:\n```md\n# Notes\n```)";
    // Text comes first and the picture second, as a data URL that carries its mime type. The text
    // file has no part of its own: it is joined to the question's text. The answer, which has no
    // files, stays a plain string and not a list of parts.
    QTest::newRow("openai") << int(ModelType::openai) << "gpt-4o"
                            << QByteArray(R"([{"role":"user","content":[{"type":"text","text":"q1"},)"
                                          R"({"type":"image_url","image_url":{"url":"data:image/png;base64,)" + Pixels1.toBase64() + R"("}}]},)"
                                          R"({"role":"assistant","content":"a1"},)"
                                          R"({"role":"user","content":[{"type":"text","text":")" + blocks.mid(2).prepend("q2") + R"("},)"
                                          R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,)" + Pixels2.toBase64() + R"("}}]}])");
    // The same shape as the row before, reached by a different way of choosing: the type is again
    // openai, and only the model id tells that this model takes pictures.
    QTest::newRow("local server") << int(ModelType::openai) << "llava:13b"
                                  << QByteArray(R"([{"role":"user","content":[{"type":"text","text":"q1"},)"
                                                R"({"type":"image_url","image_url":{"url":"data:image/png;base64,)" + Pixels1.toBase64() + R"("}}]},)"
                                                R"({"role":"assistant","content":"a1"},)"
                                                R"({"role":"user","content":[{"type":"text","text":")" + blocks.mid(2).prepend("q2") + R"("},)"
                                                R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,)" + Pixels2.toBase64() + R"("}}]}])");
    // Here the picture goes before the text, and its data is bare base64 with the mime type in a
    // field of its own, not a data URL. Changing the order of the blocks fails this row.
    QTest::newRow("anthropic") << int(ModelType::claude) << "claude-3-5-sonnet"
                               << QByteArray(R"([{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":")"
                                             + Pixels1.toBase64() + R"("}},{"type":"text","text":"q1"}]},)"
                                             R"({"role":"assistant","content":"a1"},)"
                                             R"({"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":")"
                                             + Pixels2.toBase64() + R"("}},{"type":"text","text":")" + blocks.mid(2).prepend("q2") + R"("}]}])");
    // Gemini names the list "contents", the answer's role "model" and the blocks "parts". Even the
    // answer without files is a list of one part, unlike in the other two protocols.
    QTest::newRow("gemini") << int(ModelType::gemini) << "gemini-1.5-flash"
                            << QByteArray(R"([{"role":"user","parts":[{"text":"q1"},{"inline_data":{"mime_type":"image/png","data":")"
                                          + Pixels1.toBase64() + R"("}}]},{"role":"model","parts":[{"text":"a1"}]},)"
                                          R"({"role":"user","parts":[{"text":")" + blocks.mid(2).prepend("q2")
                                          + R"("},{"inline_data":{"mime_type":"image/jpeg","data":")" + Pixels2.toBase64() + R"("}}]}])");
}

void TestAttachments::requestShapes()
{
    QFETCH(int, type);
    QFETCH(QString, modelId);
    QFETCH(QByteArray, expected);
    AllAIService service;
    service.setEnvironment(fixedEnvironment());
    service.setAIModel(model(ModelType(type), m_server->baseUrl(), modelId), QString(), QStringLiteral("macOS"),
                       QStringLiteral("1"));
    // The earlier question holds a picture, so the expected request proves that pictures of past
    // turns are sent again and not only those of the current question.
    const ChatHistory history{{QStringLiteral("user"), QStringLiteral("q1"), {picture(Pixels1)}},
                              {QStringLiteral("assistant"), QStringLiteral("a1"), {}}};
    // The text file is listed before the picture, yet the Anthropic row expects the picture first:
    // the order of blocks in the request comes from the protocol, not from the order of attaching.
    StreamProbe p(service.chatStream(QStringLiteral("q2"), history,
                                     {textFile(QStringLiteral("notes.md"), QStringLiteral("# Notes")),
                                      picture(Pixels2, QStringLiteral("image/jpeg"))}));
    QVERIFY(p.wait());
    QVERIFY(p.failure.isEmpty());
    // Exactly one request: a hidden retry or a separate upload of the files would show here.
    QCOMPARE(m_server->requests().size(), 1);
    const OrderedJson body = bodyOf(m_server->requests().last());
    // Both branches refer to an element inside body, so nothing is copied and body must stay alive
    // as long as turns is used.
    const OrderedJson &turns = ModelType(type) == ModelType::gemini ? body.at("contents") : body.at("messages");
    // The expected text is parsed and dumped as well, which evens out spacing and escapes on both
    // sides. What remains to differ is values, nesting and the order of keys.
    QCOMPARE(QByteArray::fromStdString(turns.dump()), QByteArray::fromStdString(OrderedJson::parse(expected.toStdString()).dump()));
}

void TestAttachments::textOnlyModelsGetTheFilesAsText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("modelId");
    // One model is refused pictures through its provider type, the other through its id alone,
    // since "local text model" shares its type with the llava row of requestShapes.
    QTest::newRow("deepseek") << int(ModelType::deepseek) << "deepseek-chat";
    QTest::newRow("local text model") << int(ModelType::openai) << "llama3.1:8b";
}

// Pictures of earlier turns stay out for a model that takes none; the text files of every
// turn still go in, as text.
void TestAttachments::textOnlyModelsGetTheFilesAsText()
{
    QFETCH(int, type);
    QFETCH(QString, modelId);
    const AIModel m = model(ModelType(type), m_server->baseUrl(), modelId);
    AllAIService service;
    service.setEnvironment(fixedEnvironment());
    service.setAIModel(m, QString(), QStringLiteral("macOS"), QStringLiteral("1"));
    // The picture and the text file sit on the same earlier question, so the test can see one left
    // out and the other kept within a single message.
    const ChatHistory history{{QStringLiteral("user"), QStringLiteral("q1"),
                               {picture(Pixels1), textFile(QStringLiteral("a.log"), QStringLiteral("line\n"))}},
                              {QStringLiteral("assistant"), QStringLiteral("a1"), {}}};
    StreamProbe p(service.chatStream(QStringLiteral("q2"), history, {textFile(QStringLiteral("b.csv"), QStringLiteral("x,y"))}));
    QVERIFY(p.wait());
    const OrderedJson messages = bodyOf(m_server->requests().last()).at("messages");
    // Without pictures the content is a plain string, not a list of parts. The two files also show
    // how a block ends: "line\n" already ends its line and gets no blank one, while "x,y" has a
    // line break added before the closing fence.
    QCOMPARE(QByteArray::fromStdString(messages.dump()),
             QByteArray(R"([{"role":"user","content":"q1\n\na.log:\n```log\nline\n```"},{"role":"assistant","content":"a1"},)"
                        R"({"role":"user","content":"q2\n\nb.csv:\n```csv\nx,y\n```"}])"));
    // the question's own pictures are refused before anything is sent
    try {
        // check() reports by throwing, so reaching the next line is itself the failure. An earlier
        // picture is silently left out, but one attached to the question now being asked must be
        // refused, or the user would get an answer that ignores it.
        Attachments::check(m, {picture(Pixels2)});
        QFAIL("pictures were accepted");
    } catch (const QuorlinError &e) {
        QCOMPARE(e.message(), QStringLiteral("Test Model does not take pictures; choose a model that does, or remove the pictures"));
    }
}

// Many rows come in near pairs that a looser match would confuse: "o1" takes pictures and
// "o1-mini" does not, "llama3.2-vision" does and OpenRouter's "llama-3-70b-instruct" does not.
// When the matching of ids changes, add the new id together with its closest neighbour.
void TestAttachments::whoTakesPictures_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("modelId");
    QTest::addColumn<bool>("takes");
    QTest::newRow("claude 3.5") << int(ModelType::claude) << "claude-3-5-sonnet-20241022" << true;
    QTest::newRow("claude 2") << int(ModelType::claude) << "claude-2.1" << false;
    QTest::newRow("gemini") << int(ModelType::gemini) << "gemini-2.0-flash" << true;
    QTest::newRow("gpt-4o-mini") << int(ModelType::openai) << "gpt-4o-mini" << true;
    QTest::newRow("gpt-3.5") << int(ModelType::openai) << "gpt-3.5-turbo" << false;
    QTest::newRow("o1") << int(ModelType::openai) << "o1" << true;
    QTest::newRow("o1-mini") << int(ModelType::openai) << "o1-mini" << false;
    QTest::newRow("o3-mini") << int(ModelType::openai) << "o3-mini" << false;
    // OpenRouter ids carry the maker before a slash, so a match tied to the start of the whole id
    // would miss "openai/gpt-4o".
    QTest::newRow("openrouter gpt-4o") << int(ModelType::openrouter) << "openai/gpt-4o" << true;
    QTest::newRow("openrouter claude") << int(ModelType::openrouter) << "anthropic/claude-3.5-sonnet" << true;
    QTest::newRow("openrouter llama 3") << int(ModelType::openrouter) << "meta-llama/llama-3-70b-instruct" << false;
    QTest::newRow("ollama llava") << int(ModelType::openai) << "llava:13b" << true;
    QTest::newRow("ollama qwen vl") << int(ModelType::openai) << "qwen2.5vl:7b" << true;
    QTest::newRow("ollama gemma3") << int(ModelType::openai) << "gemma3:4b" << true;
    QTest::newRow("ollama llama3.2-vision") << int(ModelType::openai) << "llama3.2-vision" << true;
    QTest::newRow("ollama mistral") << int(ModelType::openai) << "mistral:7b" << false;
    QTest::newRow("deepseek") << int(ModelType::deepseek) << "deepseek-chat" << false;
    // This row and the next show that the provider type is decided before the id: both ids look
    // like picture models, and "llava" is accepted under the openai type, but these two types take
    // no pictures whatever the id says.
    QTest::newRow("qwen") << int(ModelType::qwen) << "qwen-vl-max" << false;
    QTest::newRow("workers ai") << int(ModelType::cloudflare) << "@cf/llava-hf/llava-1.5-7b-hf" << false;
}

void TestAttachments::whoTakesPictures()
{
    QFETCH(int, type);
    QFETCH(QString, modelId);
    QFETCH(bool, takes);
    // The decision needs only the type and the id, so no server or service takes part and a user
    // interface could ask it before anything is attached.
    QCOMPARE(Attachments::acceptsImages(ModelType(type), modelId), takes);
}

// Each row fills either the kept text or the refusal, except "empty", where both are empty: an
// empty file is accepted and gives empty text.
void TestAttachments::textFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");    // the text kept
    QTest::addColumn<QString>("failure"); // or the refusal
    QTest::newRow("utf-8") << QByteArray("名前,値\n") << QStringLiteral("名前,値\n") << QString();
    // The three bytes of the mark are removed, so they reach neither the stored text nor the
    // model; only "x" is left.
    QTest::newRow("bom dropped") << QByteArray("\xEF\xBB\xBFx") << QStringLiteral("x") << QString();
    QTest::newRow("empty") << QByteArray() << QString() << QString();
    // The length 5 must be given, because a QByteArray built from the literal alone would stop at
    // the NUL and hold "ab", which is ordinary text and would be accepted.
    QTest::newRow("NUL bytes") << QByteArray("ab\0cd", 5) << QString()
                               << QStringLiteral("f.txt is not a text file; attach text files (UTF-8) or pictures");
    // 0xC3 opens a two-byte sequence, but 0x28 cannot continue one, and the last 0xE9 has nothing
    // after it. Such input is refused as a whole, not read with replacement characters.
    QTest::newRow("invalid utf-8") << QByteArray("\xC3\x28 latin-1 \xE9") << QString()
                                   << QStringLiteral("f.txt is not a text file; attach text files (UTF-8) or pictures");
    // The limit counts bytes and includes its own value: a file of MaxTextBytes is read, and one
    // byte more, in the next row, is refused.
    QTest::newRow("at the limit") << QByteArray(Attachments::MaxTextBytes, 'a') << QString(Attachments::MaxTextBytes, QLatin1Char('a'))
                                  << QString();
    QTest::newRow("over the limit") << QByteArray(Attachments::MaxTextBytes + 1, 'a') << QString()
                                    << QStringLiteral("f.txt is larger than 512 KB; attach a smaller text file");
}

void TestAttachments::textFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QString, failure);
    try {
        const Attachment a = Attachments::textFile(QStringLiteral("f.txt"), bytes);
        // Together with the catch below this covers both mistakes: a file read although a refusal
        // was expected stops here, and a file refused although text was expected fails there,
        // because its message is compared with an empty string.
        QVERIFY2(failure.isEmpty(), "a file that should be refused was read");
        QCOMPARE(a.text, text);
        QCOMPARE(a.name, QStringLiteral("f.txt"));
    } catch (const QuorlinError &e) {
        QCOMPARE(e.message(), failure);
    }
}

// A file that holds a fence of its own cannot end its block early.
void TestAttachments::fencesOutlastTheFile()
{
    // The longest run of backticks in the file is four, so the block must be fenced with five;
    // files without backticks get three, as in the request tests. With a fence of four, the file's
    // own last line would close the block.
    const Attachment a = textFile(QStringLiteral("README.md"), QStringLiteral("Use:\n````sh\nmake\n````\n"));
    // With no question text the block starts at once, without the two line breaks that otherwise
    // separate it from the question. The "md" after the fence is the file name's extension.
    QCOMPARE(Attachments::withTextFiles(QString(), {a}), QStringLiteral("README.md:\n`````md\nUse:\n````sh\nmake\n````\n`````"));
}

void TestAttachments::malformedStoredEntriesAreLeftOut()
{
    // Only the first and last entries are sound. The others fail one check each: data that is no
    // base64, a mime type that is not accepted, missing data, text that is a number, an unknown
    // kind, and elements that are not objects. A bad entry must cost neither its neighbours nor
    // the message.
    const OrderedJson fields = OrderedJson::parse(R"({"role":"user","content":"q","attachments":[
        {"kind":"image","name":"a.png","mime":"image/png","data":"iVBORw=="},
        {"kind":"image","name":"b.png","mime":"image/png","data":"not base64!"},
        {"kind":"image","name":"c.svg","mime":"image/svg+xml","data":"PHN2Zz4="},
        {"kind":"image","name":"d.png","mime":"image/png"},
        {"kind":"text","name":"e.txt","text":7},
        {"kind":"sound","name":"f.wav"},
        "g", null, 3,
        {"kind":"text","name":"h.txt","mime":"text/plain","text":"ok"}]})");
    const AttachmentList list = Attachments::ofMessage(fields);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].name, QStringLiteral("a.png"));
    QCOMPARE(list[0].data, QByteArray::fromBase64("iVBORw=="));
    QCOMPARE(list[1].text, QStringLiteral("ok"));
    // An "attachments" value of the wrong type, here an object and not an array, counts as no
    // files at all and does not throw.
    QVERIFY(Attachments::ofMessage(OrderedJson::parse(R"({"attachments":{"kind":"image"}})")).isEmpty());
}

// The question keeps the typed text as its content and its files under their own key; the
// next turn sends the earlier picture again.
void TestAttachments::storedWithTheQuestionAndSentAgain()
{
    // init() leaves the store alone, so each test that needs it resets and opens it here, inside
    // the fresh TestEnvironment.
    DatabaseService::instance().reset();
    DatabaseService::instance().initialize();
    const QString notebook = DatabaseService::instance().createLocalNotebook(QStringLiteral("Default")).id;
    const AIModel m = model(ModelType::openai, m_server->baseUrl(), QStringLiteral("gpt-4o"));
    const AttachmentList files{picture(Pixels1), textFile(QStringLiteral("a.txt"), QStringLiteral("A"))};
    int updates = 0;
    {
        // The block ends this process before the store is read, so the second one below can know
        // the files only from the stored row. The counter is declared outside because both
        // callbacks write to it.
        ChatProcess p(QStringLiteral("n1"), notebook, [&](const QString &, bool, const QString &) { ++updates; });
        QVERIFY(waitUntil([&] { return updates > 0; }));
        p.sendMessage(QStringLiteral("What is this?"), m, files);
        QVERIFY(waitUntil([&] { return !p.isBusy(); }, 8000));
    }
    const QString stored = DatabaseService::instance().getConversation(notebook, QStringLiteral("n1"))
                               ->value(QStringLiteral("messages")).toString();
    const OrderedJson list = OrderedJson::parse(stored.toStdString());
    // The stored content is the text as typed. The fenced blocks are made anew for each request,
    // so the chat can show the question without the files' contents in it.
    QCOMPARE(list.at(0).at("content").get<std::string>(), std::string("What is this?"));
    QCOMPARE(Attachments::ofMessage(list.at(0)), files);
    // read back by the store's codec, and by a reader that knows only role and content
    QCOMPARE(Attachments::ofMessage(ConversationCodec::decode(stored).at(0).fields), files);
    QCOMPARE(list.at(1).at("content").get<std::string>(), std::string("o"));

    // Forgets the first turn's request, so the count below speaks only of the second.
    m_server->clearRequests();
    ChatProcess again(QStringLiteral("n1"), notebook, [&](const QString &, bool, const QString &) { ++updates; });
    // Sent without first waiting for the loading report, yet the request must already hold the
    // stored turn; this question has no files of its own, so the picture found below can come only
    // from the earlier one.
    again.sendMessage(QStringLiteral("And now?"), m);
    QVERIFY(waitUntil([&] { return !again.isBusy(); }, 8000));
    QCOMPARE(m_server->requests().size(), 1);
    // after the system prompt
    const OrderedJson messages = bodyOf(m_server->requests().last()).at("messages");
    QCOMPARE(messages.at(0).at("role").get<std::string>(), std::string("system"));
    const OrderedJson first = messages.at(1);
    // Index 0 is the system prompt, so the first question is at 1. Its text is the typed question
    // with the block of a.txt joined on, built from the stored attachment.
    QCOMPARE(first.at("content").at(0).at("text").get<std::string>(), std::string("What is this?\n\na.txt:\n```txt\nA\n```"));
    QCOMPARE(QString::fromStdString(first.at("content").at(1).at("image_url").at("url").get<std::string>()),
             files[0].dataUrl());
}

void TestAttachments::picturesRefusedBeforeAnythingIsSent()
{
    DatabaseService::instance().reset();
    DatabaseService::instance().initialize();
    const QString notebook = DatabaseService::instance().createLocalNotebook(QStringLiteral("Default")).id;
    int updates = 0;
    ChatProcess p(QStringLiteral("n1"), notebook, [&](const QString &, bool, const QString &) { ++updates; });
    QVERIFY(waitUntil([&] { return updates > 0; }));
    p.sendMessage(QStringLiteral("Look"), model(ModelType::deepseek, m_server->baseUrl(), QStringLiteral("deepseek-chat")),
                  {picture(Pixels1)});
    // Checked without waiting: the refusal happens inside sendMessage(), before the process
    // becomes busy.
    QVERIFY(!p.isBusy());
    QCOMPARE(m_server->requests().size(), 0);
    // Only the error message is in the chat. The question is not added, unlike a turn whose
    // request fails to start, where question, empty answer and report are all kept.
    QCOMPARE(p.messages().size(), 1);
    QCOMPARE(p.messages().last().content(),
             QStringLiteral("Error: Test Model does not take pictures; choose a model that does, or remove the pictures"));
}

// A conversation with files, read by a reader that knows only the keys every message had
// before (role, content, timestamp, model, modelName, error) and parses JSON on its own: it
// finds every message with its types, the question's text as typed, the old keys first and
// in their order, and the answer; the files sit under one key it may skip.
void TestAttachments::readerOfTheOldKeysReadsTheChat()
{
    DatabaseService::instance().reset();
    DatabaseService::instance().initialize();
    const QString notebook = DatabaseService::instance().createLocalNotebook(QStringLiteral("Default")).id;
    const AIModel m = model(ModelType::claude, m_server->baseUrl(), QStringLiteral("claude-3-5-sonnet"));
    int updates = 0;
    {
        ChatProcess p(QStringLiteral("n1"), notebook, [&](const QString &, bool, const QString &) { ++updates; });
        QVERIFY(waitUntil([&] { return updates > 0; }));
        p.sendMessage(QStringLiteral("What is in the picture?"), m,
                      {picture(Pixels1), textFile(QStringLiteral("a.csv"), QStringLiteral("x,y\n1,2\n"))});
        QVERIFY(waitUntil([&] { return !p.isBusy(); }, 8000));
    }
    const QString stored = DatabaseService::instance().getConversation(notebook, QStringLiteral("n1"))
                               ->value(QStringLiteral("messages")).toString();
    // Qt's own parser is used on purpose in place of OrderedJson, so the stored text must hold up
    // for a reader that shares no code with the store.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(stored.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(doc.isArray());
    const QJsonArray list = doc.array();
    QCOMPARE(list.size(), 2);
    const QStringList oldKeys{"role", "content", "timestamp", "model", "modelName", "error"};
    // The keys expected in each message, in order: three for the question, five for the answer.
    // "error" is absent from both because this turn succeeds, though oldKeys allows it.
    const QList<QStringList> keysBefore{{"role", "content", "timestamp"}, {"role", "content", "timestamp", "model", "modelName"}};
    const QStringList roles{"user", "assistant"};
    const QStringList contents{"What is in the picture?", "a"};
    for (int i = 0; i < 2; ++i) {
        QVERIFY(list[i].isObject());
        const QJsonObject o = list[i].toObject();
        QCOMPARE(o["role"].toString(), roles[i]);
        QVERIFY(o["content"].isString());
        QCOMPARE(o["content"].toString(), contents[i]);
        QVERIFY(o["timestamp"].isDouble());
        // the stored text keeps the old keys first, in their order
        const std::string raw = OrderedJson::parse(stored.toStdString()).at(i).dump();
        // Walks through the raw text, since QJsonObject sorts its keys and cannot show the stored
        // order. For {"role":"user","content":... the first two finds are 1 and 15. A missing key
        // gives -1, which is below from and fails. Searching with quotes and colon keeps "model"
        // from matching "modelName".
        qsizetype from = 0;
        for (const QString &k : keysBefore[i]) {
            const qsizetype at = QString::fromStdString(raw).indexOf(QLatin1Char('"') + k + QStringLiteral("\":"));
            QVERIFY2(at >= from, qPrintable(k));
            from = at;
        }
        // A list of what may appear: any further key added to stored messages fails here until it
        // is allowed on purpose. It also shows that a finished turn keeps no "unfinished" mark.
        for (const QString &k : o.keys())
            QVERIFY2(oldKeys.contains(k) || k == QLatin1String("attachments") || k == QLatin1String("usage"), qPrintable(k));
    }
    QCOMPARE(list[0].toObject()["attachments"].toArray().size(), 2);
    // A message without files has no such key at all, not an empty list, so its stored form is the
    // same as before files existed.
    QVERIFY(!list[1].toObject().contains("attachments"));
    // and the store's own reader of role and content gives the same chat
    const QList<ChatMessage> decoded = ConversationCodec::decode(stored);
    QCOMPARE(decoded.size(), 2);
    QCOMPARE(decoded[0].content(), contents[0]);
    QCOMPARE(decoded[1].content(), contents[1]);
}

// A picture's encoding holds almost any short run of letters: the notes search finds a chat
// by what was written in it (the question, its text files, the answer), not by those.
void TestAttachments::searchReadsWordsNotPictureBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    // The base64 of "foobar", the first six bytes of the test's picture. Six bytes make eight
    // characters without padding, so this run stands unbroken at the start of the stored data.
    QTest::newRow("in the picture's bytes") << "Zm9vYmFy" << false;
    // The same letters with their case changed, so that a search ignoring case cannot find the
    // picture's bytes either.
    QTest::newRow("in the picture's bytes, other case") << "zm9vyMFY" << false;
    QTest::newRow("in the question") << "tabby" << true;
    QTest::newRow("in a text file") << "whiskers" << true;
    QTest::newRow("in a file name") << "cats.csv" << true;
    QTest::newRow("in the answer") << "striped" << true;
}

void TestAttachments::searchReadsWordsNotPictureBytes()
{
    QFETCH(QString, text);
    QFETCH(bool, found);
    DatabaseService &db = DatabaseService::instance();
    db.reset();
    db.initialize();
    const QString notebook = db.createLocalNotebook(QStringLiteral("Default")).id;
    Note note;
    // The title shares none of the searched words, so a hit can come only from the conversation.
    note.title = QStringLiteral("A chat");
    note.parentId = QStringLiteral("0");
    const QString id = db.insertNote(notebook, note);
    ChatMessage question = ChatMessage::make(QStringLiteral("user"), QStringLiteral("Is this a tabby?"));
    question.set(Attachments::Key, Attachments::toJson({picture(QByteArray("foobar, the picture's own bytes")),
                                                        textFile(QStringLiteral("cats.csv"), QStringLiteral("whiskers,4"))}));
    const QList<ChatMessage> messages{question, ChatMessage::make(QStringLiteral("assistant"), QStringLiteral("A striped one."))};
    db.saveConversation(notebook, id, QStringLiteral("m"), ConversationCodec::encode(messages));
    // Guards the two rows that expect nothing: the encoded chat really holds the run, so finding
    // no note means that the search skipped it and not that it was never stored.
    QVERIFY(ConversationCodec::encode(messages).contains(QStringLiteral("Zm9vYmFy")));
    QCOMPARE(db.searchNotes(notebook, text).size(), found ? 1 : 0);
}

void TestAttachments::searchableTextBlanksOnlyPictureBytes()
{
    using ConversationCodec::searchableText;
    // The eight characters of base64, with "+", "/" and the padding, become eight spaces. The
    // length stays the same and so does everything outside the quotes, including the word "image".
    const std::string stored = "[{\"role\":\"user\",\"attachments\":[{\"kind\":\"image\",\"data\":\"QUJD+/==\"}]}]";
    const std::string blanked = "[{\"role\":\"user\",\"attachments\":[{\"kind\":\"image\",\"data\":\"        \"}]}]";
    QCOMPARE(searchableText(stored), blanked);
    // a written "data":"..." has its quotes escaped; a "data" text that is no base64 stays
    const std::string written = "[{\"content\":\"say \\\"data\\\":\\\"QUJD\\\" now\",\"x\":{\"data\":\"not base64!\"}}]";
    QCOMPARE(searchableText(written), written);
    // The value has no closing quote. Text cut off like this comes back unchanged, and the scan
    // must not run past its end.
    const std::string cut = "{\"data\":\"QUJD";
    QCOMPARE(searchableText(cut), cut);
    QCOMPARE(searchableText(std::string()), std::string());
}

// Runs the slots under a QCoreApplication: the network and the waits need an event loop, but no
// window system. The moc include after it is needed because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestAttachments)
#include "tst_attachments.moc"
