// The "data: " line readers of the Workers AI and Qwen clients over bytes cut into network
// pieces: lines, "[DONE]", JSON payloads with the depth limit, the text left at the end.
#include "chat/data_line_reader.h"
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
    WorkersLineReader workers;
    QwenLineReader qwen;
    QStringList pieces;
    const bool whole = feedNetworkPieces(data, size, [&](const QString &text) {
        if (!workers.doneSeen() && workers.error().isEmpty())
            workers.feed(text, pieces);
        if (qwen.error().isEmpty())
            qwen.feed(text, pieces);
        pieces.clear();
        return true;
    });
    if (whole)
        workers.finish(pieces);
    return 0;
}
