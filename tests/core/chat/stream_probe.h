/*
 * Collects the signals of one TextPieceStream from construction on, so that a test can wait for an
 * end or a failure and then compare the joined text.
 */
#pragma once
// Records what a text piece stream delivers, for the chat tests.
#include "chat/text_stream.h"
#include "test_support.h"

#include <QStringList>

struct StreamProbe {
    QStringList pieces;
    int ends = 0;
    int failures = 0;
    QString failure;

    explicit StreamProbe(TextStreamPtr s) : stream(std::move(s))
    {
        // The handlers hold this probe's address, so it must not be moved or copied while the
        // stream lives.
        QObject::connect(stream.get(), &TextPieceStream::piece, stream.get(), [this](const QString &p) { pieces.append(p); });
        QObject::connect(stream.get(), &TextPieceStream::ended, stream.get(), [this]() { ++ends; });
        QObject::connect(stream.get(), &TextPieceStream::failed, stream.get(), [this](const QString &m) {
            ++failures;
            failure = m;
        });
    }
    bool wait(int ms = 5000) { return waitUntil([this]() { return ends + failures > 0; }, ms); }
    QString text() const { return pieces.join(QString()); }

    TextStreamPtr stream;
};
