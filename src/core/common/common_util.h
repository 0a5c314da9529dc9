#pragma once
// CommonUtil: small shared helpers (identifiers, device facts).
#include <QString>

class CommonUtil {
public:
    // A random version-4 UUID in lower-case hex without its four "-": 32 characters.
    static QString generateCompactUuid();
};
