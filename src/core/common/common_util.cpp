#include "common_util.h"

#include <QUuid>

QString CommonUtil::generateCompactUuid()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}
