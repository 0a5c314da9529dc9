/*
 * Words a caught failure, choosing by its run-time type, so classes derived from QuorlinError
 * count too.
 */
#include "failure_text.h"

#include "common/quorlin_error.h"

QString failureText(const std::exception &e)
{
    if (const auto *q = dynamic_cast<const QuorlinError *>(&e))
        return QStringLiteral("Exception: ") + q->message();
    return QString::fromUtf8(e.what());
}
