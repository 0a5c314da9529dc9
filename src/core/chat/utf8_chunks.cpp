#include "utf8_chunks.h"

#include <QStringDecoder>

namespace {
// Where the last, possibly unfinished, character starts, or `size` when all are complete.
qsizetype completePrefix(const char *data, qsizetype size)
{
    const qsizetype stop = size > 4 ? size - 4 : 0;
    for (qsizetype i = size - 1; i >= stop; --i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if ((b & 0xC0) == 0x80)
            continue; // continuation byte: look further back
        if (b < 0xC0 || b >= 0xF8)
            return size; // ASCII or a byte that never starts a sequence
        const qsizetype need = b >= 0xF0 ? 4 : (b >= 0xE0 ? 3 : 2);
        return size - i < need ? i : size;
    }
    return size;
}
} // namespace

QString Utf8Chunks::feed(const QByteArray &bytes)
{
    if (m_error)
        return {};
    if (m_tail.isEmpty()) {
        const qsizetype cut = completePrefix(bytes.constData(), bytes.size());
        if (cut < bytes.size())
            m_tail = bytes.mid(cut);
        return decode(bytes.constData(), cut);
    }
    QByteArray joined = m_tail + bytes;
    m_tail.clear();
    const qsizetype cut = completePrefix(joined.constData(), joined.size());
    if (cut < joined.size())
        m_tail = joined.mid(cut);
    return decode(joined.constData(), cut);
}

QString Utf8Chunks::finish()
{
    if (m_error || m_tail.isEmpty())
        return {};
    const QByteArray tail = std::exchange(m_tail, QByteArray());
    if (m_rule == Malformed::Fail) {
        m_error = true;
        return {};
    }
    return QString::fromUtf8(tail);
}

QString Utf8Chunks::decode(const char *data, qsizetype size)
{
    if (size <= 0)
        return {};
    if (m_rule == Malformed::Replace)
        return QString::fromUtf8(data, size);
    // Stateless: each call stands alone; ConvertInitialBom: a leading BOM is text, not a mark.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(data, size));
    if (decoder.hasError()) {
        m_error = true;
        return {};
    }
    return text;
}
