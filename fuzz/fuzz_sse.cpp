// Server-sent events as the platform clients read them: bytes cut into network pieces,
// decoded as UTF-8, split into events, and each event's data read as JSON with the depth
// limit, its error object printed the bounded way.
#include "chat/sse_reader.h"
#include "common/bounded_json.h"
#include "store/conversation_codec.h"
#include "support/network_pieces.h"

#include <QLoggingCategory>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // skipped payloads are logged at debug level: too slow and too loud for fuzzing
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SseReader reader([](const SseEvent &event) {
        const QByteArray utf8 = event.data.toUtf8();
        if (auto json = BoundedJson::tryParse<OrderedJson>(std::string_view(utf8.constData(), size_t(utf8.size())))) {
            if (json->is_object() && json->contains("error"))
                (void)BoundedJson::excerpt((*json)["error"]);
        }
        return event.data != QLatin1String("[STOP]");
    });
    if (feedNetworkPieces(data, size, [&reader](const QString &text) { return reader.feed(text); }))
        reader.finish();
    return 0;
}
