#pragma once
// CappedBody: gathers a network reply's body as it arrives and aborts the transfer as soon
// as it grows past a cap, so a server that sends a huge or endless answer never has it held
// in memory whole. Attach it right after sending; in the reply's `finished` handler call
// `take` and check `tooLarge`.
#include <QByteArray>
#include <QString>
#include <memory>

class QNetworkReply;

class CappedBody {
public:
    static constexpr qint64 KiB = 1024;
    static constexpr qint64 MiB = 1024 * 1024;

    // Starts collecting the body of `reply`; the returned object lives as long as a holder
    // keeps it (the reply's own connection holds one until the reply is gone).
    static std::shared_ptr<CappedBody> attach(QNetworkReply *reply, qint64 maxBytes);

    // The whole body, with whatever the reply still holds; empty once the cap was passed.
    QByteArray take(QNetworkReply *reply);
    bool tooLarge() const { return m_tooLarge; }
    qint64 maxBytes() const { return m_maxBytes; }
    // "The answer is larger than 4 MB; the transfer was stopped"
    QString message() const;
    // A size as the messages print it: "512 bytes", "64 KB", "4 MB".
    static QString sizeText(qint64 bytes);

private:
    explicit CappedBody(qint64 maxBytes) : m_maxBytes(maxBytes) {}
    // Appends what is available; false (and the transfer aborted) when that passes the cap.
    bool gather(QNetworkReply *reply);

    QByteArray m_body;
    qint64 m_maxBytes;
    bool m_tooLarge = false;
};
