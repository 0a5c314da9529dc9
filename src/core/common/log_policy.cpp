/*
 * Switches debug and info logging off in builds compiled with QT_NO_DEBUG, and leaves Qt's rules
 * alone in others.
 */
#include "log_policy.h"

#include <QLoggingCategory>
#include <QString>

namespace LogPolicy {

bool isReleaseBuild()
{
#if defined(QT_NO_DEBUG)
    return true;
#else
    return false;
#endif
}

void applyDefaults()
{
    if (isReleaseBuild())
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
}

} // namespace LogPolicy
