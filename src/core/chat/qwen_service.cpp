/*
 * Sends one question with its history as a streamed chat request and turns the answer's bytes into
 * text pieces. chatStream() builds the body through _buildMessages(), starts the call and returns
 * the stream; the signal handlers fill it afterwards. Bytes pass through the UTF-8 decoder and
 * then the line reader, whose pieces go to the stream. Both readers live in one state object per
 * request, and _handleError() words a failure before the stream reports it.
 */
#include "qwen_service.h"

#include "chat/chat_log.h"
#include "chat/data_line_reader.h"
#include "chat/http_stream_call.h"
#include "chat/utf8_chunks.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>
#include <memory>

QwenService::QwenService(const QString &apiKey, const QString &baseUrl, const QString &endpoint,
                         const QString &model, QNetworkAccessManager *nam, QObject *parent)
    : QObject(parent), m_apiKey(apiKey), m_baseUrl(baseUrl), m_endpoint(endpoint), m_model(model), m_nam(nam)
{
    // m_nam is a QPointer: a manager passed in can be deleted by its owner, which is why
    // chatStream() checks it again.
    if (!m_nam)
        m_nam = new QNetworkAccessManager(this);
}

QString QwenService::requestUrl() const
{
    if (m_endpoint.isEmpty())
        return m_baseUrl;
    // a relative path joins the base URL with exactly one "/"
    QString base = m_baseUrl;
    // "base/" with "/v1" loses one slash and "base" with "v1" gains one; when just one side has a
    // slash, neither branch runs.
    if (base.endsWith(QLatin1Char('/')) && m_endpoint.startsWith(QLatin1Char('/')))
        base.chop(1);
    else if (!base.endsWith(QLatin1Char('/')) && !m_endpoint.startsWith(QLatin1Char('/')))
        base.append(QLatin1Char('/'));
    return base + m_endpoint;
}

OrderedJson QwenService::_buildMessages(const QString &text, const ChatHistory &history) const
{
    OrderedJson messages = OrderedJson::array();
    if (!m_systemPrompt.isEmpty())
        messages.push_back(OrderedJson{{"role", "system"}, {"content", m_systemPrompt.toStdString()}});
    for (const ChatTurn &t : history) {
        OrderedJson m = OrderedJson::object();
        // Only a null role becomes "user"; an empty but non-null role is sent as it is.
        m["role"] = (t.role.isNull() ? QStringLiteral("user") : t.role).toStdString();
        m["content"] = t.content.toStdString();
        messages.push_back(std::move(m));
    }
    messages.push_back(OrderedJson{{"role", "user"}, {"content", text.toStdString()}});
    return messages;
}

QString QwenService::_handleError(const Failure &failure)
{
    if (failure.kind == Failure::Kind::Http) {
        // A 401 replaces the server's text with a fixed hint; status 0, given by the failed
        // handler, takes the general wording below.
        if (failure.status == 401)
            return QStringLiteral("Invalid Qwen API key. Please check your credentials.");
        return QStringLiteral("Qwen API error: ") + failure.message;
    }
    return QStringLiteral("Unexpected error: ") + failure.message;
}

namespace {
struct QwenReading {
    Utf8Chunks decoder{Utf8Chunks::Malformed::Fail};
    QwenLineReader lines;
    QStringList pieces;
};
} // namespace

TextStreamPtr QwenService::chatStream(const QString &text, const ChatHistory &history)
{
    if (!m_nam)
        return TextPieceStream::failing(_handleError({Failure::Kind::Other, 0, QStringLiteral("The client is gone")}));
    OrderedJson body = OrderedJson::object();
    body["model"] = m_model.toStdString();
    body["messages"] = _buildMessages(text, history);
    body["stream"] = true;
    body["stream_options"] = OrderedJson{{"include_usage", true}};

    TextStreamPtr stream = TextPieceStream::create();
    TextPieceStream *s = stream.get();
    QNetworkRequest request{QUrl(requestUrl())};
    if (!m_apiKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_apiKey.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Connection", "keep-alive");
    // The replace handler puts U+FFFD for invalid UTF-8, where the default one would make dump()
    // throw.
    const QByteArray payload = QByteArray::fromStdString(body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    auto *call = new HttpStreamCall(m_nam, request, payload, m_options, s);
    // Shared by the body and complete handlers and kept between chunks, so a character split over
    // two chunks can still be decoded.
    auto reading = std::make_shared<QwenReading>();

    QObject::connect(call, &HttpStreamCall::body, s, [s, call, reading](const QByteArray &bytes) {
        const QString chunk = reading->decoder.feed(bytes);
        if (reading->decoder.error()) {
            call->abort();
            s->deliverFailure(_handleError({Failure::Kind::Other, 0, QStringLiteral("Malformed UTF-8 in the response")}));
            return;
        }
        reading->lines.feed(chunk, reading->pieces);
        reading->lines.extras().deliverTo(s);
        for (const QString &p : std::as_const(reading->pieces)) {
            // The stream may close while pieces are being handed out; the rest of the chunk is
            // then dropped.
            if (!s->isOpen())
                break;
            s->deliverPiece(p);
        }
        reading->pieces.clear();
        // Looked at after the loop, so pieces read before the bad line are still delivered.
        if (!reading->lines.error().isEmpty()) {
            call->abort();
            s->deliverFailure(_handleError({Failure::Kind::Other, 0, reading->lines.error()}));
        }
    });
    QObject::connect(call, &HttpStreamCall::complete, s, [s, reading]() {
        // finish() reveals a character cut off at the very end, so it must come before
        // deliverEnd().
        reading->decoder.finish();
        if (reading->decoder.error()) {
            s->deliverFailure(_handleError({Failure::Kind::Other, 0, QStringLiteral("Malformed UTF-8 in the response")}));
            return;
        }
        s->deliverEnd(); // text without a final line break is dropped
    });
    QObject::connect(call, &HttpStreamCall::rejected, s, [s](int status, const QByteArray &errorBody) {
        // A 500 with the body "busy" ends up as "Qwen API error: HTTP status 500: busy".
        QString message = QStringLiteral("HTTP status %1").arg(status);
        if (!errorBody.isEmpty())
            message += QStringLiteral(": ") + QString::fromUtf8(errorBody);
        s->deliverFailure(_handleError({Failure::Kind::Http, status, message}));
    });
    QObject::connect(call, &HttpStreamCall::failed, s, [s](const QString &message) {
        s->deliverFailure(_handleError({Failure::Kind::Http, 0, message}));
    });
    s->setCancelHandler([call]() { call->abort(); });
    return stream;
}
