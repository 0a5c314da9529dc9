// The "data: " line readers of the Workers AI and Qwen clients over bytes cut into network
// pieces: lines, "[DONE]", JSON payloads with the depth limit, the text left at the end.
#include "chat/data_line_reader.h"
#include "chat/utf8_chunks.h"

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
    if (size == 0)
        return 0;
    const size_t step = 1 + data[0] % 64;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    Utf8Chunks decoder(Utf8Chunks::Malformed::Replace);
    WorkersLineReader workers;
    QwenLineReader qwen;
    QStringList pieces;
    for (qsizetype at = 0; at < bytes.size(); at += qsizetype(step)) {
        const QString text = decoder.feed(bytes.mid(at, qsizetype(step)));
        if (!workers.doneSeen() && workers.error().isEmpty())
            workers.feed(text, pieces);
        if (qwen.error().isEmpty())
            qwen.feed(text, pieces);
        pieces.clear();
    }
    const QString rest = decoder.finish();
    workers.feed(rest, pieces);
    qwen.feed(rest, pieces);
    workers.finish(pieces);
    return 0;
}
