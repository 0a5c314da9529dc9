#pragma once
// The piece-splitting loop of the stream-reader fuzz targets: the input's first byte
// chooses a piece size of 1 to 64 bytes, the rest is the stream. Each piece is decoded as
// UTF-8 (malformed bytes replaced) and handed to `feed`, so events, lines and characters
// split anywhere; the decoder's rest follows as the last piece.
#include "chat/utf8_chunks.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

// `feed(const QString &)` returns false to stop. True when every piece, the rest included,
// was taken; false when `feed` stopped early or the input is empty.
template <typename Feed>
bool feedNetworkPieces(const uint8_t *data, size_t size, Feed &&feed)
{
    if (size == 0)
        return false;
    const qsizetype step = qsizetype(1 + data[0] % 64);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    Utf8Chunks decoder(Utf8Chunks::Malformed::Replace);
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        if (!feed(decoder.feed(bytes.mid(at, step))))
            return false;
    }
    return feed(decoder.finish());
}
