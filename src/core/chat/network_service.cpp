/*
 * Sends one JSON request as a streamed POST and turns the lines of the answer into text pieces on
 * a TextPieceStream. Bytes from HttpStreamCall pass through a strict UTF-8 decoder and then the
 * line reader, whose pieces go to the stream as they come. Decoder, reader and pending pieces sit
 * in one shared state that the signal handlers keep alive. The call is a child of the stream, so
 * destroying the stream ends the request too.
 */
#include "network_service.h"

#include "chat/chat_log.h"
#include "chat/data_line_reader.h"
#include "chat/http_stream_call.h"
#include "chat/utf8_chunks.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <memory>

namespace {
// The reading side of one request, owned by its stream.
struct WorkersReading {
    Utf8Chunks decoder{Utf8Chunks::Malformed::Fail};
    WorkersLineReader lines;
    QStringList pieces;
};

// Checks isOpen() before each piece because a receiver may close the stream while handling the one
// before. The list is emptied even then, so pieces left over are dropped and not sent again.
void deliverAll(TextPieceStream *stream, QStringList &pieces)
{
    for (const QString &p : pieces) {
        if (!stream->isOpen())
            break;
        stream->deliverPiece(p);
    }
    pieces.clear();
}
} // namespace

NetworkService::NetworkService(QNetworkAccessManager *nam, QObject *parent)
    : QObject(parent), m_nam(nam)
{
    if (!m_nam)
        m_nam = new QNetworkAccessManager(this);
}

std::optional<QString> NetworkService::_extractStreamContent(const OrderedJson &event)
{
    return WorkersLineReader::extractStreamContent(event);
}

TextStreamPtr NetworkService::postStream(const QUrl &url, const QString &apiKey, const OrderedJson &body)
{
    if (!m_nam)
        return TextPieceStream::failing(QStringLiteral("The network service is gone"));
    TextStreamPtr stream = TextPieceStream::create();
    TextPieceStream *s = stream.get();

    QNetworkRequest request(url);
    if (!apiKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    request.setRawHeader("Accept", "text/event-stream");
    HttpStreamCall::Options options;
    options.sendTimeoutMs = m_sendTimeoutMs;
    options.receiveTimeoutMs = m_receiveTimeoutMs;
    options.totalTimeoutMs = m_totalTimeoutMs;
    options.acceptStatus = [](int status) { return status == 200; };
    // Invalid UTF-8 in the body becomes U+FFFD through the replace handler, where nlohmann's
    // default would throw.
    const QByteArray payload = QByteArray::fromStdString(body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    auto *call = new HttpStreamCall(m_nam, request, payload, options, s);
    auto reading = std::make_shared<WorkersReading>();

    auto fail = [s](const QString &message) {
        qCDebug(lcChat).noquote() << QStringLiteral("Stream processing error: ") + message;
        s->deliverFailure(message);
    };
    // the end of the answer: what is left in the buffer, then the end
    auto end = [s, reading, fail]() {
        reading->decoder.finish();
        if (reading->decoder.error()) {
            fail(QStringLiteral("Malformed UTF-8 in the response"));
            return;
        }
        reading->lines.finish(reading->pieces);
        reading->lines.extras().deliverTo(s);
        deliverAll(s, reading->pieces);
        s->deliverEnd();
    };

    QObject::connect(call, &HttpStreamCall::body, s, [s, call, reading, fail, end](const QByteArray &bytes) {
        // Bytes that arrive after the done mark end the answer here; if none arrive, complete()
        // does it. An aborted call emits nothing more, so end() runs once.
        if (reading->lines.doneSeen()) {
            call->abort(); // the answer is complete: stop reading
            end();
            return;
        }
        const QString text = reading->decoder.feed(bytes);
        if (reading->decoder.error()) {
            call->abort();
            fail(QStringLiteral("Malformed UTF-8 in the response"));
            return;
        }
        reading->lines.feed(text, reading->pieces);
        reading->lines.extras().deliverTo(s);
        deliverAll(s, reading->pieces);
        // Tested after the delivery, so pieces read before the faulty line reach the stream ahead
        // of the failure.
        if (!reading->lines.error().isEmpty()) {
            call->abort();
            fail(reading->lines.error());
        }
    });
    QObject::connect(call, &HttpStreamCall::complete, s, end);
    QObject::connect(call, &HttpStreamCall::rejected, s, [s](int status, const QByteArray &errorBody) {
        s->deliverFailure(QStringLiteral("HTTP error %1: %2").arg(status).arg(QString::fromUtf8(errorBody)));
    });
    QObject::connect(call, &HttpStreamCall::failed, s, fail);
    s->setCancelHandler([call]() { call->abort(); });
    return stream;
}
