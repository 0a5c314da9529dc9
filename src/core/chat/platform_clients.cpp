/*
 * Streams chat answers from OpenAI-compatible, Anthropic and Gemini services over one common path.
 * Each client builds its own URL, headers and JSON body and gives them to SseChatClient::post with
 * a handler that turns one server-sent event into an EventOutcome. post runs the request, feeds
 * the decoded bytes to an SseReader and passes each outcome to the stream: reasoning, answer
 * pieces, token usage, then an end or a failure. The handlers capture nothing and keep no state
 * between events; only post touches the stream and the call.
 */
#include "platform_clients.h"

#include "chat/chat_log.h"
#include "chat/data_line_reader.h"
#include "chat/http_stream_call.h"
#include "chat/sse_reader.h"
#include "chat/utf8_chunks.h"
#include "common/bounded_json.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <memory>

namespace {
// The value must hold a string: get_ref throws on any other type, so callers test for one first.
// The size is passed along, so a NUL inside the text does not cut it short.
QString textOf(const OrderedJson &value)
{
    const auto &s = value.get_ref<const std::string &>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A server's message shown to the user or logged: long enough to explain, never the whole
// of what a server may send.
constexpr qsizetype MaxMessageChars = 1000;

std::optional<OrderedJson> parseJson(const QString &data)
{
    // The UTF-8 copy needs a name of its own, because the string_view only points into it and it
    // has to live through the parse.
    const QByteArray utf8 = data.toUtf8();
    return BoundedJson::tryParse<OrderedJson>(std::string_view(utf8.constData(), size_t(utf8.size())));
}

// The JSON object an event carries; an event that holds none is logged and skipped (empty).
// An event nested deeper than the limit throws (QuorlinError): it fails the answer.
std::optional<OrderedJson> eventObject(const SseEvent &event)
{
    std::optional<OrderedJson> json;
    // A QuorlinError is passed on so that post() can fail the answer; other parse errors leave
    // json empty and cost only this event. Its handler has to stay ahead of the general one, which
    // swallows what it catches.
    try {
        const QByteArray utf8 = event.data.toUtf8();
        json = BoundedJson::parse<OrderedJson>(std::string_view(utf8.constData(), size_t(utf8.size())));
    } catch (const QuorlinError &) {
        throw;
    } catch (const std::exception &) {
    }
    if (!json || !json->is_object()) {
        qCDebug(lcChat).noquote() << QStringLiteral("Skipped an event that is not a JSON object: ")
                + BoundedJson::clipped(event.data);
        return std::nullopt;
    }
    return json;
}

// The message of an error object: {"message": ...} possibly with a type.
std::optional<QString> errorMessage(const OrderedJson &event)
{
    if (!event.is_object())
        return std::nullopt;
    const auto error = event.find("error");
    // An "error" field that is null counts as no error, so an ordinary event that carries the
    // field is not taken for a failure.
    if (error == event.end() || error->is_null())
        return std::nullopt;
    if (error->is_string())
        return BoundedJson::clipped(textOf(*error), MaxMessageChars);
    if (error->is_object()) {
        const auto message = error->find("message");
        if (message != error->end() && message->is_string())
            return BoundedJson::clipped(textOf(*message), MaxMessageChars);
    }
    // Reached by an error object without a message string and by errors of other types. {"error":
    // {"code": 5}} gives an excerpt of the inner object, so the caller still sees a failure and
    // not an empty result.
    return BoundedJson::excerpt(*error, MaxMessageChars);
}

QByteArray dumpBody(const OrderedJson &body)
{
    // Compact output with non-ASCII characters left unescaped. Invalid UTF-8 is replaced by
    // U+FFFD, since the default handler would throw and no request would go out.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

OrderedJson textMessage(const char *role, const QString &content)
{
    OrderedJson m = OrderedJson::object();
    m["role"] = role;
    m["content"] = content.toStdString();
    return m;
}

// A question's content in each provider's own shape: its text with the text files as fenced
// blocks, and its pictures as parts. Without pictures the content stays a plain text.
enum class PartStyle { OpenAi, Anthropic };

OrderedJson userContent(PartStyle style, const QString &text, const AttachmentList &attachments)
{
    const std::string full = Attachments::withTextFiles(text, attachments).toStdString();
    if (!Attachments::hasImages(attachments))
        return full;
    OrderedJson parts = OrderedJson::array();
    // The OpenAI shape opens with the text part even if the text is empty; the Anthropic shape
    // adds it last and only if there is some. "What is this?" with one picture gives text,
    // image_url in the first style and image, text in the second.
    if (style == PartStyle::OpenAi)
        parts.push_back(OrderedJson{{"type", "text"}, {"text", full}});
    for (const Attachment &a : attachments) {
        if (!a.isImage())
            continue;
        if (style == PartStyle::OpenAi)
            parts.push_back(OrderedJson{{"type", "image_url"}, {"image_url", OrderedJson{{"url", a.dataUrl().toStdString()}}}});
        else
            parts.push_back(OrderedJson{{"type", "image"},
                                        {"source", OrderedJson{{"type", "base64"},
                                                               {"media_type", a.mime.toStdString()},
                                                               {"data", a.base64().toStdString()}}}});
    }
    // Anthropic reads pictures best ahead of the text that asks about them
    if (style == PartStyle::Anthropic && !full.empty())
        parts.push_back(OrderedJson{{"type", "text"}, {"text", full}});
    return parts;
}

// "user" entries stay user messages; answers and failure reports alike are the assistant's.
void appendTurns(OrderedJson &messages, const ChatHistory &history, const QString &text,
                 const AttachmentList &attachments, PartStyle style)
{
    // Attachments travel only with user turns; any other turn is reduced to its text, whatever
    // files it holds.
    for (const ChatTurn &t : history) {
        if (t.role == QLatin1String("user")) {
            OrderedJson m = OrderedJson::object();
            m["role"] = "user";
            m["content"] = userContent(style, t.content, t.attachments);
            messages.push_back(std::move(m));
        } else {
            messages.push_back(textMessage("assistant", t.content));
        }
    }
    // The new question is added here as the last message, so the history passed in must not
    // contain it already, or the model would read it twice.
    OrderedJson question = OrderedJson::object();
    question["role"] = "user";
    question["content"] = userContent(style, text, attachments);
    messages.push_back(std::move(question));
}

// Gemini parts of a user turn: the text (with text files) then each picture inline.
OrderedJson geminiParts(const QString &text, const AttachmentList &attachments)
{
    // The text part is added even for an empty text, so a turn's parts array has at least one
    // entry. array() is spelled out so that nlohmann does not have to choose between array and
    // object for the braced list.
    OrderedJson parts = OrderedJson::array({OrderedJson{{"text", Attachments::withTextFiles(text, attachments).toStdString()}}});
    for (const Attachment &a : attachments)
        if (a.isImage())
            parts.push_back(OrderedJson{
                {"inline_data", OrderedJson{{"mime_type", a.mime.toStdString()}, {"data", a.base64().toStdString()}}}});
    return parts;
}

// A Gemini part that carries a thought summary rather than the answer.
bool isThought(const OrderedJson &part)
{
    if (!part.is_object())
        return false;
    const auto thought = part.find("thought");
    const auto text = part.find("text");
    // The text has to be a string as well, because the Gemini handler reads it with textOf() on
    // the strength of this test alone. A part marked as a thought but without text is not a
    // thought here.
    return thought != part.end() && thought->is_boolean() && thought->get<bool>() && text != part.end()
        && text->is_string();
}

struct SseState {
    // Malformed bytes are replaced and the answer goes on, unlike in NetworkService, whose decoder
    // is set to fail.
    Utf8Chunks decoder{Utf8Chunks::Malformed::Replace};
    std::unique_ptr<SseReader> reader;
    bool finished = false;
};

// Set by shared() and cleared by resetShared(). No lock guards it, so the functions that use it
// belong on one thread.
GeminiClient *g_gemini = nullptr;
} // namespace

// Leaves `out` as it was when the event holds no error, so a handler can go on filling it after a
// false result.
bool SseChatClient::failedWith(const OrderedJson &event, EventOutcome &out)
{
    const auto error = errorMessage(event);
    if (!error)
        return false;
    out.kind = EventOutcome::Kind::Fail;
    out.failure = *error;
    return true;
}

namespace PlatformHttp {

// Drops one trailing slash of the base path so that the suffix, which brings its own, does not
// double it: "/v1/" and "/v1" both become "/v1/chat/completions". Only the path is replaced; a
// query in the base URL stays.
QUrl joinPath(const QString &baseUrl, const QString &suffix)
{
    QUrl url(baseUrl);
    QString path = url.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + suffix);
    return url;
}

// Looks for an error field first, then a top-level "message", and falls back to the raw text.
// HttpStreamCall keeps at most 4096 bytes of an error body, so a longer JSON body arrives cut,
// does not parse and is shown as clipped text.
QString serverMessage(const QByteArray &body)
{
    if (const auto json = parseJson(QString::fromUtf8(body))) {
        if (const auto m = errorMessage(*json))
            return *m;
        if (json->is_object()) {
            const auto message = json->find("message");
            if (message != json->end() && message->is_string())
                return BoundedJson::clipped(textOf(*message), MaxMessageChars);
        }
    }
    return BoundedJson::clipped(QString::fromUtf8(body), MaxMessageChars);
}

} // namespace PlatformHttp

// Without a manager from the caller the client makes one as its own child. Destroying the client
// then takes the manager and its replies along, and a call still running reports "The request was
// dropped".
SseChatClient::SseChatClient(QNetworkAccessManager *nam, QObject *parent) : QObject(parent), m_nam(nam)
{
    if (!m_nam)
        m_nam = new QNetworkAccessManager(this);
}

// Starts the request at once and returns the stream that will carry its outcome. The call is a
// child of the stream and no callback captures the client, so from here on the stream holds
// together what the answer needs. The handler runs once per event and reports only through its
// return value.
TextStreamPtr SseChatClient::post(const QNetworkRequest &request, const OrderedJson &body, EventHandler handler)
{
    if (!m_nam)
        return TextPieceStream::failing(QStringLiteral("The client is gone"));
    TextStreamPtr stream = TextPieceStream::create();
    TextPieceStream *s = stream.get();
    HttpStreamCall::Options options;
    options.sendTimeoutMs = m_timeouts.sendMs;
    options.receiveTimeoutMs = m_timeouts.receiveMs;
    options.totalTimeoutMs = m_timeouts.totalMs;
    auto *call = new HttpStreamCall(m_nam, request, dumpBody(body), options, s);
    // The signal handlers below share this state and free it when their connections go. The
    // reader's callback must not capture it: the state owns the reader, so it would keep itself
    // alive for good.
    auto state = std::make_shared<SseState>();
    // the reader stops at an end or a failure event; the request is released then
    state->reader = std::make_unique<SseReader>([s, call, handler](const SseEvent &event) {
        EventOutcome outcome;
        try {
            outcome = handler(event);
        } catch (const std::exception &e) {
            // an event of an unexpected shape fails this answer, nothing else
            outcome = EventOutcome{};
            outcome.kind = EventOutcome::Kind::Fail;
            outcome.failure = QStringLiteral("Malformed event from the server: ")
                + BoundedJson::clipped(QString::fromUtf8(e.what()), MaxMessageChars);
        }
        // Reasoning goes out ahead of the answer pieces of the same event. The stream is tested
        // before each delivery because a receiver may close it while handling the last one;
        // returning false then stops the reader.
        for (const QString &p : std::as_const(outcome.reasoning)) {
            if (!s->isOpen())
                return false;
            s->deliverReasoning(p);
        }
        for (const QString &p : std::as_const(outcome.pieces)) {
            if (!s->isOpen())
                return false;
            s->deliverPiece(p);
        }
        // Usage is delivered before the outcome's kind is acted on, so counts that come with a
        // closing event reach the stream while it is still open.
        if (outcome.usage && s->isOpen())
            s->deliverUsage(*outcome.usage);
        if (!s->isOpen())
            return false;
        switch (outcome.kind) {
        case EventOutcome::Kind::Continue:
            return true;
        case EventOutcome::Kind::End:
            // The call is aborted before the end is delivered. After abort() it emits nothing
            // more, so no late complete() or failed() can follow the outcome given here.
            call->abort();
            s->deliverEnd();
            return false;
        case EventOutcome::Kind::Fail:
            call->abort();
            s->deliverFailure(outcome.failure);
            return false;
        }
        return false;
    });

    // a reader that stopped by itself (an oversized line or event) fails the answer
    auto readerFailed = [s, call, state]() {
        // An empty error text means the reader did not stop by itself. If feed() returned false
        // anyway, the callback stopped it, and the stream was already closed or has had its
        // outcome there.
        if (state->reader->error().isEmpty())
            return false;
        call->abort();
        s->deliverFailure(state->reader->error());
        return true;
    };
    QObject::connect(call, &HttpStreamCall::body, s, [state, readerFailed](const QByteArray &bytes) {
        if (!state->reader->feed(state->decoder.feed(bytes)))
            readerFailed();
    });
    QObject::connect(call, &HttpStreamCall::complete, s, [s, state, readerFailed]() {
        // The decoder may still hold the start of a character cut off at the end of the data, so
        // its rest is fed first. The reader is finished only if that did not stop it.
        if (state->reader->feed(state->decoder.finish()))
            state->reader->finish();
        // A connection that closes without an end event counts as a normal end. Gemini answers
        // depend on this, as their handler never returns End.
        if (!readerFailed())
            s->deliverEnd();
    });
    // The options keep the default acceptance here, so statuses outside 200 to 299 arrive as
    // rejected() with the start of their body.
    QObject::connect(call, &HttpStreamCall::rejected, s, [s](int status, const QByteArray &errorBody) {
        s->deliverFailure(QStringLiteral("HTTP error %1: ").arg(status) + PlatformHttp::serverMessage(errorBody));
    });
    QObject::connect(call, &HttpStreamCall::failed, s, [s](const QString &message) { s->deliverFailure(message); });
    s->setCancelHandler([call]() { call->abort(); });
    return stream;
}

// ---- OpenAI-compatible ----

OpenAiClient::OpenAiClient(const QString &apiKey, const QString &baseUrl, QList<QPair<QByteArray, QByteArray>> headers,
                           QNetworkAccessManager *nam, QObject *parent)
    : SseChatClient(nam, parent), m_apiKey(apiKey), m_baseUrl(baseUrl), m_headers(std::move(headers))
{
    // In milliseconds, sending first and then the wait for the next bytes: 30 s and 600 s.
    m_timeouts = {30 * 1000, 600 * 1000};
}

QUrl OpenAiClient::endpoint() const
{
    return PlatformHttp::joinPath(m_baseUrl, QStringLiteral("/chat/completions"));
}

OrderedJson OpenAiClient::buildBody(const QString &text, const ChatHistory &history, const Request &request)
{
    OrderedJson messages = OrderedJson::array();
    // The system prompt is the first message of the list in this format; the Anthropic and Gemini
    // bodies carry it in a field of their own.
    if (!request.systemPrompt.isEmpty())
        messages.push_back(textMessage("system", request.systemPrompt));
    appendTurns(messages, history, text, request.attachments, PartStyle::OpenAi);
    OrderedJson body = OrderedJson::object();
    body["model"] = request.model.toStdString();
    body["messages"] = std::move(messages);
    body["temperature"] = request.temperature;
    body["stream"] = true;
    // the last event then reports the answer's token counts
    body["stream_options"] = OrderedJson{{"include_usage", true}};
    return body;
}

TextStreamPtr OpenAiClient::chatStream(const QString &text, const ChatHistory &history, const Request &request)
{
    QNetworkRequest req(endpoint());
    // a local server without a key gets no Authorization header at all
    if (!m_apiKey.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + m_apiKey.toUtf8());
    req.setRawHeader("Content-Type", "application/json");
    req.setRawHeader("Accept", "text/event-stream");
    // Applied last on purpose of order: setRawHeader replaces a header of the same name, so an
    // entry in m_headers overrides the ones set above, Authorization included.
    for (const auto &h : m_headers)
        req.setRawHeader(h.first, h.second);
    return post(req, buildBody(text, history, request), [](const SseEvent &event) {
        EventOutcome out;
        // The end mark is not JSON, so it has to be recognised before the event is parsed;
        // eventObject() would skip it.
        if (event.data.trimmed() == QLatin1String("[DONE]")) {
            out.kind = EventOutcome::Kind::End;
            return out;
        }
        const auto json = eventObject(event);
        if (!json)
            return out;
        if (failedWith(*json, out))
            return out;
        // Read before the choices are looked at, because the event that reports the token counts
        // may carry no choices and would leave at the next test.
        out.usage = TokenUsage::fromOpenAi(*json);
        const auto choices = json->find("choices");
        if (choices == json->end() || !choices->is_array())
            return out;
        // Text from all choices goes into the same answer, in the order of the array. Entries of
        // an unexpected shape are passed over without failing the stream.
        for (const auto &choice : *choices) {
            if (!choice.is_object())
                continue;
            const auto delta = choice.find("delta");
            if (delta == choice.end() || !delta->is_object())
                continue;
            if (auto thought = DataLines::reasoningOf(*delta))
                out.reasoning.append(*thought);
            const auto content = delta->find("content");
            // Some deltas have a null content or none, for example when they carry only a role or
            // reasoning; the type test keeps textOf() from throwing on them.
            if (content != delta->end() && content->is_string())
                out.pieces.append(textOf(*content));
        }
        return out;
    });
}

// ---- Anthropic ----

AnthropicClient::AnthropicClient(const QString &apiKey, const QString &baseUrl, QNetworkAccessManager *nam,
                                 QObject *parent)
    : SseChatClient(nam, parent), m_apiKey(apiKey), m_baseUrl(baseUrl)
{
    // Sending may take as long as waiting for bytes, 600 s each, against 30 s for sending in
    // OpenAiClient.
    m_timeouts = {600 * 1000, 600 * 1000};
}

QUrl AnthropicClient::endpoint() const
{
    return PlatformHttp::joinPath(m_baseUrl, QStringLiteral("/v1/messages"));
}

OrderedJson AnthropicClient::buildBody(const QString &text, const ChatHistory &history, const Request &request)
{
    OrderedJson messages = OrderedJson::array();
    appendTurns(messages, history, text, request.attachments, PartStyle::Anthropic);
    OrderedJson body = OrderedJson::object();
    body["model"] = request.model.toStdString();
    body["messages"] = std::move(messages);
    // With a budget of 2000, a maxTokens of 3000 is sent as it is, while 1500 or exactly 2000
    // becomes 2000 + ThinkingAnswerTokens. The temperature is sent only in the other branch, since
    // Anthropic does not accept a changed one together with thinking.
    if (request.thinkingBudget > 0) {
        // the budget is part of max_tokens, which must be larger: a limit at or below the
        // budget leaves the answer the least room the API accepts above it
        body["max_tokens"] = request.maxTokens > request.thinkingBudget ? request.maxTokens
                                                                        : request.thinkingBudget + ThinkingAnswerTokens;
        OrderedJson thinking = OrderedJson::object();
        thinking["type"] = "enabled";
        thinking["budget_tokens"] = request.thinkingBudget;
        body["thinking"] = std::move(thinking);
    } else {
        body["max_tokens"] = request.maxTokens;
        body["temperature"] = request.temperature;
    }
    body["stream"] = true;
    if (!request.systemPrompt.isEmpty())
        body["system"] = request.systemPrompt.toStdString();
    return body;
}

TextStreamPtr AnthropicClient::chatStream(const QString &text, const ChatHistory &history, const Request &request)
{
    QNetworkRequest req(endpoint());
    if (!m_apiKey.isEmpty())
        req.setRawHeader("x-api-key", m_apiKey.toUtf8());
    req.setRawHeader("anthropic-version", ApiVersion);
    req.setRawHeader("Content-Type", "application/json");
    req.setRawHeader("Accept", "text/event-stream");
    return post(req, buildBody(text, history, request), [](const SseEvent &event) {
        EventOutcome out;
        const auto json = eventObject(event);
        if (!json)
            return out;
        // The type inside the JSON wins over the name on the SSE event line, which serves only
        // when the JSON has no type string.
        QString type = event.event;
        if (const auto t = json->find("type"); t != json->end() && t->is_string())
            type = textOf(*t);
        if (type == QLatin1String("error")) {
            out.kind = EventOutcome::Kind::Fail;
            out.failure = errorMessage(*json).value_or(BoundedJson::clipped(event.data, MaxMessageChars));
        } else if (type == QLatin1String("content_block_delta")) {
            const auto delta = json->find("delta");
            // A missing delta or type leaves kind null, which equals neither name below, so key
            // stays null and the event adds nothing. The object test is needed because value()
            // throws on other types.
            const OrderedJson kind = delta != json->end() && delta->is_object() ? delta->value("type", OrderedJson()) : OrderedJson();
            // text deltas are the answer, thinking deltas the reasoning; signatures are neither
            const char *key = kind == "text_delta" ? "text" : kind == "thinking_delta" ? "thinking" : nullptr;
            // A non-null key also proves that delta was found and is an object, so it can be
            // dereferenced here. {"type": "thinking_delta", "thinking": "hm"} appends "hm" to the
            // reasoning.
            if (key) {
                const auto t = delta->find(key);
                if (t != delta->end() && t->is_string())
                    (kind == "text_delta" ? out.pieces : out.reasoning).append(textOf(*t));
            }
        } else if (type == QLatin1String("message_start") || type == QLatin1String("message_delta")) {
            // Anthropic reports input counts at the start of a message and output counts in its
            // deltas, so one answer can deliver usage several times. Nothing is added up here.
            out.usage = TokenUsage::fromAnthropic(*json);
        } else if (type == QLatin1String("message_stop")) {
            out.kind = EventOutcome::Kind::End;
        }
        return out;
    });
}

// ---- Gemini ----

GeminiClient::GeminiClient(const QString &apiKey, const QString &baseUrl, QNetworkAccessManager *nam, QObject *parent)
    : SseChatClient(nam, parent), m_apiKey(apiKey), m_baseUrl(baseUrl)
{
    m_timeouts = {HttpStreamCall::SendTimeoutMs, HttpStreamCall::ReceiveTimeoutMs};
}

QUrl GeminiClient::endpoint() const
{
    // The model is part of the path, as DefaultModel, so the body names none.
    QUrl url = PlatformHttp::joinPath(m_baseUrl, QLatin1Char('/') + DefaultModel + QStringLiteral(":streamGenerateContent"));
    // Starts from the query already in the base URL, so its items are kept. Without alt=sse Gemini
    // streams a JSON array, which the SSE reader could not split into events.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("alt"), QStringLiteral("sse"));
    url.setQuery(query);
    return url;
}

OrderedJson GeminiClient::buildBody(const QString &text, const ChatHistory &history, const Request &request)
{
    auto content = [](const char *role, const QString &t, const AttachmentList &attachments) {
        OrderedJson c = OrderedJson::object();
        c["role"] = role;
        c["parts"] = geminiParts(t, attachments);
        return c;
    };
    OrderedJson contents = OrderedJson::array();
    for (const ChatTurn &t : history) {
        // Turns with no role, or with neither text nor attachments, are left out; the other two
        // clients send every turn of the history.
        if (t.role.isEmpty() || (t.content.isEmpty() && t.attachments.isEmpty()))
            continue;
        // Gemini calls the answering side "model", so any role other than "user" is sent under
        // that name and without its attachments.
        const bool user = t.role == QLatin1String("user");
        contents.push_back(content(user ? "user" : "model", t.content, user ? t.attachments : AttachmentList()));
    }
    contents.push_back(content("user", text, request.attachments));
    OrderedJson config = OrderedJson::object();
    config["temperature"] = request.temperature;
    config["maxOutputTokens"] = request.maxOutputTokens;
    // These three go out as explicit nulls: the fields are present but no value is chosen for
    // them.
    config["stopSequences"] = nullptr;
    config["topP"] = nullptr;
    config["topK"] = nullptr;
    OrderedJson body = OrderedJson::object();
    body["contents"] = std::move(contents);
    body["generationConfig"] = std::move(config);
    // Added only when there is a prompt, and outside contents, whose entries are user and model
    // turns.
    if (!request.systemPrompt.isEmpty())
        body["systemInstruction"] = OrderedJson{
            {"parts", OrderedJson::array({OrderedJson{{"text", request.systemPrompt.toStdString()}}})}};
    return body;
}

TextStreamPtr GeminiClient::chatStream(const QString &text, const ChatHistory &history, const Request &request)
{
    QNetworkRequest req(endpoint());
    if (!m_apiKey.isEmpty())
        req.setRawHeader("x-goog-api-key", m_apiKey.toUtf8());
    req.setRawHeader("Content-Type", "application/json");
    req.setRawHeader("Accept", "text/event-stream");
    return post(req, buildBody(text, history, request), [](const SseEvent &event) {
        EventOutcome out;
        const auto json = eventObject(event);
        if (!json)
            return out;
        if (failedWith(*json, out))
            return out;
        // Read before the candidates for the same reason as in OpenAiClient: an event with counts
        // but no candidates returns just below.
        out.usage = TokenUsage::fromGemini(*json);
        const auto candidates = json->find("candidates");
        if (candidates == json->end() || !candidates->is_array())
            return out;
        for (const auto &candidate : *candidates) {
            if (!candidate.is_object())
                continue;
            const auto content = candidate.find("content");
            if (content == candidate.end() || !content->is_object())
                continue;
            // The test for an empty array matters, since back() on one is undefined behaviour.
            const auto parts = content->find("parts");
            if (parts == content->end() || !parts->is_array() || parts->empty())
                continue;
            // thought parts are the reasoning; the answer is the last part that is not one
            for (const auto &part : *parts)
                if (isThought(part))
                    out.reasoning.append(textOf(part["text"]));
            // contains() has to come before the index: on a const object, operator[] with a
            // missing key is undefined in nlohmann. The thought test keeps a last part that was
            // already added to the reasoning from also becoming answer text.
            const OrderedJson &last = parts->back();
            if (!last.is_object() || !last.contains("text") || isThought(last))
                continue;
            const OrderedJson &t = last["text"];
            if (t.is_string())
                out.pieces.append(textOf(t));
        }
        return out;
    });
}

// The key and base URL count only in the call that creates the client. Later calls get the same
// client whatever they pass, so new settings need resetShared() first.
GeminiClient *GeminiClient::shared(const QString &apiKey, const QString &baseUrl)
{
    if (!g_gemini)
        g_gemini = new GeminiClient(apiKey, baseUrl);
    return g_gemini;
}

// Returns null if no shared client exists and, unlike shared(), never creates one.
GeminiClient *GeminiClient::existingShared()
{
    return g_gemini;
}

// Pointers handed out earlier are invalid after this. Clearing the variable lets the next shared()
// build a new client with its own arguments; with no client there is nothing to delete and the
// call has no effect.
void GeminiClient::resetShared()
{
    delete g_gemini;
    g_gemini = nullptr;
}
