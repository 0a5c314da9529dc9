#pragma once
// The one error type of the core: operations that "fail with" a message throw this,
// carrying the exact text that callers log or show.
#include <QString>
#include <stdexcept>

class QuorlinError : public std::runtime_error {
public:
    explicit QuorlinError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};
