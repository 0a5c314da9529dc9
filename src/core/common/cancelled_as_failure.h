#pragma once
// Qt 6.4's onFailed continuation reads the result of a parent future that was cancelled
// without an exception - a promise dropped because its owner went away, as at shutdown - and
// crashes on the missing result. Placed just before onFailed,
// `.onCanceled(CancelledAsFailure<T>())` turns such a cancellation into a failure that the
// handler sees; results and failures pass through unchanged.
#include "common/quorlin_error.h"

template <typename T>
struct CancelledAsFailure {
    T operator()() const { throw QuorlinError(QStringLiteral("The request was cancelled")); }
};
