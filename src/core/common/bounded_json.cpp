/*
 * Words the depth refusal and shortens texts; a cut text is maxChars + 1 long, ellipsis included.
 */
#include "bounded_json.h"

namespace BoundedJson {

QString tooDeepMessage()
{
    return QStringLiteral("JSON nested deeper than %1 levels").arg(MaxDepth);
}

QString clipped(const QString &text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    return text.left(maxChars) + QChar(0x2026);
}

} // namespace BoundedJson
