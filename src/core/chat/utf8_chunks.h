#pragma once
// Utf8Chunks: decodes a byte stream that arrives in arbitrary pieces, so that a multi-byte
// character split between two pieces comes out whole with the later one.
#include <QByteArray>
#include <QString>

class Utf8Chunks {
public:
    enum class Malformed { Fail, Replace };
    explicit Utf8Chunks(Malformed rule) : m_rule(rule) {}

    // The text of every complete character received so far and not yet returned. With the
    // Fail rule, malformed bytes set error() and return nothing.
    QString feed(const QByteArray &bytes);
    // The end of the input: bytes of an unfinished character are malformed.
    QString finish();
    bool error() const { return m_error; }

private:
    QString decode(const char *data, qsizetype size);

    Malformed m_rule;
    QByteArray m_tail; // at most three bytes of an unfinished character
    bool m_error = false;
};
